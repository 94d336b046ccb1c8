// Cost of one physics step in a level-sized scene: 500 track items with 1 to 3 trigger colliders
// each, scrolling toward the character along -z, plus the character and the shadow (posed
// humanoid figures with a collider per bone) and the end trigger behind the character. Every
// item collider is continuous (swept), the most expensive setting.
// Reports the time per step and its share of the 20 ms physics step.
//
// BM_PhysicsSweep/density/N and BM_PhysicsSweep/length/N: the same scene with 100 to 10,000
// items, at the level's density (the track grows with the items) and on the level's track
// length (the items crowd). At fixed density the cost should grow with the items, no faster:
// the end of the output prints the ratio of the 10,000-item step to the 2,000-item step beside
// its goal (at most 5, as the items are 5 times as many). At fixed length the pairs that really
// touch grow with the square of the crowding, so that ratio is shown for reference only.
// BM_Teardown/N: destroying a scene of about N colliders (N/2 items) at the end of a frame, as
// a scene switch does; goal: linear, at most 20 ms at 20,000 colliders.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>

#include "platform/engine/engine.h"
#include "platform/engine/figure.h"
#include "platform/engine/log.h"
#include "platform/engine/physics.h"

using namespace engine;

namespace {

constexpr int kItems = 500;
constexpr float kTrackLength = 600;  // items spread over z in [0, kTrackLength)
constexpr float kItemSpeed = -0.5f;  // units per step, as the track scroll
constexpr float kStepSeconds = 0.02f;

// Scrolls along its own z like a track item and wraps to the far end once past the end trigger.
class Scroller : public Component {
 public:
  float trackLength = kTrackLength;
  void fixedUpdate() override { scroll(); }
  void scroll() {
    Transform& t = transform();
    t.translate({0, 0, kItemSpeed});
    if (t.position().z < -10) t.translate({0, 0, trackLength});
  }
};

// Counts contacts like a track item's behaviour would look at them.
class Listener : public Component {
 public:
  int contacts = 0;
  void onTriggerEnter(Collider& other) override { contacts += other.gameObject().layer() == 8; }
};

struct Level {
  QuietConsole quiet;  // first: the console stays off while the level lives
  Engine engine;
  std::vector<Scroller*> items;
  Animator* character = nullptr;
  Animator* shadow = nullptr;

  explicit Level(int itemCount = kItems, float trackLength = kTrackLength) {
    engine.time().maxFrameDelay = 1;
    loadFigureClips(engine, std::string(PT_ASSET_DIR) + "/clips");
    registerFigureTemplate(engine);
    Random& rnd = engine.random();
    engine.build([&] {
      for (int i = 0; i < itemCount; ++i) {
        GameObject* item = engine.createObject("Item" + std::to_string(i));
        item->transform().setPosition(
            {rnd.rangeFloat(-1.5f, 1.5f), 0, trackLength * i / static_cast<float>(itemCount)});
        item->addComponent<Rigidbody>();  // its parts move as one and report to it
        items.push_back(item->addComponent<Scroller>());
        items.back()->trackLength = trackLength;
        item->addComponent<Listener>();
        int colliders = 1 + i % 3;
        for (int c = 0; c < colliders; ++c) {
          GameObject* part = engine.createObject("Part", &item->transform());
          part->transform().setLocalPosition({rnd.rangeFloat(-0.5f, 0.5f), 0.5f + 0.5f * c, 0});
          part->transform().setLocalEulerAngles({0, rnd.rangeFloat(0, 90), 0});
          Collider* col = nullptr;
          switch ((i + c) % 3) {
            case 0: {
              auto* sphere = part->addComponent<SphereCollider>();
              sphere->radius = 0.3f;
              col = sphere;
              break;
            }
            case 1: {
              auto* box = part->addComponent<BoxCollider>();
              box->size = {0.8f, 0.4f, 0.3f};
              col = box;
              break;
            }
            default: {
              auto* cap = part->addComponent<CapsuleCollider>();
              cap->radius = 0.15f;
              cap->height = 1.0f;
              cap->direction = CapsuleCollider::Axis::X;
              col = cap;
            }
          }
          col->continuous = true;  // the worst case: every item swept
        }
      }
      GameObject* end = engine.createObject("DestoryTrigger");
      end->setTag("Destory");
      end->transform().setPosition({0, 1, -6});
      end->addComponent<BoxCollider>()->size = {40, 10, 1};
    });
    GameObject* ch = engine.instantiate(kHumanoidTemplate);
    ch->setName("Character");
    setFigureLayer(*ch, 8);
    GameObject* sh = engine.instantiate(kHumanoidTemplate);
    sh->setName("Shadow");
    sh->transform().setPosition({0, 0, 40});
    character = attachFigureAnimator(engine, *ch);
    shadow = attachFigureAnimator(engine, *sh);
    character->speed = shadow->speed = 0;
    for (int i = 0; i < 10; ++i) engine.frame(kStepSeconds);  // starts, first contacts
  }

  // The steering: both figures scrubbed to slider value v.
  void steer(float v) {
    character->play(kClipLean, -1, v);
    shadow->play(kClipLean, -1, v);
    character->evaluate(0);
    shadow->evaluate(0);
  }
};

// Runs `work` once as the iteration's manually timed part; returns its wall time.
template <class Work>
double timedPart(benchmark::State& state, Work&& work) {
  auto t0 = std::chrono::steady_clock::now();
  work();
  auto t1 = std::chrono::steady_clock::now();
  double s = std::chrono::duration<double>(t1 - t0).count();
  state.SetIterationTime(s);
  return s;
}

void reportShare(benchmark::State& state, double seconds, int64_t steps) {
  double perStep = seconds / static_cast<double>(steps);
  state.counters["us_per_step"] = perStep * 1e6;
  state.counters["share_of_20ms_pct"] = perStep / kStepSeconds * 100.0;
}

// Steps the level's physics once per iteration, its items and poses moving between steps as in
// a running level; only step() is timed. Reports and returns the mean seconds of one step.
double timeSteps(benchmark::State& state, Level& level) {
  PhysicsWorld& world = level.engine.system<PhysicsWorld>();
  double seconds = 0;
  int64_t steps = 0;
  int k = 0;
  for (auto _ : state) {
    for (Scroller* s : level.items) s->scroll();
    level.steer(0.5f + 0.5f * std::sin(k++ * 0.05f));
    seconds += timedPart(state, [&] { world.step(); });
    ++steps;
  }
  reportShare(state, seconds, steps);
  return seconds / static_cast<double>(steps);
}

// The trigger test and dispatch alone (PhysicsWorld::step).
void BM_PhysicsStep(benchmark::State& state) {
  Level level;
  PhysicsWorld& world = level.engine.system<PhysicsWorld>();
  timeSteps(state, level);
  state.counters["colliders"] = world.lastStats().colliders;
  state.counters["broad_pairs"] = world.lastStats().broadPairs;
  state.counters["contacts"] = world.lastStats().contacts;
}
BENCHMARK(BM_PhysicsStep)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A whole engine frame of one physics step: 500 scrolling items' fixedUpdate, the trigger step,
// the animators applying the steered pose.
void BM_FrameWithOnePhysicsStep(benchmark::State& state) {
  Level level;
  double seconds = 0;
  int64_t steps = 0;
  int n = 0;
  for (auto _ : state) {
    level.character->play(kClipStretch, -1, 0.5f + 0.5f * std::sin(n * 0.05f));
    level.shadow->play(kClipStretch, -1, 0.5f + 0.5f * std::sin(n++ * 0.05f));
    seconds += timedPart(state, [&] { level.engine.frame(kStepSeconds); });
    ++steps;
  }
  reportShare(state, seconds, steps);
}
BENCHMARK(BM_FrameWithOnePhysicsStep)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Per sweep ("density", "length"), the step time by item count, for the summary.
std::map<std::string, std::map<int, double>>& sweepTimes() {
  static std::map<std::string, std::map<int, double>> times;
  return times;
}
// Per sweep, the colliders of the scene by item count.
std::map<std::string, std::map<int, int>>& sweepColliders() {
  static std::map<std::string, std::map<int, int>> colliders;
  return colliders;
}

void physicsSweep(benchmark::State& state, const std::string& sweep) {
  const int n = static_cast<int>(state.range(0));
  const float length =
      sweep == "density" ? kTrackLength * static_cast<float>(n) / kItems : kTrackLength;
  Level level(n, length);
  PhysicsWorld& world = level.engine.system<PhysicsWorld>();
  const double perStep = timeSteps(state, level);
  state.counters["colliders"] = world.lastStats().colliders;
  state.counters["broad_pairs"] = world.lastStats().broadPairs;
  sweepTimes()[sweep][n] = perStep;
  sweepColliders()[sweep][n] = world.lastStats().colliders;
}
BENCHMARK_CAPTURE(physicsSweep, density, std::string("density"))
    ->Arg(100)
    ->Arg(500)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(5000)
    ->Arg(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.3);
BENCHMARK_CAPTURE(physicsSweep, length, std::string("length"))
    ->Arg(100)
    ->Arg(500)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(5000)
    ->Arg(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.3);

std::map<int, double>& teardownTimes() {
  static std::map<int, double> times;
  return times;
}

// The items' roots destroyed in one frame, then the end-of-frame destroy pass (only it is
// timed), as a scene switch unloads a scene.
void BM_Teardown(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  double seconds = 0;
  int colliders = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Items carry two colliders on average.
    auto level = std::make_unique<Level>(n / 2, kTrackLength * static_cast<float>(n / 2) / kItems);
    colliders = level->engine.system<PhysicsWorld>().colliderCount();
    for (Scroller* s : level->items) level->engine.destroy(&s->gameObject());
    state.ResumeTiming();
    seconds += timedPart(state, [&] { level->engine.frame(0); });
    state.PauseTiming();
    level.reset();
    state.ResumeTiming();
  }
  const double per = seconds / static_cast<double>(state.iterations());
  state.counters["ms"] = per * 1e3;
  state.counters["colliders"] = colliders;
  teardownTimes()[n] = per;
}
BENCHMARK(BM_Teardown)
    ->Arg(10000)
    ->Arg(20000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void printRatio(const char* what, const std::map<int, double>& times, int from, int to,
                const char* goal) {
  auto a = times.find(from), b = times.find(to);
  if (a == times.end() || b == times.end() || a->second <= 0) return;
  std::printf("%s: %d -> %d items: %.1f us -> %.1f us, ratio %.1f (%s)\n", what, from, to,
              a->second * 1e6, b->second * 1e6, b->second / a->second, goal);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printRatio("physics step at fixed density", sweepTimes()["density"], 2000, 10000,
             "goal <= 5, linear");
  // The same growth told per collider: flat when the step is linear in the colliders.
  if (!sweepColliders()["density"].empty()) {
    std::printf("physics step at fixed density, per collider:");
    for (const auto& [n, colliders] : sweepColliders()["density"])
      std::printf(" %d items %.1f ns;", n, sweepTimes()["density"][n] * 1e9 / colliders);
    std::printf("\n");
  }
  printRatio("physics step at fixed track length", sweepTimes()["length"], 2000, 10000,
             "for reference: contacts grow with the square");
  const auto& t = teardownTimes();
  if (t.count(10000) && t.count(20000))
    std::printf(
        "teardown: 10000 -> 20000 colliders: %.1f ms -> %.1f ms, ratio %.1f (goal: linear, "
        "<= 20 ms at 20000)\n",
        t.at(10000) * 1e3, t.at(20000) * 1e3, t.at(20000) / t.at(10000));
  return 0;
}
