#include "play/bot.h"

#include "kit/analytics/QoEventAdQueue.h"
#include "platform/engine/log.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "game/state/GlobalValuesManager.h"
#include "game/state/UIManager.h"
#include "game/track/AlphaBaffle.h"
#include "game/track/Enemy.h"
#include "game/track/GuidePanel.h"
#include "game/track/Money.h"
#include "game/track/SliderAnimation.h"
#include "game/track/TrackItem.h"
#include "kit/analytics/QoEventAdQueue.h"
#include "platform/engine/event_system.h"
#include "platform/engine/figure.h"
#include "platform/engine/log.h"
#include "platform/engine/ui.h"
#include "platform/store/store.h"
#include "play/panels_bot.h"

namespace play {

namespace {

using engine::Shape;
using engine::Vec3;

// Steering: slider change per pixel of drag per second of frame delay.
constexpr float kDragFactor = game::SliderAnimation::kDragFactor;
// Items moved aside after a failed pass sit at x = -90; anything left of this is out of play.
constexpr float kAsideX = -50;
// Where the finger rests and the margin it keeps from the screen's sides.
constexpr float kFingerY = 1100;
constexpr float kEdge = 60;

bool countsAsEnemy(const engine::Collider& c) {
  return c.isActiveAndEnabled() && c.gameObject().compareTag(game::track::kEnemyTag);
}

// Calls fn for every collider that o.getComponentsInChildren<Collider>() lists, in its order,
// without making the list: an object with one collider gives it by getComponent (which, like
// the list, leaves out one being destroyed).
template <class Fn>
void forEachColliderBelow(engine::GameObject& top, const Fn& fn) {
  // Below a shown object a part is shown when it is itself.
  if (!top.activeInHierarchy()) return;
  engine::walkTree(top.transform(), [&](engine::Transform& t) {
    engine::GameObject& o = t.gameObject();
    if (!o.activeSelf()) return false;
    int colliders = 0;
    for (const auto& c : o.components()) colliders += c->isA<engine::Collider>() ? 1 : 0;
    if (colliders == 1) {
      if (engine::Collider* c = o.getComponent<engine::Collider>()) fn(*c);
    } else if (colliders > 1) {
      for (engine::Collider* c : o.getComponents<engine::Collider>()) fn(*c);
    }
    return true;
  });
}

// The world shapes of an enemy's colliders tagged "Enemy".
std::vector<Shape> enemyShapes(game::Enemy& enemy) {
  std::vector<Shape> out;
  for (engine::Collider* c : enemy.gameObject().getComponentsInChildren<engine::Collider>())
    if (countsAsEnemy(*c)) out.push_back(c->worldShape());
  return out;
}

bool shown(const engine::Ref<engine::GameObject>& o) {
  return o && o->activeInHierarchy();
}

// Ends the run when the win or the game-over panel is up. The panels that come later
// (revive, reward, next level) are further handlers placed before this one.
class EndPanels : public PanelHandler {
 public:
  BotOutcome afterFrame(engine::Engine& e, Bot&) override {
    engine::GameObject* canvas = canvas_.get(e);
    auto* ui = canvas ? canvas->getComponent<game::UIManager>() : nullptr;
    if (!ui) return BotOutcome::Running;
    if (shown(ui->winPanel)) return BotOutcome::Win;
    if (shown(ui->gameOverPanel)) return BotOutcome::GameOver;
    return BotOutcome::Running;
  }

 private:
  KeptObject canvas_{game::track::kCanvasName};
};

}  // namespace

engine::GameObject* KeptObject::get(engine::Engine& e) {
  engine::GameObject* o = object_.get();
  if (o && only_ && !o->isDestroyPending() && o->activeInHierarchy() && o->name() == name_)
    return o;
  o = e.find(name_);
  object_ = o;
  only_ = o && std::count_if(e.objects().begin(), e.objects().end(),
                             [&](const auto& other) { return other->name() == name_; }) == 1;
  return o;
}

const char* botOutcomeName(BotOutcome o) {
  switch (o) {
    case BotOutcome::Running:
      return "running";
    case BotOutcome::Win:
      return "win";
    case BotOutcome::GameOver:
      return "gameover";
    case BotOutcome::Timeout:
      return "timeout";
  }
  return "?";
}

std::string BotResult::summary() const {
  return "bot: level=" + std::to_string(level) + " outcome=" + botOutcomeName(outcome) +
         " coins=" + std::to_string(coins) + " frames=" + std::to_string(frames);
}

std::vector<bool> collidingPoses(const engine::PoseClip& clip, const engine::Mat4& rootToWorld,
                                 const std::vector<Shape>& obstacle, float step,
                                 float spaceMargin) {
  return content::PoseTable(clip, step, rootToWorld).colliding(obstacle, spaceMargin);
}

std::optional<float> chooseFreePose(const std::vector<bool>& colliding, float step, float current,
                                    float poseMargin) {
  const int n = static_cast<int>(colliding.size());
  // Each value's clearance: the distance to the nearest colliding value, found from the
  // nearest on either side (grid steps times the step: the same as the least of every
  // colliding value's distance, for a step above zero).
  std::vector<float> clearance(n, std::numeric_limits<float>::infinity());
  std::vector<int> gap(n, std::numeric_limits<int>::max());
  for (int i = 0, last = -1; i < n; ++i) {
    if (colliding[i]) last = i;
    if (last >= 0) gap[i] = i - last;
  }
  for (int i = n - 1, next = -1; i >= 0; --i) {
    if (colliding[i]) next = i;
    if (next >= 0) gap[i] = std::min(gap[i], next - i);
    if (gap[i] != std::numeric_limits<int>::max()) clearance[i] = gap[i] * step;
  }
  std::optional<float> best;
  float bestDistance = std::numeric_limits<float>::infinity();
  for (int i = 0; i < n; ++i)
    if (!colliding[i] && clearance[i] > poseMargin) {
      float d = std::abs(i * step - current);
      if (d < bestDistance) {
        bestDistance = d;
        best = std::min(1.0f, i * step);
      }
    }
  if (best) return best;
  float widest = 0;
  for (int i = 0; i < n; ++i)
    if (!colliding[i] && clearance[i] > widest) {
      widest = clearance[i];
      best = std::min(1.0f, i * step);
    }
  return best;
}

Bot::Bot(BotOptions options)
    : o_(options),
      steering_(game::track::kSliderAnimationName),
      guide_(game::track::kGuidePanelName) {
  handlers_.push_back(std::make_unique<EndPanels>());
}

void Bot::addPanelHandler(std::unique_ptr<PanelHandler> handler) {
  // Handlers added later see the panels before the default that ends the run.
  handlers_.insert(handlers_.end() - 1, std::move(handler));
}

std::optional<Bot::Obstacle> Bot::nextObstacle(engine::Engine& e) {
  engine::GameObject* character = character_.get(e);
  if (!character) return std::nullopt;
  const float cz = character->transform().position().z;
  std::optional<Obstacle> best;
  // The nearest ahead; of two at the same depth, the one on the object made first.
  auto consider = [&](engine::Component* item, float nearZ, float farZ) {
    if (farZ < cz - 0.5f) return;  // passed
    float ahead = nearZ - cz;
    if (!best || ahead < best->nearZ ||
        (ahead == best->nearZ &&
         item->gameObject().creationOrder() < best->item->gameObject().creationOrder()))
      best = Obstacle{item, ahead, false};
  };
  for (game::AlphaBaffle* gate : e.enabledComponents<game::AlphaBaffle>()) {
    Vec3 p = gate->transform().position();
    if (p.x > kAsideX) consider(gate, p.z, p.z);
  }
  for (game::Enemy* enemy : e.enabledComponents<game::Enemy>()) {
    if (enemy->gameObject().getComponent<game::AlphaBaffle>()) continue;  // judged as a gate
    // The bounds of its shapes (as figureBounds gives them), without keeping the shapes.
    std::optional<engine::Aabb> b;
    forEachColliderBelow(enemy->gameObject(), [&](const engine::Collider& c) {
      if (!countsAsEnemy(c)) return;
      const engine::Aabb box = c.worldShape().bounds();
      b = b ? b->merged(box) : box.merged(box);
    });
    if (!b) continue;
    if (b->center().x > kAsideX) consider(enemy, b->min.z, b->max.z);
  }
  if (best) {
    engine::GameObject* guide = guide_.get(e);
    auto* panel = guide ? guide->getComponent<game::GuidePanel>() : nullptr;
    best->hint =
        panel && (shown(panel->leftHand) || shown(panel->rightHand) || shown(panel->tipsTxt));
  }
  return best;
}

std::optional<float> Bot::targetFor(engine::Engine& e, const Obstacle& ob, float current) {
  if (auto* gate = ob.item->as<game::AlphaBaffle>()) return std::clamp(gate->aniFloat, 0.0f, 1.0f);
  auto* enemy = static_cast<game::Enemy*>(ob.item);
  if (auto it = enemyPlans_.find(enemy); it != enemyPlans_.end()) return it->second;

  std::optional<float> plan;
  engine::GameObject* steering = steering_.get(e);
  auto* sa = steering ? steering->getComponent<game::SliderAnimation>() : nullptr;
  engine::GameObject* character = character_.get(e);
  if (sa && character) {
    if (auto clip = engine::figureClip(e, sa->aniName)) {
      const engine::Mat4& place = character->transform().localToWorld();
      if (!poses_ || !poses_->sampled(*clip, kPoseStep, place))
        poses_.emplace(*clip, kPoseStep, place);
      auto colliding = poses_->colliding(enemyShapes(*enemy), o_.spaceMargin);
      plan = chooseFreePose(colliding, kPoseStep, current, o_.poseMargin);
    }
  }
  enemyPlans_[enemy] = plan;
  return plan;
}

void Bot::lift(engine::Engine& e) {
  if (!pressed_) return;
  e.input().releaseTouch(finger_);
  pressed_ = false;
}

void Bot::drag(engine::Engine& e, float pixels) {
  if (!pressed_) {
    float w = static_cast<float>(e.screenWidth());
    if (finger_.x < kEdge || finger_.x > w - kEdge) finger_.x = w * 0.5f;
    // Grip where no control is: a stroke that begins on the UI does not steer the run.
    engine::EventSystem& ui = engine::EventSystem::of(e);
    for (float y : {kFingerY, kFingerY + 250, kFingerY - 250, kFingerY + 500, kFingerY - 500}) {
      finger_.y = y;
      if (!ui.raycast(finger_)) break;
    }
    e.input().pressTouch(finger_);
    pressed_ = true;
    return;  // the movement starts with the next frame
  }
  float w = static_cast<float>(e.screenWidth());
  float x = finger_.x + pixels;
  if (x < kEdge || x > w - kEdge) {
    // Out of room: lift and take a new grip on the other side, as a thumb would.
    lift(e);
    finger_.x = pixels > 0 ? 2 * kEdge : w - 2 * kEdge;
    return;
  }
  finger_.x = x;
  e.input().moveTouch(finger_);
}

void Bot::beforeFrame(engine::Engine& e, float dt) {
  if (e.activeSceneName().rfind("Level", 0) != 0) return;
  if (e.sceneLoadCount() != sceneLoads_) {
    sceneLoads_ = e.sceneLoadCount();
    started_ = false;
    startFrames_ = 0;
    enemyPlans_.clear();
    target_.reset();
    noticed_ = nullptr;
    lift(e);
  }
  engine::GameObject* steering = steering_.get(e);
  auto* slider = steering ? steering->getComponent<engine::Slider>() : nullptr;
  if (!slider) return;

  if (!started_) {
    // The start screen: a short sideways stroke starts the run.
    if (startPanel_.get(e) && startFrames_ < 30) {
      ++startFrames_;
      drag(e, 3.0f);
      return;
    }
    started_ = true;
    lift(e);
  }

  auto ob = nextObstacle(e);
  if (!ob || (ob->nearZ > o_.reactionDistance && !ob->hint)) {
    target_.reset();
    lift(e);
    return;
  }
  // A player needs a moment between seeing the obstacle (or the hint) and the first stroke.
  const double now = e.time().unscaledTime;
  if (ob->item != noticed_ || (ob->hint && !noticedHint_)) {
    noticed_ = ob->item;
    noticedHint_ = ob->hint;
    noticedAt_ = now;
  }
  if (now - noticedAt_ < o_.reactionSeconds) return;
  const float current = slider->normalizedValue();
  target_ = targetFor(e, *ob, current);
  if (!target_) {
    lift(e);
    return;
  }
  float delta = *target_ - current;
  if (std::abs(delta) <= o_.holdTolerance) {
    lift(e);
    return;
  }
  float pixels = delta / (dt * kDragFactor);
  float limit = o_.maxFingerSpeed * dt;
  drag(e, std::clamp(pixels, -limit, limit));
}

bool Bot::afterFrame(engine::Engine& e) {
  ++frames_;
  for (auto& h : handlers_) {
    BotOutcome r = h->afterFrame(e, *this);
    if (r != BotOutcome::Running) {
      outcome_ = r;
      lift(e);
      return false;
    }
    if (h->busy()) break;
  }
  if (e.time().unscaledTime >= o_.maxSeconds) {
    outcome_ = BotOutcome::Timeout;
    return false;
  }
  return true;
}

BotResult runBot(RunOptions run, const BotOptions& options) {
  BotResult result;
  if (options.level > 0) {
    std::string why;
    if (!openProgressStore(run.dataDir, &why)) {
      sayError("cannot open the saved progress: " + why);
      result.outcome = BotOutcome::Timeout;
      return result;
    }
    // Kept once the write returns; the run goes on with this open store.
    game::GlobalValuesManager::SaveInt(game::SaveKeys::CurrentLevel, options.level);
  }
  if (!run.frames && !run.seconds) run.seconds = options.maxSeconds + 1;
  Bot bot(options);
  if (options.playPanels) bot.addPanelHandler(makePanelPlayer());
  // Once the bot is done, the run goes on (idle) until the kit's queued advert events have
  // been delivered, as they would be in a game left running; bounded to a minute of frames.
  bool draining = false;
  double drainUntil = 0;
  auto adEventsPending = [] {
    return qo::QoEventAdQueue::taskTimer() != -1 &&
           (!qo::QoEventAdQueue::eventAdList().empty() || qo::QoEventAdQueue::isProcessQueue());
  };
  result.runStatus = runHeadless(run, [&](engine::Engine& e) {
    if (draining) return adEventsPending() && e.time().unscaledTime < drainUntil;
    if (options.observe) options.observe(e);
    bool going = bot.afterFrame(e);
    if (!going && adEventsPending()) {
      draining = true;
      drainUntil = e.time().unscaledTime + 60.0;
      engine::log::info("bot: waiting for " +
                        std::to_string(qo::QoEventAdQueue::eventAdList().size()) +
                        " queued advert events to be sent");
    }
    // The summary speaks of the level played, not of the one a Next tap has moved on to.
    if (result.level == 0 && e.activeSceneName().rfind("Level", 0) == 0)
      result.level = game::GlobalValuesManager::currentLevel;
    if (result.level == game::GlobalValuesManager::currentLevel)
      result.coins = game::MoneyMgr::instance ? game::MoneyMgr::instance->moneyLevel : 0;
    if (going) bot.beforeFrame(e, static_cast<float>(run.dt));
    return going || draining;
  });
  result.outcome = bot.outcome() == BotOutcome::Running ? BotOutcome::Timeout : bot.outcome();
  result.frames = bot.frames();
  // A run that never started (its store was refused) has nothing to sum up.
  if (!options.quiet && !(result.frames == 0 && result.runStatus != 0))
    std::printf("%s\n", result.summary().c_str());
  return result;
}

}  // namespace play
