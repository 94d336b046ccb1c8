// pt-levelgen: lays out the level files Level4..Level30 from a seed per level and a gentle
// difficulty curve, so that the committed files can be reproduced or retuned. Every enemy is
// drawn from a family of shapes (walls, posts, bars, balls, blocks) and kept only when the
// figure sampler finds a clear range of the level's width that asks for a move of the level's
// size from the pose the previous obstacle left; gates spread their target poses over the
// clip. An enemy right after a gate starts far enough out that the shadow, which the passed
// gate sends 90 units ahead, still previews it. Coins are placed where the body passes in the
// pose the track asks for at that moment.
// A level is built as the level file's own records, written by the level file writer and
// checked by its reader before it is saved.
//
//   pt-levelgen --out assets/levels --clips assets/clips [--from N] [--to M] [--verbose]
//
// Levels alternate their clip (odd levels lean, even ones crouch and stretch), rotate their
// ending (final gate, final enemy, winning money total, level end point) and every fifth level
// is a little harder: more obstacles, closer together, narrower clear ranges, longer moves.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "content/level_file.h"
#include "content/level_loader.h"
#include "content/pose_table.h"
#include "game/track/AlphaBaffle.h"
#include "game/track/MoveAnimation.h"
#include "platform/engine/figure.h"
#include "platform/engine/physics.h"
#include "play/bot.h"

namespace {

using engine::Shape;
using engine::Vec3;

// The shadow's first depth in every level.
constexpr float kShadowZ = 40;
constexpr float kCoinRadius = 0.35f;
// A passed gate sends the shadow to x + 90, i.e. 90 units ahead of the character: an enemy
// right after a gate must still be beyond that when the gate passes, with room to see the
// hint, or the shadow never previews it.
constexpr float kGateShadowLead = static_cast<float>(game::AlphaBaffle::kShadowMoveDistance) + 18;

// ------------------------------------------------------------------ random numbers

// mt19937's sequence is fixed by the standard; the mapping to ranges is ours, so a seed gives
// the same level on every standard library.
class Rng {
 public:
  explicit Rng(uint32_t seed) : g_(seed) {}
  double uni() { return static_cast<double>(g_()) / 4294967296.0; }
  float range(double a, double b) { return static_cast<float>(a + (b - a) * uni()); }
  int below(int n) { return std::min(n - 1, static_cast<int>(uni() * n)); }
  bool chance(double p) { return uni() < p; }

 private:
  std::mt19937 g_;
};

// Two decimals: the numbers in the files are the numbers the searches used.
float r2(double v) {
  return static_cast<float>(std::round(v * 100.0) / 100.0);
}

// ------------------------------------------------------------------ colliders

using Collider = content::ColliderRecord;

Collider box(Vec3 c, Vec3 s) {
  Collider o;
  o.shape = Collider::Shape::Box;
  o.center = {r2(c.x), r2(c.y), r2(c.z)};
  o.size = {r2(s.x), r2(s.y), r2(s.z)};
  return o;
}

Collider sphere(Vec3 c, float r) {
  Collider o;
  o.shape = Collider::Shape::Sphere;
  o.center = {r2(c.x), r2(c.y), r2(c.z)};
  o.radius = r2(r);
  return o;
}

Collider capsule(Vec3 c, float r, float h, int axis) {
  Collider o;
  o.shape = Collider::Shape::Capsule;
  o.center = {r2(c.x), r2(c.y), r2(c.z)};
  o.radius = r2(r);
  o.height = r2(h);
  o.axis = axis;
  return o;
}

// The shape the scene's collider will have on an item at the origin.
Shape toShape(const Collider& c) {
  switch (c.shape) {
    case Collider::Shape::Box:
      return Shape::box(c.center, c.size * 0.5f);
    case Collider::Shape::Sphere:
      return Shape::sphere(c.center, c.radius);
    case Collider::Shape::Capsule:
      return engine::CapsuleCollider::place(c.center, c.radius, c.height,
                                            static_cast<engine::CapsuleCollider::Axis>(c.axis), {});
  }
  return {};
}

std::vector<Shape> toShapes(const std::vector<Collider>& cs) {
  std::vector<Shape> out;
  for (const Collider& c : cs) out.push_back(toShape(c));
  return out;
}

// Distance in clip time from pose i to the nearest colliding pose on a grid of `step`.
float clearance(const std::vector<bool>& colliding, int i, float step) {
  float best = std::numeric_limits<float>::infinity();
  for (int j = 0; j < static_cast<int>(colliding.size()); ++j)
    if (colliding[j]) best = std::min(best, std::abs(i - j) * step);
  return best;
}

// ------------------------------------------------------------------ obstacle families

float depth(Rng& rng) {
  static const float kDepths[] = {1.0f, 1.5f, 2.0f};
  return kDepths[rng.below(3)];
}

// One enemy's colliders and the family's name (the item's id stem).
struct Shapes {
  std::string family;
  std::vector<Collider> colliders;
};

// Families for the lean clip: the figure sways from far left (0) to far right (1).
Shapes leanFamily(int which, Rng& rng) {
  Shapes s;
  const float d = depth(rng);
  auto wall = [&](float inner, bool right, float y0, float y1) {
    float w = 2.6f;
    float cx = right ? inner + w * 0.5f : inner - w * 0.5f;
    s.colliders.push_back(box({cx, (y0 + y1) * 0.5f, 0}, {w, y1 - y0, d}));
  };
  switch (which) {
    case 0:
      s.family = "leftWall";
      wall(rng.range(-0.7, 0.9), false, 0, 2.5f);
      break;
    case 1:
      s.family = "rightWall";
      wall(rng.range(-0.9, 0.7), true, 0, 2.5f);
      break;
    case 2:
      s.family = "post";
      s.colliders.push_back(
          capsule({rng.range(-0.5, 0.5), 1.6f, 0}, rng.range(0.15, 0.3), 3.2f, 1));
      break;
    case 3: {
      s.family = "bar";
      float h = rng.range(1.3, 1.75), th = rng.range(0.25, 0.45);
      if (rng.chance(0.5))
        s.colliders.push_back(box({0, h, 0}, {6, th, d}));
      else
        s.colliders.push_back(capsule({0, h, 0}, th * 0.5f, 6, 0));
      break;
    }
    case 4: {
      s.family = "door";
      float a = rng.range(-1.3, 0.3);
      float b = std::min(1.5f, a + rng.range(1.2, 2.2));
      wall(a, false, 0, 2.5f);
      wall(b, true, 0, 2.5f);
      break;
    }
    case 5: {
      s.family = "balls";
      float cx = rng.range(-1.1, 1.1);
      static const float kRows[] = {0.45f, 1.15f, 1.85f};
      int first = rng.below(2), count = rng.chance(0.5) ? 2 : 3;
      if (count == 3) first = 0;
      for (int i = 0; i < count; ++i)
        s.colliders.push_back(
            sphere({cx + rng.range(-0.1, 0.1), kRows[first + i], 0}, rng.range(0.3, 0.42)));
      break;
    }
    case 6: {
      s.family = "lowWall";
      bool right = rng.chance(0.5);
      wall(right ? rng.range(-0.6, 0.6) : rng.range(-0.6, 0.6), right, 0, rng.range(0.7, 1.2));
      break;
    }
    case 7: {
      s.family = "highWall";
      bool right = rng.chance(0.5);
      wall(rng.range(-0.7, 0.7), right, rng.range(0.9, 1.3), 2.6f);
      break;
    }
    default: {
      s.family = "barBall";
      float h = rng.range(1.55, 1.8);
      s.colliders.push_back(capsule({0, h, 0}, 0.18f, 6, 0));
      float side = rng.chance(0.5) ? 1.0f : -1.0f;
      s.colliders.push_back(
          sphere({side * rng.range(0.6, 1.1), rng.range(0.6, 1.0), 0}, rng.range(0.3, 0.42)));
      break;
    }
  }
  return s;
}
constexpr int kLeanFamilies = 9;

// Families for the stretch clip: from a deep crouch (0) through a wide stand with the arms
// out (about 0.65) to a tall stretch with the arms up (1).
Shapes stretchFamily(int which, Rng& rng) {
  Shapes s;
  const float d = depth(rng);
  auto bar = [&] {
    float y0 = rng.range(1.15, 2.0), th = rng.range(0.25, 0.5);
    if (rng.chance(0.5))
      s.colliders.push_back(box({0, y0 + th * 0.5f, 0}, {6, th, d}));
    else
      s.colliders.push_back(capsule({0, y0 + th * 0.5f, 0}, th * 0.5f, 6, 0));
  };
  auto arms = [&] {
    float e = rng.range(0.35, 0.75), yc = rng.range(1.1, 1.6), h = rng.range(0.35, 0.7);
    s.colliders.push_back(box({-(e + 0.75f), yc, 0}, {1.5f, h, d}));
    s.colliders.push_back(box({e + 0.75f, yc, 0}, {1.5f, h, d}));
  };
  auto knees = [&] {
    float p = rng.range(0.2, 0.42), r = rng.range(0.08, 0.13), h = rng.range(0.7, 1.0);
    s.colliders.push_back(capsule({-p, 0.55f, 0}, r, h, 1));
    s.colliders.push_back(capsule({p, 0.55f, 0}, r, h, 1));
  };
  switch (which) {
    case 0:
      s.family = "bar";
      bar();
      break;
    case 1:
      s.family = "arms";
      arms();
      break;
    case 2:
      s.family = "knees";
      knees();
      break;
    case 3:
      s.family = "kneesArms";
      knees();
      arms();
      break;
    case 4:
      s.family = "kneesBar";
      knees();
      bar();
      break;
    case 5:
      s.family = "armsBar";
      arms();
      bar();
      break;
    case 6: {
      s.family = "block";
      float side = rng.chance(0.5) ? 1.0f : -1.0f;
      float e = rng.range(0.35, 0.8), h = rng.range(0.5, 1.0);
      s.colliders.push_back(box({side * (e + 1.0f), rng.range(0.9, 1.6), 0}, {2, h, d}));
      break;
    }
    case 7: {
      s.family = "balls";
      float x = rng.range(0.5, 1.0), y = rng.range(1.0, 1.7), r = rng.range(0.25, 0.4);
      s.colliders.push_back(sphere({-x, y, 0}, r));
      s.colliders.push_back(sphere({x, y, 0}, r));
      break;
    }
    default:
      s.family = "headBall";
      s.colliders.push_back(sphere({0, rng.range(1.75, 2.3), 0}, rng.range(0.25, 0.45)));
      break;
  }
  return s;
}
constexpr int kStretchFamilies = 9;

// ------------------------------------------------------------------ level plan

enum class End { Gate, Enemy, Money, EndPoint };

const char* endName(End e) {
  switch (e) {
    case End::Gate:
      return "final gate";
    case End::Enemy:
      return "final enemy";
    case End::Money:
      return "money total";
    case End::EndPoint:
      return "end point";
  }
  return "?";
}

struct Plan {
  int level = 0;
  game::MoveAnimation clip = game::MoveAnimation::anim1_1;
  bool hard = false;  // every fifth level
  int obstacles = 6;
  float gap = 50;         // mean distance between obstacles, units
  float widthMin = 0.3f;  // width of an enemy's clear range around the pose it asks for
  float widthMax = 0.6f;
  float jumpMin = 0.12f;  // slider move an obstacle asks for
  float jumpMax = 0.5f;
  double gateShare = 0.5;
  End end = End::Gate;
};

Plan planFor(int n) {
  Plan p;
  p.level = n;
  // The clips alternate: odd levels lean, even levels crouch and stretch.
  p.clip = n % 2 == 0 ? game::MoveAnimation::anim2 : game::MoveAnimation::anim1_1;
  p.hard = n % 5 == 0;
  const float f = static_cast<float>(n - 4) / 26.0f;  // 0 at level 4, 1 at level 30
  p.obstacles = 6 + static_cast<int>(std::lround(6 * f)) + (p.hard ? 2 : 0);
  p.gap = 52 - 14 * f - (p.hard ? 3 : 0);
  p.widthMax = 0.62f - 0.3f * f - (p.hard ? 0.05f : 0);
  p.widthMin = std::max(0.13f, 0.3f - 0.15f * f - (p.hard ? 0.04f : 0));
  p.jumpMax = std::min(1.0f, 0.45f + 0.4f * f + (p.hard ? 0.1f : 0));
  static const double kShares[] = {0.65, 0.35, 0.5};
  p.gateShare = kShares[n % 3];
  static const End kEnds[] = {End::Gate, End::Enemy, End::Money, End::EndPoint};
  p.end = kEnds[n % 4];
  return p;
}

// ------------------------------------------------------------------ layout

struct Slot {
  bool gate = false;
  float z = 0;
  float pose = 0.5f;  // the pose the slot leaves the player in
  std::string id;
  std::string family;               // enemy
  std::vector<Collider> colliders;  // enemy
  float halfDepth = 0;
  bool tip = false;
  float clearFrom = 0, clearTo = 1;
  std::vector<content::CoinRecord> coins;  // riding on the obstacle
};

// The money along the track besides the coins riding on the obstacles: rows of coins and
// money totals, each before the first obstacle or after one of them.
struct Money {
  std::vector<content::ItemRecord> opening;
  std::vector<std::vector<content::ItemRecord>> after;  // per obstacle
};

class LevelMaker {
 public:
  // `poses` is the plan's clip sampled on the bot's grid.
  LevelMaker(const Plan& plan, const content::PoseTable& poses)
      : p_(plan), poses_(poses), rng_(0x5eed0000u + static_cast<uint32_t>(plan.level)) {}

  // The level: its obstacles laid out, then its money, then the file's records. The steps
  // draw from one random sequence in this order, so a seed always gives the same file.
  content::LevelFile make();
  std::string summary() const { return summary_; }
  // One line per obstacle: its id, depth, the pose it asks for and its clear range.
  std::string details() const { return details_; }

 private:
  std::vector<Slot> layout();
  Money money(std::vector<Slot>& slots);
  content::LevelFile output(const std::vector<Slot>& slots, const Money& money);

  std::vector<bool> kinds();
  bool placeEnemy(Slot& s, float prev, int index, float widen);
  void placeGate(Slot& s, float prev, bool final);
  std::optional<Vec3> coinSpot(float lo, float hi);
  std::vector<content::CoinRecord> coinRow(float pose, int count);
  std::vector<std::string> barrage();

  Plan p_;
  const content::PoseTable& poses_;  // the bot's own pose search: a way found here, the bot finds
  Rng rng_;
  std::vector<float> gatePoses_;
  std::vector<std::string> recentFamilies_;
  std::vector<float> recentPoses_;
  float narrowest_ = 1;
  int fallbacks_ = 0;  // enemies the search could not place, made gates instead
  int gates_ = 0, enemies_ = 0;
  std::string summary_;
  std::string details_;
};

// Gate or enemy for each obstacle: the level's share of gates, at least two of each, no more
// than three of a kind in a row, and the last one fitting the level's ending.
std::vector<bool> LevelMaker::kinds() {
  for (int attempt = 0;; ++attempt) {
    std::vector<bool> k(p_.obstacles);
    for (auto&& g : k) g = rng_.chance(p_.gateShare);
    if (p_.end == End::Gate) k.back() = true;
    if (p_.end == End::Enemy) k.back() = false;
    int gates = static_cast<int>(std::count(k.begin(), k.end(), true));
    bool ok = gates >= 2 && p_.obstacles - gates >= 2;
    for (size_t i = 3; i < k.size() && ok; ++i)
      if (k[i] == k[i - 1] && k[i] == k[i - 2] && k[i] == k[i - 3]) ok = false;
    if (ok || attempt > 1000) return k;
  }
}

void LevelMaker::placeGate(Slot& s, float prev, bool final) {
  s.gate = true;
  float best = -1, bestScore = -1;
  for (int i = 1; i <= 19; ++i) {
    float a = i * 0.05f;
    float jump = std::abs(a - prev);
    if (jump < std::max(0.15f, p_.jumpMin) || jump > p_.jumpMax + 1e-4f) continue;
    // Spread the targets: far from the level's earlier gates, with some chance.
    float spread = 1;
    for (float g : gatePoses_) spread = std::min(spread, std::abs(g - a));
    float score = spread + rng_.range(0, 0.2);
    if (score > bestScore) {
      bestScore = score;
      best = a;
    }
  }
  if (best < 0) best = prev < 0.5f ? prev + 0.25f : prev - 0.25f;
  s.pose = r2(best);
  gatePoses_.push_back(s.pose);
  s.id = final ? "finalGate" : "gate" + std::to_string(gatePoses_.size());
}

bool LevelMaker::placeEnemy(Slot& s, float prev, int index, float widen) {
  const bool lean = p_.clip == game::MoveAnimation::anim1_1;
  const play::BotOptions bot;
  const float step = poses_.step();
  struct Candidate {
    Shapes shapes;
    float pose, from, to, score;
  };
  std::optional<Candidate> best;
  int found = 0;
  for (int attempt = 0; attempt < 1500 && found < 4; ++attempt) {
    int which = rng_.below(lean ? kLeanFamilies : kStretchFamilies);
    Shapes cand = lean ? leanFamily(which, rng_) : stretchFamily(which, rng_);
    if (std::find(recentFamilies_.begin(), recentFamilies_.end(), cand.family) !=
        recentFamilies_.end())
      continue;
    std::vector<Shape> shapes = toShapes(cand.colliders);
    std::vector<bool> hit = poses_.colliding(shapes, 0);
    int hits = static_cast<int>(std::count(hit.begin(), hit.end(), true));
    // It must be in the way of the pose the player holds, and of a fair part of the clip.
    if (!hit[poses_.index(prev)] || hits < poses_.size() / 4) continue;
    // The pose a careful player (and the bot) takes: the nearest one clear with a margin.
    std::vector<bool> careful = poses_.colliding(shapes, bot.spaceMargin);
    auto choice = play::chooseFreePose(careful, step, prev, bot.poseMargin);
    if (!choice || clearance(careful, poses_.index(*choice), step) <= bot.poseMargin) continue;
    float jump = std::abs(*choice - prev);
    if (jump < p_.jumpMin || jump > p_.jumpMax + widen) continue;
    // A hand that rests a little off the previous pose finds the same way through.
    bool steady = true;
    for (float off : {-0.01f, 0.01f}) {
      auto other =
          play::chooseFreePose(careful, step, std::clamp(prev + off, 0.0f, 1.0f), bot.poseMargin);
      if (!other || std::abs(*other - *choice) > 0.03f) steady = false;
    }
    if (!steady) continue;
    // The clear range around that pose has the level's width.
    int c = poses_.index(*choice), lo = c, hi = c;
    while (lo > 0 && !hit[lo - 1]) --lo;
    while (hi < poses_.size() - 1 && !hit[hi + 1]) ++hi;
    float width = (hi - lo) * step;
    if (width < p_.widthMin - widen || width > p_.widthMax + widen) continue;

    // Of the fitting candidates, the one whose pose differs most from the recent enemies'.
    ++found;
    float score = rng_.range(0, 0.15);
    float spread = 1;
    for (float q : recentPoses_) spread = std::min(spread, std::abs(q - *choice));
    score += spread;
    if (!best || score > best->score) best = Candidate{cand, *choice, lo * step, hi * step, score};
  }
  if (!best) return false;

  std::vector<Shape> shapes = toShapes(best->shapes.colliders);
  s.gate = false;
  s.colliders = best->shapes.colliders;
  s.pose = best->pose;
  s.clearFrom = best->from;
  s.clearTo = best->to;
  s.tip = best->pose > prev;  // true: drag right
  s.family = best->shapes.family;
  s.id = s.family + std::to_string(index);
  s.halfDepth = 0;
  for (const Shape& sh : shapes) s.halfDepth = std::max(s.halfDepth, std::abs(sh.bounds().max.z));
  narrowest_ = std::min(narrowest_, best->to - best->from);
  recentFamilies_.push_back(s.family);
  if (recentFamilies_.size() > 2) recentFamilies_.erase(recentFamilies_.begin());
  recentPoses_.push_back(s.pose);
  if (recentPoses_.size() > 2) recentPoses_.erase(recentPoses_.begin());
  return true;
}

// A coin position the body passes through in every pose from lo to hi; spots deep in the body
// first, so that a hand a little off still collects it.
std::optional<Vec3> LevelMaker::coinSpot(float lo, float hi) {
  int a = poses_.index(std::clamp(lo, 0.0f, 1.0f)), b = poses_.index(std::clamp(hi, 0.0f, 1.0f));
  for (float r : {kCoinRadius * 0.5f, kCoinRadius * 0.8f}) {
    std::vector<Vec3> spots;
    for (float y = 0.3f; y <= 2.01f; y += 0.1f)
      for (float x = -1.4f; x <= 1.41f; x += 0.1f)
        if (poses_.coinTouches(r2(x), r2(y), r, a, b)) spots.push_back({r2(x), r2(y), 0});
    if (!spots.empty()) return spots[rng_.below(static_cast<int>(spots.size()))];
  }
  return std::nullopt;
}

std::vector<content::CoinRecord> LevelMaker::coinRow(float pose, int count) {
  std::vector<content::CoinRecord> coins;
  auto spot = coinSpot(pose - 0.015f, pose + 0.015f);
  if (!spot) return coins;
  for (int i = 0; i < count; ++i) {
    content::CoinRecord coin;
    coin.position = {spot->x, spot->y, 2.0f * static_cast<float>(i)};
    coins.push_back(coin);
  }
  return coins;
}

std::vector<std::string> LevelMaker::barrage() {
  std::vector<std::string> pool = {
      "漂亮！",   "太棒了！", "完美！",   "继续！",     "好身手！", "厉害！",     "无敌！",
      "真灵活！", "好样的！", "帅呆了！", "稳住！",     "加油！",   "妙极了！",   "干得好！",
      "超厉害！", "冲呀！",   "好柔韧！", "身轻如燕！", "酷！",     "了不起！",   "再来一个！",
      "天才！",   "绝了！",   "稳稳的！", "行云流水！", "真棒！",   "轻松拿下！", "秀！"};
  for (int i = static_cast<int>(pool.size()) - 1; i > 0; --i)
    std::swap(pool[i], pool[rng_.below(i + 1)]);
  pool.resize(7);
  return pool;
}

// The obstacles, one after another: gates and enemies at their depths, each with the pose it
// leaves the player in.
std::vector<Slot> LevelMaker::layout() {
  std::vector<bool> gateAt = kinds();
  std::vector<Slot> slots(p_.obstacles);
  float z = static_cast<float>(60 + rng_.below(8));
  float prev = 0.5f;  // the start stroke leaves the slider about the middle
  for (int i = 0; i < p_.obstacles; ++i) {
    Slot& s = slots[i];
    s.z = z;
    bool final = i + 1 == p_.obstacles;
    bool placed = false;
    if (!gateAt[i]) {
      for (float widen : {0.0f, 0.04f, 0.08f})
        if ((placed = placeEnemy(s, prev, i + 1, widen))) break;
      if (placed && final && p_.end == End::Enemy) {
        s.family[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s.family[0])));
        s.id = "final" + s.family;
      }
    }
    if (!placed) {
      if (!gateAt[i]) ++fallbacks_;
      placeGate(s, prev, final && p_.end == End::Gate);
    }
    (s.gate ? gates_ : enemies_)++;
    char step[96];
    std::snprintf(step, sizeof step, "  %-16s z=%4.0f pose %.3f clear [%.3f, %.3f]\n", s.id.c_str(),
                  s.z, s.pose, s.gate ? s.pose : s.clearFrom, s.gate ? s.pose : s.clearTo);
    details_ += step;
    prev = s.pose;
    z += std::round(p_.gap * rng_.range(0.92, 1.12));
    if (s.gate && !final && !gateAt[i + 1]) z = std::max(z, s.z + kGateShadowLead);
  }
  return slots;
}

// The money: coins riding on the obstacles themselves, rows of coins where the player holds
// a pose, money totals in some gaps and, for those endings, the winning total or the end point
// with a row before it.
Money LevelMaker::money(std::vector<Slot>& slots) {
  // Coins riding on the obstacles, just ahead of them, in the pose they ask for.
  for (Slot& s : slots) {
    if (!rng_.chance(s.gate ? 0.4 : 0.5)) continue;
    float slack = s.gate ? 0.012f : 0.015f;
    if (auto spot = coinSpot(s.pose - slack, s.pose + slack)) {
      content::CoinRecord coin;
      coin.position = {spot->x, spot->y, r2(-(s.halfDepth + 2.5f))};
      s.coins.push_back(coin);
    }
  }

  Money m;
  m.after.resize(slots.size());
  int rows = 0;
  auto item = [](const char* kind, std::string id, float z) {
    content::ItemRecord it;
    it.kind = kind;
    it.id = std::move(id);
    it.position = {0, 0, z};
    return it;
  };
  auto addRow = [&](std::vector<content::ItemRecord>& into, float at, float pose, int count) {
    std::vector<content::CoinRecord> row = coinRow(pose, count);
    if (row.empty()) return;
    into.push_back(item("Shadow", "coins" + std::to_string(++rows), at));
    into.back().coins = std::move(row);
  };
  addRow(m.opening, 30, 0.5f, 3);

  // Money totals in the middle of some gaps (never the one before the end).
  std::vector<int> sumAfter;
  int sums = p_.obstacles >= 9 ? 2 : 1;
  while (static_cast<int>(sumAfter.size()) < sums) {
    int i = 1 + rng_.below(std::max(1, p_.obstacles - 2));
    if (std::find(sumAfter.begin(), sumAfter.end(), i) == sumAfter.end()) sumAfter.push_back(i);
  }

  int sumCount = 0;
  for (size_t i = 0; i + 1 < slots.size(); ++i) {
    const Slot& s = slots[i];
    float gap = slots[i + 1].z - s.z;
    // A row of coins right behind the obstacle, where the player still holds its pose.
    if (rng_.chance(0.6)) addRow(m.after[i], s.z + 5, s.pose, 2 + rng_.below(2));
    // The long run-up a gate leaves before an enemy carries a row in the gate's pose.
    if (gap > 1.6f * p_.gap) addRow(m.after[i], std::round(s.z + gap * 0.35f), s.pose, 2);
    if (std::find(sumAfter.begin(), sumAfter.end(), static_cast<int>(i)) != sumAfter.end())
      m.after[i].push_back(
          item("MoneySum", "sum" + std::to_string(++sumCount), std::round(s.z + gap * 0.6f)));
  }

  const Slot& last = slots.back();
  std::vector<content::ItemRecord>& ending = m.after.back();
  if (p_.end == End::Money) {
    addRow(ending, last.z + 5, last.pose, 3);
    ending.push_back(item("MoneySum", "goal", last.z + std::round(p_.gap * 0.7f)));
    ending.back().fields = {{"uiManager", "Canvas"}};
  } else if (p_.end == End::EndPoint) {
    addRow(ending, last.z + 5, last.pose, 3);
    ending.push_back(item("LevelEndPoint", "end", last.z + std::round(p_.gap * 0.8f)));
    ending.back().fields = {{"sliderAnimation", "SliderAnimation"},
                            {"uiManager", "Canvas"},
                            {"barrageCtrl", "BarrageController"}};
  }
  return m;
}

// The level file's records: the obstacles as gates and enemies in track order, each followed
// by the money after it; then the summary line.
content::LevelFile LevelMaker::output(const std::vector<Slot>& slots, const Money& money) {
  content::LevelFile level;
  level.file = content::levelFileName(p_.level);
  level.clip = p_.clip;
  level.shadowZ = kShadowZ;
  const std::string clipName = game::moveAnimationStateName(p_.clip);
  level.items = money.opening;
  for (size_t i = 0; i < slots.size(); ++i) {
    const Slot& s = slots[i];
    bool final = i + 1 == slots.size();
    content::ItemRecord item;
    item.kind = s.gate ? "AlphaBaffle" : "Enemy";
    item.id = s.id;
    item.position = {0, 0, s.z};
    item.coins = s.coins;
    if (s.gate) {
      item.fields = {{"aniFloat", content::levelFileNumber(s.pose)}, {"moveAni", clipName}};
      if (final && p_.end == End::Gate) item.fields["isEndPoint"] = true;
    } else {
      if (final && p_.end == End::Enemy) {
        item.fields = {{"isEndPoint", true}};
      } else {
        // The cleared enemy sends the shadow ahead to preview the next one: short of where
        // the next enemy is when this one reaches the end trigger, with room to see the hint.
        float next = 0;
        for (size_t j = i + 1; j < slots.size() && next == 0; ++j)
          if (!slots[j].gate) next = slots[j].z - s.z + content::kEndTriggerZ;
        int d = next == 0 ? 40 : static_cast<int>(std::clamp(next - 18, 12.0f, 35.0f));
        item.fields = {{"moveDistance", d}};
      }
      item.colliders = s.colliders;
      for (content::ColliderRecord& c : item.colliders) c.tipDirection = s.tip;
    }
    level.items.push_back(std::move(item));
    level.items.insert(level.items.end(), money.after[i].begin(), money.after[i].end());
  }
  for (size_t i = 0; i < level.items.size(); ++i) level.items[i].index = static_cast<int>(i);
  level.barrage = barrage();

  int coins = 0, totals = 0;
  for (const content::ItemRecord& it : level.items) {
    coins += static_cast<int>(it.coins.size());
    if (it.kind == "MoneySum") ++totals;
  }
  char line[200];
  std::snprintf(line, sizeof line,
                "%s %s: %d gates, %d enemies, %d coins, %d money totals, ends with a %s, "
                "narrowest clear range %.3f%s",
                level.file.c_str(), clipName.c_str(), gates_, enemies_, coins, totals,
                endName(p_.end), narrowest_, fallbacks_ ? " (an enemy made a gate)" : "");
  summary_ = line;
  return level;
}

content::LevelFile LevelMaker::make() {
  std::vector<Slot> slots = layout();
  Money m = money(slots);
  return output(slots, m);
}

}  // namespace

int main(int argc, char** argv) {
  std::string outDir, clipsDir;
  int from = 4, to = 30;
  bool verbose = false;
  CLI::App app(
      "Lays out the level files from a seed per level and a difficulty curve, checks each with "
      "the level file reader and writes it as Level<N>.json.",
      "pt-levelgen");
  app.add_option("--out", outDir, "Folder the level files are written to")->required();
  app.add_option("--clips", clipsDir, "Folder of the figure's clips (anim1_1.json, anim2.json)")
      ->required();
  app.add_option("--from", from, "First level to make")->check(CLI::Range(4, 30));
  app.add_option("--to", to, "Last level to make")->check(CLI::Range(4, 30));
  app.add_flag("--verbose", verbose, "List every obstacle with the pose it asks for");
  CLI11_PARSE(app, argc, argv);

  engine::Engine e;
  if (!engine::loadFigureClips(e, clipsDir)) {
    std::cerr << "pt-levelgen: cannot read the clips in " << clipsDir << "\n";
    return 1;
  }
  // Each clip is sampled once, on the grid the bot plans on, for all the levels that use it.
  std::map<game::MoveAnimation, content::PoseTable> poses;
  for (int n = from; n <= to; ++n) {
    Plan plan = planFor(n);
    auto clip = engine::figureClip(e, game::moveAnimationStateName(plan.clip));
    if (!clip) return 1;
    auto table = poses.find(plan.clip);
    if (table == poses.end())
      table = poses.emplace(plan.clip, content::PoseTable(*clip, play::kPoseStep)).first;
    LevelMaker maker(plan, table->second);
    std::string text = content::writeLevelFile(maker.make());
    std::string err;
    if (!content::parseLevelFile(text, content::levelFileName(n), &err)) {
      std::cerr << "pt-levelgen: made a file the reader refuses: " << err << "\n";
      return 1;
    }
    std::string path = outDir + "/" + content::levelFileName(n);
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out) {
      std::cerr << "pt-levelgen: cannot write " << path << "\n";
      return 1;
    }
    std::cout << maker.summary() << "\n";
    if (verbose) std::cout << maker.details();
  }
  return 0;
}
