#include "content/level_file.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>

#include "content/level_loader.h"
#include "game/track/TrackBehaviours.h"
#include "platform/engine/physics.h"

namespace content {

namespace {

using game::FieldRule;
using game::FieldType;

// A refusal: the field path and the reason; the item is added by the caller.
struct Refusal {
  std::string field;
  std::string reason;
};

// Where a checked value sits inside its item: a list's element ("coins[2].") or the item
// itself, then a member holding the value's fields ("fields."). The text of the path is only
// made for a refusal.
struct Within {
  const char* list = nullptr;
  size_t index = 0;
  const char* part = "";

  std::string prefix() const {
    std::string out;
    if (list) out = std::string(list) + "[" + std::to_string(index) + "].";
    return out + part;
  }
  // The list's element itself: "coins[2]".
  std::string element() const { return std::string(list) + "[" + std::to_string(index) + "]"; }
};

// The scaffold objects a reference may name, and which behaviours each carries.
const std::map<std::string, std::set<std::string, std::less<>>, std::less<>>& scaffoldObjects() {
  static const std::map<std::string, std::set<std::string, std::less<>>, std::less<>> objects = {
      {"Canvas", {"Canvas", "UIManager"}},
      {"SliderAnimation", {"SliderAnimation", "Slider"}},
      {"BarrageController", {"BarrageController"}},
      {"GuidePanel", {"GuidePanel"}},
      {"EnemySparkle", {"EnemySparkle", "ParticleEffect"}},
      {"Character", {"Animator", "CharacterCollider"}},
      {"Shadow", {"Animator", "ShadowCollider"}},
  };
  return objects;
}

// What a reference may name in one file: the scaffold objects and the file's items, each item
// carrying its kind's behaviour. The ids are views of the file's item records, which outlive it.
class KnownObjects {
 public:
  explicit KnownObjects(size_t items) { items_.reserve(items); }

  bool knows(std::string_view name) const {
    return scaffoldObjects().count(name) > 0 || items_.count(name) > 0;
  }
  void add(std::string_view id, std::string_view kind) { items_.emplace(id, kind); }
  // Whether the object `name` carries the behaviour `type`; none when no object has that name.
  std::optional<bool> carries(std::string_view name, std::string_view type) const {
    const auto& scaffold = scaffoldObjects();
    if (auto it = scaffold.find(name); it != scaffold.end()) return it->second.count(type) > 0;
    if (auto it = items_.find(name); it != items_.end()) return it->second == type;
    return std::nullopt;
  }

 private:
  std::unordered_map<std::string_view, std::string_view> items_;
};

// Bounds of what a level may hold. A level plays for the length of its track, and its scene
// costs each physics step what its items and colliders cost: far past these a level could only
// be waited out, never played.
// Positions and distances in world units (the figure is about two units tall, the longest
// level under a thousand long).
constexpr float kMaxDistance = 10000;
// Sizes, radii and heights in world units.
constexpr float kMaxSize = 1000;
constexpr size_t kMaxItems = 1000;
constexpr size_t kMaxCoins = 100;      // per item
constexpr size_t kMaxColliders = 32;   // per enemy
constexpr size_t kMaxMessages = 100;   // barrage messages
constexpr size_t kMaxTextBytes = 256;  // a barrage message, an id, a text field

const std::string kDistanceRange = "from -10000 to 10000";
const std::string kSizeRange = "up to 1000";

// A number from -bound to bound, or none.
std::optional<float> number(const pt::Json& v, float bound) {
  float f;
  if (!game::fields_detail::expectFloat(v, f).empty() || !(std::fabs(f) <= bound))
    return std::nullopt;
  return f;
}

std::optional<engine::Vec3> vec3(const pt::Json& v, float bound) {
  if (!v.is_array() || v.size() != 3) return std::nullopt;
  auto x = number(v[0], bound), y = number(v[1], bound), z = number(v[2], bound);
  if (!x || !y || !z) return std::nullopt;
  return engine::Vec3{*x, *y, *z};
}

std::optional<engine::Vec3> position(const pt::Json& v) {
  return vec3(v, kMaxDistance);
}
const std::string kPositionExpected = "expected [x, y, z] of numbers " + kDistanceRange;

// A size of three positive numbers, or none.
std::optional<engine::Vec3> size3(const pt::Json& v) {
  auto s = vec3(v, kMaxSize);
  if (!s || !(s->x > 0 && s->y > 0 && s->z > 0)) return std::nullopt;
  return s;
}
const std::string kSizeExpected = "expected [x, y, z] of positive numbers " + kSizeRange;

// Whether `v` is the text `s` (a comparison with a literal would first make it a document).
bool isText(const pt::Json& v, std::string_view s) {
  return v.is_string() && v.get_ref<const std::string&>() == s;
}

// The members of an object by the position of their name in `names` (null: not there). A member
// of any other name is refused as unknown, the first one in the file's order.
template <size_t N>
std::optional<Refusal> members(pt::Json& obj, const std::array<std::string_view, N>& names,
                               const Within& within, std::array<pt::Json*, N>& out) {
  out.fill(nullptr);
  for (auto& [name, value] :
       static_cast<pt::Json::object_t::Container&>(obj.get_ref<pt::Json::object_t&>())) {
    size_t k = 0;
    while (k < N && names[k] != name) ++k;
    if (k == N) return Refusal{within.prefix() + pt::excerpt(name), "unknown member"};
    out[k] = &value;
  }
  return std::nullopt;
}

std::optional<Refusal> checkReference(const pt::Json& v, const FieldRule& f,
                                      const KnownObjects& known) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_string()) return Refusal{f.name, "expected the name of a scene object"};
  const std::string& name = v.get_ref<const std::string&>();
  std::optional<bool> carries = known.carries(name, f.valueType);
  if (!carries) return Refusal{f.name, "unknown object #ref=" + pt::excerpt(name)};
  if (f.type == FieldType::Component && !*carries)
    return Refusal{f.name, "object " + name + " has no " + f.valueType};
  return std::nullopt;
}

// Checks a value against the field's kind, as the field table's setter will take it.
std::optional<Refusal> checkValue(const FieldRule& f, const pt::Json& v,
                                  const KnownObjects& known) {
  namespace d = game::fields_detail;
  std::string err;
  switch (f.type) {
    case FieldType::Bool: {
      bool b;
      err = d::expectBool(v, b);
      break;
    }
    case FieldType::Int: {
      int32_t i;
      err = d::expectInt(v, i);
      break;
    }
    case FieldType::Float: {
      float x;
      err = d::expectFloat(v, x);
      break;
    }
    case FieldType::Text:
      if (!v.is_string())
        err = "expected a text";
      else if (v.get_ref<const std::string&>().size() > kMaxTextBytes)
        err = "longer than 256 bytes";
      break;
    case FieldType::Enum: {
      game::MoveAnimation m;
      err = d::expectMoveAnimation(v, m);
      break;
    }
    case FieldType::Object:
    case FieldType::Component:
      return checkReference(v, f, known);
    case FieldType::ObjectList:
      if (!v.is_array()) return Refusal{f.name, "expected an array of object references"};
      for (size_t i = 0; i < v.size(); ++i)
        if (auto r = checkReference(v[i], f, known))
          return Refusal{f.name + "[" + std::to_string(i) + "]", r->reason};
      return std::nullopt;
  }
  if (!err.empty()) return Refusal{f.name, err};
  return std::nullopt;
}

// Checks a value of the field's kind against the field's bound in the level `clip`.
std::optional<Refusal> checkBound(const FieldRule& f, const pt::Json& v, game::MoveAnimation clip) {
  switch (f.bound) {
    case game::FieldBound::None:
      break;
    case game::FieldBound::Pose: {
      auto t = number(v, 1);
      if (!t || *t < 0) return Refusal{f.name, "expected a pose from 0 to 1"};
      break;
    }
    case game::FieldBound::Distance:
      if (!number(v, kMaxDistance)) return Refusal{f.name, "expected a distance " + kDistanceRange};
      break;
    case game::FieldBound::LevelClip: {
      game::MoveAnimation m;
      if (game::fields_detail::expectMoveAnimation(v, m).empty() && m != clip)
        return Refusal{f.name, "differs from the level's clip"};
      break;
    }
  }
  return std::nullopt;
}

// Checks an item's (or a coin's) designer fields against the behaviour's field table: first
// that the item plays the level's clip, then each value's kind, the required fields, and last
// each value's bound.
std::optional<Refusal> checkFields(const game::BehaviourType& type, const pt::Json& fields,
                                   const KnownObjects& known, game::MoveAnimation clip,
                                   const Within& within) {
  const game::FieldTable& table = type.fields();
  const std::vector<FieldRule>& rules = table.fields();
  const auto& list = static_cast<const pt::Json::object_t::Container&>(
      fields.get_ref<const pt::Json::object_t&>());
  if (list.empty()) {
    // Nothing to check but the required fields.
    for (const FieldRule& f : rules)
      if (f.presence == game::FieldPresence::Required)
        return Refusal{within.prefix() + f.name, "missing"};
    return std::nullopt;
  }
  // The value of each table entry, by the entry's position (null: not set).
  constexpr size_t kInline = 32;
  const pt::Json* inlineValues[kInline] = {};
  std::vector<const pt::Json*> moreValues;
  const pt::Json** values = inlineValues;
  if (rules.size() > kInline) {
    moreValues.assign(rules.size(), nullptr);
    values = moreValues.data();
  }
  for (const auto& [name, value] : list)
    if (const FieldRule* f = table.find(name)) values[f - rules.data()] = &value;

  auto bounds = [&](bool levelClip) -> std::optional<Refusal> {
    for (size_t k = 0; k < rules.size(); ++k)
      if ((rules[k].bound == game::FieldBound::LevelClip) == levelClip && values[k])
        if (auto r = checkBound(rules[k], *values[k], clip)) {
          r->field = within.prefix() + r->field;
          return r;
        }
    return std::nullopt;
  };
  if (auto r = bounds(true)) return r;
  for (const auto& [name, value] : list) {
    const FieldRule* f = table.find(name);
    if (!f)
      return Refusal{within.prefix() + pt::excerpt(name),
                     std::string(type.name) + " has no such field"};
    if (f->presence == game::FieldPresence::SetByLoader)
      return Refusal{within.prefix() + name, "set by the loader from the item's own parts"};
    if (auto r = checkValue(*f, value, known)) {
      r->field = within.prefix() + r->field;
      return r;
    }
  }
  for (size_t k = 0; k < rules.size(); ++k)
    if (rules[k].presence == game::FieldPresence::Required && !values[k])
      return Refusal{within.prefix() + rules[k].name, "missing"};
  return bounds(false);
}

constexpr std::array<std::string_view, 7> kColliderMembers = {
    "shape", "center", "size", "radius", "height", "axis", "tipDirection"};
enum ColliderMember { kShape, kCenter, kColliderSize, kRadius, kHeight, kAxis, kTipDirection };

std::optional<Refusal> parseCollider(pt::Json& c, const Within& within, const KnownObjects& known,
                                     ColliderRecord& out) {
  if (!c.is_object()) return Refusal{within.element(), "expected an object"};
  std::array<pt::Json*, kColliderMembers.size()> m;
  if (auto r = members(c, kColliderMembers, within, m)) return r;
  if (!m[kShape]) return Refusal{within.prefix() + "shape", "missing"};
  const pt::Json& shape = *m[kShape];
  if (isText(shape, "box"))
    out.shape = ColliderRecord::Shape::Box;
  else if (isText(shape, "sphere"))
    out.shape = ColliderRecord::Shape::Sphere;
  else if (isText(shape, "capsule"))
    out.shape = ColliderRecord::Shape::Capsule;
  else
    return Refusal{within.prefix() + "shape", "expected \"box\", \"sphere\" or \"capsule\""};
  if (m[kCenter]) {
    auto v = position(*m[kCenter]);
    if (!v) return Refusal{within.prefix() + "center", kPositionExpected};
    out.center = *v;
  }
  auto positive = [&](ColliderMember k, float& dst) -> std::optional<Refusal> {
    const std::string key(kColliderMembers[k]);
    if (!m[k]) return Refusal{within.prefix() + key, "missing"};
    auto n = number(*m[k], kMaxSize);
    if (!n || !(*n > 0))
      return Refusal{within.prefix() + key, "expected a positive number " + kSizeRange};
    dst = *n;
    return std::nullopt;
  };
  switch (out.shape) {
    case ColliderRecord::Shape::Box: {
      if (!m[kColliderSize]) return Refusal{within.prefix() + "size", "missing"};
      auto v = size3(*m[kColliderSize]);
      if (!v) return Refusal{within.prefix() + "size", kSizeExpected};
      out.size = *v;
      break;
    }
    case ColliderRecord::Shape::Sphere:
      if (auto r = positive(kRadius, out.radius)) return r;
      break;
    case ColliderRecord::Shape::Capsule: {
      if (auto r = positive(kRadius, out.radius)) return r;
      if (auto r = positive(kHeight, out.height)) return r;
      if (m[kAxis]) {
        const pt::Json& a = *m[kAxis];
        if (isText(a, "x"))
          out.axis = 0;
        else if (isText(a, "y"))
          out.axis = 1;
        else if (isText(a, "z"))
          out.axis = 2;
        else
          return Refusal{within.prefix() + "axis", "expected \"x\", \"y\" or \"z\""};
      }
      break;
    }
  }
  if (out.shape != ColliderRecord::Shape::Box && m[kColliderSize])
    return Refusal{within.prefix() + "size", "only boxes have a size"};
  if (m[kTipDirection]) {
    static const FieldRule* const tip =
        game::findTrackBehaviourType("EnemyTips")->fields().find("tipDirection");
    if (auto r = checkValue(*tip, *m[kTipDirection], known))
      return Refusal{within.prefix() + r->field, r->reason};
    out.tipDirection = std::move(*m[kTipDirection]);
  }
  return std::nullopt;
}

constexpr std::array<std::string_view, 7> kItemMembers = {"kind",   "id",    "position", "size",
                                                          "fields", "coins", "colliders"};
enum ItemMember { kKind, kId, kPosition, kItemSize, kFields, kCoins, kColliders };
constexpr std::array<std::string_view, 2> kCoinMembers = {"position", "fields"};
enum CoinMember { kCoinPosition, kCoinFields };

// An item whose kind and id the first pass has read: its members and its behaviour.
struct ItemDraft {
  std::array<pt::Json*, kItemMembers.size()> members;
  const game::BehaviourType* type = nullptr;
  const std::string* unknown = nullptr;  // the first member of no known name
};

std::optional<Refusal> parseItem(const ItemDraft& draft, const KnownObjects& known,
                                 game::MoveAnimation clip, ItemRecord& item) {
  const auto& m = draft.members;
  const game::LevelItemKind& kind = *draft.type->fields().itemKind();
  if (m[kFields]) item.fields = std::move(*m[kFields]);
  if (!item.fields.is_object()) return Refusal{"fields", "expected an object"};
  if (!m[kPosition]) return Refusal{"position", "missing"};
  auto pos = position(*m[kPosition]);
  if (!pos) return Refusal{"position", kPositionExpected};
  item.position = *pos;

  if (m[kItemSize]) {
    if (!kind.triggerBox) return Refusal{"size", item.kind + " has no size"};
    auto s = size3(*m[kItemSize]);
    if (!s) return Refusal{"size", kSizeExpected};
    item.size = s;
  }

  if (auto r = checkFields(*draft.type, item.fields, known, clip, {nullptr, 0, "fields."}))
    return r;

  if (m[kCoins]) {
    if (!kind.moving) return Refusal{"coins", "coins ride on moving items only"};
    pt::Json& coins = *m[kCoins];
    if (!coins.is_array()) return Refusal{"coins", "expected an array"};
    if (coins.size() > kMaxCoins) return Refusal{"coins", "more than 100 coins on one item"};
    static const game::BehaviourType& money = *game::findTrackBehaviourType("Money");
    item.coins.reserve(coins.size());
    for (size_t i = 0; i < coins.size(); ++i) {
      const Within within{"coins", i, ""};
      pt::Json& c = coins[i];
      if (!c.is_object()) return Refusal{within.element(), "expected an object"};
      std::array<pt::Json*, kCoinMembers.size()> cm;
      if (auto r = members(c, kCoinMembers, within, cm)) return r;
      CoinRecord coin;
      if (!cm[kCoinPosition]) return Refusal{within.prefix() + "position", "missing"};
      auto p = position(*cm[kCoinPosition]);
      if (!p) return Refusal{within.prefix() + "position", kPositionExpected};
      coin.position = *p;
      if (cm[kCoinFields]) coin.fields = std::move(*cm[kCoinFields]);
      if (!coin.fields.is_object())
        return Refusal{within.prefix() + "fields.fields", "expected an object"};
      if (auto r = checkFields(money, coin.fields, known, clip, {"coins", i, "fields."})) return r;
      item.coins.push_back(std::move(coin));
    }
  }

  if (kind.listsColliders) {
    if (!m[kColliders]) return Refusal{"colliders", "missing"};
    pt::Json& cs = *m[kColliders];
    if (!cs.is_array() || cs.empty()) return Refusal{"colliders", "expected a non-empty array"};
    if (cs.size() > kMaxColliders)
      return Refusal{"colliders", "more than 32 colliders on one enemy"};
    item.colliders.reserve(cs.size());
    for (size_t i = 0; i < cs.size(); ++i) {
      ColliderRecord c;
      if (auto r = parseCollider(cs[i], {"colliders", i, ""}, known, c)) return r;
      item.colliders.push_back(std::move(c));
    }
  } else if (m[kColliders]) {
    return Refusal{"colliders", "only enemies list their colliders"};
  }
  return std::nullopt;
}

// ---------------------------------------------------------------- playing to the end

// Where the character's body can be, whatever its pose: the figure (about two units tall)
// stands on its place, the scaffold's character position, and no pose of a clip reaches
// further than this box around it. An item outside it can never touch the character.
constexpr engine::Aabb kFigureReach{{-2.0f, -1.0f, -2.0f}, {2.0f, 3.0f, 2.0f}};

// The end trigger behind the character, as the loader places it.
constexpr engine::Aabb kEndTrigger{
    {-kEndTriggerWidth / 2, 0.0f, kEndTriggerZ - kEndTriggerDepth / 2},
    {kEndTriggerWidth / 2, kEndTriggerHeight, kEndTriggerZ + kEndTriggerDepth / 2}};

// Whether a box that scrolls along -z from `moving` ever overlaps the still box `target`:
// it crosses the target's lane across and in height, and is not wholly behind it already.
bool reaches(const engine::Aabb& moving, const engine::Aabb& target) {
  return moving.min.x <= target.max.x && target.min.x <= moving.max.x &&
         moving.min.y <= target.max.y && target.min.y <= moving.max.y &&
         moving.max.z >= target.min.z;
}

// The item's trigger box in the world at the level's start (box kinds).
engine::Aabb triggerBounds(const ItemRecord& item) {
  engine::Vec3 size = item.size.value_or(defaultTriggerSize(item.kind));
  return {item.position - engine::Vec3{size.x / 2, 0, size.z / 2},
          item.position + engine::Vec3{size.x / 2, size.y, size.z / 2}};
}

// An enemy collider's box in the world at the level's start.
engine::Aabb colliderBounds(const ItemRecord& item, const ColliderRecord& c) {
  const engine::Vec3 at = item.position + c.center;
  switch (c.shape) {
    case ColliderRecord::Shape::Box:
      return {at - c.size / 2, at + c.size / 2};
    case ColliderRecord::Shape::Sphere:
      return engine::Shape::sphere(at, c.radius).bounds();
    case ColliderRecord::Shape::Capsule:
      break;
  }
  return engine::CapsuleCollider::place(at, c.radius, c.height,
                                        static_cast<engine::CapsuleCollider::Axis>(c.axis), {})
      .bounds();
}

bool flag(const pt::Json& fields, const char* name) {
  auto it = fields.find(name);
  return it != fields.end() && it->is_boolean() && it->get<bool>();
}

// What the item must reach to end the level, if it ends it.
const engine::Aabb* endTargetOf(const ItemRecord& item, bool* atCharacter) {
  *atCharacter = false;
  if (item.kind == "LevelEndPoint") return &kEndTrigger;
  if (item.kind == "Enemy" && flag(item.fields, "isEndPoint")) return &kEndTrigger;
  *atCharacter = true;
  if (item.kind == "AlphaBaffle" && flag(item.fields, "isEndPoint")) return &kFigureReach;
  if (item.kind == "MoneySum") {
    auto it = item.fields.find("uiManager");
    if (it != item.fields.end() && !it->is_null()) return &kFigureReach;
  }
  return nullptr;
}

bool endReached(const ItemRecord& item, const engine::Aabb& target) {
  if (item.kind != "Enemy") return reaches(triggerBounds(item), target);
  return std::any_of(item.colliders.begin(), item.colliders.end(), [&](const ColliderRecord& c) {
    return reaches(colliderBounds(item, c), target);
  });
}

// A level ends when the first of its ending items meets what ends it: a LevelEndPoint or a
// final enemy (isEndPoint) the end trigger, a final gate or a money total holding the
// outcome controller (uiManager) the character. A level none of whose items can ever do so
// would play for ever: refused, naming its first ending item, or "items" when it has none.
std::optional<std::string> checkCanEnd(const LevelFile& lf) {
  if (!levelEndings(lf).empty()) return std::nullopt;
  for (const ItemRecord& item : lf.items) {
    bool atCharacter;
    if (!endTargetOf(item, &atCharacter)) continue;
    return "item " + std::to_string(item.index) + " (" + pt::excerpt(item.id) + "): position: " +
           (atCharacter ? "never reaches the character"
                        : "never reaches the end trigger behind the character") +
           ", and no other item ends the level";
  }
  return std::string(
      "items: no item ends the level (a LevelEndPoint, a final gate or enemy, or a MoneySum "
      "with uiManager)");
}

// ---------------------------------------------------------------- a frame's cost

// Every physics step tests each collider against those it overlaps along the track's depth,
// so a frame costs what the level's colliders and their crowds cost: a level may hold this many
// colliders (item triggers, coins and enemy colliders together), and at most this many of
// them may overlap one depth of the track, among the items that scroll and among those that
// stand still. (The shipped levels hold at most 74, and at most a handful side by side.)
constexpr size_t kMaxLevelColliders = 1000;
constexpr size_t kMaxSideBySide = 64;

engine::Aabb coinBounds(const ItemRecord& item, const CoinRecord& coin) {
  return engine::Shape::sphere(item.position + coin.position, kCoinRadius).bounds();
}

// One collider's depth along the track at the level's start, and where the file holds it.
struct Span {
  float near, far;
  const ItemRecord* item;
  std::string (*part)(size_t);
  size_t index;
};

std::optional<std::string> checkFrameCost(const LevelFile& lf) {
  std::vector<Span> moving, still;
  for (const ItemRecord& item : lf.items) {
    const game::LevelItemKind& kind = *game::findTrackBehaviourType(item.kind)->fields().itemKind();
    std::vector<Span>& spans = kind.moving ? moving : still;
    if (kind.triggerBox) {
      engine::Aabb b = triggerBounds(item);
      spans.push_back({b.min.z, b.max.z, &item, [](size_t) { return std::string("position"); }, 0});
    }
    for (size_t i = 0; i < item.colliders.size(); ++i) {
      engine::Aabb b = colliderBounds(item, item.colliders[i]);
      spans.push_back({b.min.z, b.max.z, &item,
                       [](size_t k) { return "colliders[" + std::to_string(k) + "]"; }, i});
    }
    for (size_t i = 0; i < item.coins.size(); ++i) {
      engine::Aabb b = coinBounds(item, item.coins[i]);
      spans.push_back({b.min.z, b.max.z, &item,
                       [](size_t k) { return "coins[" + std::to_string(k) + "]"; }, i});
    }
    if (moving.size() + still.size() > kMaxLevelColliders)
      return "items: more than " + std::to_string(kMaxLevelColliders) +
             " colliders (item triggers, coins and enemy colliders together)";
  }
  for (std::vector<Span>* spans : {&moving, &still}) {
    // Sweep the depths: a collider joins at its near side and leaves past its far side; one
    // that starts where another ends still overlaps it.
    std::vector<const Span*> order;
    for (const Span& s : *spans) order.push_back(&s);
    std::stable_sort(order.begin(), order.end(),
                     [](const Span* a, const Span* b) { return a->near < b->near; });
    std::vector<float> ends;  // a min-heap of the far sides of the colliders overlapping
    for (const Span* s : order) {
      while (!ends.empty() && ends.front() < s->near) {
        std::pop_heap(ends.begin(), ends.end(), std::greater<>());
        ends.pop_back();
      }
      ends.push_back(s->far);
      std::push_heap(ends.begin(), ends.end(), std::greater<>());
      if (ends.size() > kMaxSideBySide)
        return "item " + std::to_string(s->item->index) + " (" + pt::excerpt(s->item->id) +
               "): " + s->part(s->index) + ": more than " + std::to_string(kMaxSideBySide) +
               " colliders side by side at one depth of the track (z = " +
               pt::Json(levelFileNumber(s->near)).dump() + ")";
    }
  }
  return std::nullopt;
}

}  // namespace

const std::vector<std::string>& levelItemKinds() {
  static const std::vector<std::string> kinds = [] {
    std::vector<std::string> out;
    for (const game::BehaviourType& t : game::trackBehaviourTypes())
      if (t.fields().itemKind()) out.push_back(t.name);
    return out;
  }();
  return kinds;
}

const std::vector<std::string>& scaffoldObjectNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (auto& [name, types] : scaffoldObjects()) out.push_back(name);
    return out;
  }();
  return names;
}

std::optional<LevelFile> parseLevelFile(const std::string& text, const std::string& fileName,
                                        std::string* error) {
  auto refuse = [&](const std::string& what) -> std::optional<LevelFile> {
    if (error) *error = fileName + ": " + what;
    return std::nullopt;
  };
  std::string why;
  std::optional<pt::Json> parsed = pt::parseJson(text, &why);
  if (!parsed) return refuse("not valid JSON at " + why);
  // The document is the reader's own: the records take its values over instead of copying them.
  pt::Json& doc = *parsed;
  if (!doc.is_object()) return refuse("top level: expected an object");
  static constexpr std::array<std::string_view, 4> kFileMembers = {"clip", "shadow", "barrage",
                                                                   "items"};
  enum { kClip, kShadow, kBarrage, kItems };
  std::array<pt::Json*, kFileMembers.size()> m;
  if (auto r = members(doc, kFileMembers, {}, m)) return refuse(r->field + ": " + r->reason);

  LevelFile lf;
  lf.file = fileName;
  if (!m[kClip]) return refuse("clip: missing");
  if (!m[kClip]->is_string() ||
      !game::fields_detail::expectMoveAnimation(*m[kClip], lf.clip).empty())
    return refuse("clip: expected \"anim1_1\" or \"anim2\"");
  if (m[kShadow]) {
    auto z = number(*m[kShadow], kMaxDistance);
    if (!z) return refuse("shadow: expected a number " + kDistanceRange);
    lf.shadowZ = *z;
  }
  if (!m[kBarrage]) return refuse("barrage: missing");
  pt::Json& barrage = *m[kBarrage];
  if (!barrage.is_array() || barrage.size() < 7)
    return refuse("barrage: expected at least 7 messages");
  if (barrage.size() > kMaxMessages) return refuse("barrage: more than 100 messages");
  lf.barrage.reserve(barrage.size());
  for (size_t i = 0; i < barrage.size(); ++i) {
    if (!barrage[i].is_string())
      return refuse("barrage[" + std::to_string(i) + "]: expected a text");
    auto& message = barrage[i].get_ref<std::string&>();
    if (message.size() > kMaxTextBytes)
      return refuse("barrage[" + std::to_string(i) + "]: longer than 256 bytes");
    lf.barrage.push_back(std::move(message));
  }
  if (!m[kItems]) return refuse("items: missing");
  pt::Json& items = *m[kItems];
  if (!items.is_array()) return refuse("items: expected an array");
  if (items.size() > kMaxItems) return refuse("items: more than 1000 items");

  // First pass: kinds and ids, so references may name any item of the file.
  KnownObjects known(items.size());
  std::vector<ItemRecord> itemDefs(items.size());
  std::vector<ItemDraft> drafts(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    ItemRecord& s = itemDefs[i];
    ItemDraft& d = drafts[i];
    s.index = static_cast<int>(i);
    auto where = [i] { return "item " + std::to_string(i); };
    pt::Json& it = items[i];
    if (!it.is_object()) return refuse(where() + ": expected an object");
    // An unknown member is refused in the second pass, once every item's kind and id is known.
    d.members.fill(nullptr);
    for (auto& [name, value] :
         static_cast<pt::Json::object_t::Container&>(it.get_ref<pt::Json::object_t&>())) {
      auto k = std::find(kItemMembers.begin(), kItemMembers.end(), name);
      if (k != kItemMembers.end())
        d.members[k - kItemMembers.begin()] = &value;
      else if (!d.unknown)
        d.unknown = &name;
    }
    pt::Json* kind = d.members[kKind];
    if (!kind) return refuse(where() + ": kind: missing");
    if (!kind->is_string()) return refuse(where() + ": kind: expected a text");
    s.kind = std::move(kind->get_ref<std::string&>());
    d.type = game::findTrackBehaviourType(s.kind);
    if (!d.type || !d.type->fields().itemKind())
      return refuse(where() + ": kind: unknown kind #kind=" + pt::excerpt(s.kind));
    if (pt::Json* id = d.members[kId]) {
      if (!id->is_string() || id->get_ref<const std::string&>().empty())
        return refuse(where() + ": id: expected a non-empty text");
      s.id = std::move(id->get_ref<std::string&>());
      if (s.id.size() > kMaxTextBytes) return refuse(where() + ": id: longer than 256 bytes");
    } else {
      s.id = s.kind + std::to_string(i);
    }
    if (known.knows(s.id)) return refuse(where() + " (" + pt::excerpt(s.id) + "): id: used twice");
    known.add(s.id, s.kind);
  }
  for (size_t i = 0; i < items.size(); ++i) {
    std::optional<Refusal> r;
    if (drafts[i].unknown)
      r = Refusal{pt::excerpt(*drafts[i].unknown), "unknown member"};
    else
      r = parseItem(drafts[i], known, lf.clip, itemDefs[i]);
    if (r)
      return refuse("item " + std::to_string(i) + " (" + pt::excerpt(itemDefs[i].id) +
                    "): " + r->field + ": " + r->reason);
  }
  lf.items = std::move(itemDefs);
  if (auto never = checkCanEnd(lf)) return refuse(*never);
  if (auto costly = checkFrameCost(lf)) return refuse(*costly);
  return lf;
}

std::optional<LevelFile> loadLevelFile(const std::string& path, std::string* error) {
  // A refusal names the file by its whole path, so a player with another assets folder sees
  // which file it is; the level itself keeps the short name for its later lines.
  std::string name = std::filesystem::path(path).filename().string();
  std::optional<std::string> text = pt::readTextFile(path, error);
  if (!text) return std::nullopt;
  auto level = parseLevelFile(*text, name, error);
  if (!level && error && error->rfind(name, 0) == 0) error->replace(0, name.size(), path);
  return level;
}

pt::Json levelFileNumber(float v) {
  if (v == std::floor(v) && std::fabs(v) < 1e6f) return static_cast<int>(v);
  char text[32];
  auto end = std::to_chars(text, text + sizeof text - 1, v).ptr;  // shortest that reads back
  *end = 0;
  return std::strtod(text, nullptr);
}

namespace {

pt::Json numberJson(float v) {
  return levelFileNumber(v);
}

pt::Json vec3Json(engine::Vec3 v) {
  return pt::Json::array({numberJson(v.x), numberJson(v.y), numberJson(v.z)});
}

pt::Json colliderJson(const ColliderRecord& c) {
  pt::Json j = pt::Json::object();
  switch (c.shape) {
    case ColliderRecord::Shape::Box:
      j["shape"] = "box";
      j["center"] = vec3Json(c.center);
      j["size"] = vec3Json(c.size);
      break;
    case ColliderRecord::Shape::Sphere:
      j["shape"] = "sphere";
      j["center"] = vec3Json(c.center);
      j["radius"] = numberJson(c.radius);
      break;
    case ColliderRecord::Shape::Capsule:
      j["shape"] = "capsule";
      j["center"] = vec3Json(c.center);
      j["radius"] = numberJson(c.radius);
      j["height"] = numberJson(c.height);
      if (c.axis != 1) j["axis"] = c.axis == 0 ? "x" : "z";
      break;
  }
  if (c.tipDirection) j["tipDirection"] = *c.tipDirection;
  return j;
}

// Compact JSON with a space after each comma and colon.
std::string inlineJson(const pt::Json& j) {
  if (j.is_object()) {
    std::string out = "{";
    bool first = true;
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (!first) out += ", ";
      first = false;
      out += pt::Json(it.key()).dump() + ": " + inlineJson(it.value());
    }
    return out + "}";
  }
  if (j.is_array()) {
    std::string out = "[";
    for (size_t i = 0; i < j.size(); ++i) out += (i ? ", " : "") + inlineJson(j[i]);
    return out + "]";
  }
  return j.dump();
}

// The item's own members on one line, without the closing brace.
std::string itemHead(const ItemRecord& item) {
  pt::Json head = pt::Json::object();
  head["kind"] = item.kind;
  head["id"] = item.id;
  head["position"] = vec3Json(item.position);
  if (item.size) head["size"] = vec3Json(*item.size);
  if (!item.fields.empty()) head["fields"] = item.fields;
  std::string text = inlineJson(head);
  text.pop_back();
  return text;
}

// `,\n     "<key>": [` then each element on a line of its own.
std::string itemList(const char* key, const std::vector<pt::Json>& list) {
  std::string text = ",\n     \"" + std::string(key) + "\": [";
  for (size_t k = 0; k < list.size(); ++k)
    text += (k ? ",\n       " : "\n       ") + inlineJson(list[k]);
  return text + "]";
}

}  // namespace

std::string writeLevelFile(const LevelFile& level) {
  std::string out = "{\n";
  out += "  \"clip\": " + pt::Json(game::moveAnimationStateName(level.clip)).dump() + ",\n";
  out += "  \"shadow\": " + numberJson(level.shadowZ).dump() + ",\n";
  out += "  \"barrage\": " + inlineJson(pt::Json(level.barrage)) + ",\n";
  out += "  \"items\": [\n";
  for (size_t i = 0; i < level.items.size(); ++i) {
    const ItemRecord& item = level.items[i];
    std::string text = itemHead(item);
    if (!item.coins.empty()) {
      std::vector<pt::Json> coins;
      for (const CoinRecord& c : item.coins) {
        pt::Json j = {{"position", vec3Json(c.position)}};
        if (!c.fields.empty()) j["fields"] = c.fields;
        coins.push_back(std::move(j));
      }
      text += itemList("coins", coins);
    }
    if (!item.colliders.empty()) {
      std::vector<pt::Json> colliders;
      for (const ColliderRecord& c : item.colliders) colliders.push_back(colliderJson(c));
      text += itemList("colliders", colliders);
    }
    out += "    " + text + "}" + (i + 1 < level.items.size() ? ",\n" : "\n");
  }
  out += "  ]\n}\n";
  return out;
}

std::vector<LevelEnding> levelEndings(const LevelFile& lf) {
  std::vector<LevelEnding> out;
  for (const ItemRecord& item : lf.items) {
    bool atCharacter;
    const engine::Aabb* target = endTargetOf(item, &atCharacter);
    if (target && endReached(item, *target))
      out.push_back({&item, atCharacter, atCharacter ? triggerBounds(item) : engine::Aabb{}});
  }
  return out;
}

engine::Vec3 defaultTriggerSize(const std::string& kind) {
  if (kind == "CheckPoint") return {12, 6, 0.2f};
  return {6, 3, 0.4f};
}

std::string levelFileName(int level) {
  return "Level" + std::to_string(level) + ".json";
}

std::vector<int> findLevelFiles(const std::string& dir) {
  std::vector<int> out;
  std::error_code ec;
  for (int n = 1; n <= 30; ++n)
    if (std::filesystem::is_regular_file(std::filesystem::path(dir) / levelFileName(n), ec))
      out.push_back(n);
  return out;
}

}  // namespace content
