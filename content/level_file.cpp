#include "content/level_file.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "game/track/TrackBehaviours.h"

namespace content {

namespace {

using game::FieldSpec;
using game::FieldType;

// A refusal: the field path and the reason; the item is added by the caller.
struct Refusal {
  std::string field;
  std::string reason;
};

// What a reference may name, and which behaviours that object carries.
using KnownObjects = std::map<std::string, std::set<std::string>>;

KnownObjects scaffoldObjects() {
  return {
      {"Canvas", {"Canvas", "UIManager"}},
      {"SliderAnimation", {"SliderAnimation", "Slider"}},
      {"BarrageController", {"BarrageController"}},
      {"GuidePanel", {"GuidePanel"}},
      {"EnemySparkle", {"EnemySparkle", "ParticleEffect"}},
      {"Character", {"Animator", "CharacterCollider"}},
      {"Shadow", {"Animator", "ShadowCollider"}},
  };
}

// The kind rules of an item kind, from its behaviour's field table; every kind the reader
// accepts has them.
const game::LevelItemKind& itemKind(const std::string& kind) {
  return *game::findTrackBehaviourType(kind)->fields().itemKind();
}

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

std::optional<Refusal> checkReference(const pt::Json& v, const FieldSpec& f,
                                      const KnownObjects& known) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_string()) return Refusal{f.name, "expected the name of a scene object"};
  auto it = known.find(v.get<std::string>());
  if (it == known.end())
    return Refusal{f.name, "unknown object #ref=" + pt::excerpt(v.get<std::string>())};
  if (f.type == FieldType::Component && !it->second.count(f.valueType))
    return Refusal{f.name, "object " + it->first + " has no " + f.valueType};
  return std::nullopt;
}

// Checks a value against the field's kind, as the field table's setter will take it.
std::optional<Refusal> checkValue(const FieldSpec& f, const pt::Json& v,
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
    case FieldType::Text: {
      std::string s;
      err = d::expectText(v, s);
      if (err.empty() && s.size() > kMaxTextBytes) err = "longer than 256 bytes";
      break;
    }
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
std::optional<Refusal> checkBound(const FieldSpec& f, const pt::Json& v, game::MoveAnimation clip) {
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
std::optional<Refusal> checkFields(const std::string& behaviour, const pt::Json& fields,
                                   const KnownObjects& known, game::MoveAnimation clip,
                                   const std::string& prefix) {
  if (!fields.is_object()) return Refusal{prefix + "fields", "expected an object"};
  const game::BehaviourType* type = game::findTrackBehaviourType(behaviour);
  if (!type) return Refusal{prefix + "kind", "unknown behaviour #name=" + behaviour};
  const game::FieldTable& table = type->fields();
  auto bounds = [&](bool levelClip) -> std::optional<Refusal> {
    for (const FieldSpec& f : table.fields())
      if ((f.bound == game::FieldBound::LevelClip) == levelClip && fields.contains(f.name))
        if (auto r = checkBound(f, fields[f.name], clip)) {
          r->field = prefix + r->field;
          return r;
        }
    return std::nullopt;
  };
  if (auto r = bounds(true)) return r;
  for (auto it = fields.begin(); it != fields.end(); ++it) {
    const FieldSpec* f = table.find(it.key());
    if (!f) return Refusal{prefix + pt::excerpt(it.key()), behaviour + " has no such field"};
    if (f->presence == game::FieldPresence::SetByLoader)
      return Refusal{prefix + it.key(), "set by the loader from the item's own parts"};
    if (auto r = checkValue(*f, it.value(), known)) {
      r->field = prefix + r->field;
      return r;
    }
  }
  for (const FieldSpec& f : table.fields())
    if (f.presence == game::FieldPresence::Required && !fields.contains(f.name))
      return Refusal{prefix + f.name, "missing"};
  return bounds(false);
}

std::optional<Refusal> onlyKeys(const pt::Json& obj, std::initializer_list<const char*> allowed,
                                const std::string& prefix) {
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (std::none_of(allowed.begin(), allowed.end(), [&](const char* a) { return it.key() == a; }))
      return Refusal{prefix + pt::excerpt(it.key()), "unknown member"};
  return std::nullopt;
}

std::optional<Refusal> parseCollider(const pt::Json& c, const std::string& prefix,
                                     ColliderSpec& out) {
  if (!c.is_object()) return Refusal{prefix.substr(0, prefix.size() - 1), "expected an object"};
  if (auto r = onlyKeys(c, {"shape", "center", "size", "radius", "height", "axis", "tipDirection"},
                        prefix))
    return r;
  if (!c.contains("shape")) return Refusal{prefix + "shape", "missing"};
  const pt::Json& shape = c["shape"];
  if (shape == "box")
    out.shape = ColliderSpec::Shape::Box;
  else if (shape == "sphere")
    out.shape = ColliderSpec::Shape::Sphere;
  else if (shape == "capsule")
    out.shape = ColliderSpec::Shape::Capsule;
  else
    return Refusal{prefix + "shape", "expected \"box\", \"sphere\" or \"capsule\""};
  if (c.contains("center")) {
    auto v = position(c["center"]);
    if (!v) return Refusal{prefix + "center", kPositionExpected};
    out.center = *v;
  }
  auto positive = [&](const char* key, float& dst) -> std::optional<Refusal> {
    if (!c.contains(key)) return Refusal{prefix + key, "missing"};
    auto n = number(c[key], kMaxSize);
    if (!n || !(*n > 0)) return Refusal{prefix + key, "expected a positive number " + kSizeRange};
    dst = *n;
    return std::nullopt;
  };
  switch (out.shape) {
    case ColliderSpec::Shape::Box: {
      if (!c.contains("size")) return Refusal{prefix + "size", "missing"};
      auto v = size3(c["size"]);
      if (!v) return Refusal{prefix + "size", kSizeExpected};
      out.size = *v;
      break;
    }
    case ColliderSpec::Shape::Sphere:
      if (auto r = positive("radius", out.radius)) return r;
      break;
    case ColliderSpec::Shape::Capsule: {
      if (auto r = positive("radius", out.radius)) return r;
      if (auto r = positive("height", out.height)) return r;
      if (c.contains("axis")) {
        const pt::Json& a = c["axis"];
        if (a == "x")
          out.axis = 0;
        else if (a == "y")
          out.axis = 1;
        else if (a == "z")
          out.axis = 2;
        else
          return Refusal{prefix + "axis", "expected \"x\", \"y\" or \"z\""};
      }
      break;
    }
  }
  if (out.shape != ColliderSpec::Shape::Box && c.contains("size"))
    return Refusal{prefix + "size", "only boxes have a size"};
  if (c.contains("tipDirection")) {
    static const KnownObjects none;
    const game::BehaviourType* tips = game::findTrackBehaviourType("EnemyTips");
    const FieldSpec* f = tips->fields().find("tipDirection");
    if (auto r = checkValue(*f, c["tipDirection"], none))
      return Refusal{prefix + r->field, r->reason};
    out.tipDirection = c["tipDirection"];
  }
  return std::nullopt;
}

std::optional<Refusal> parseItem(const pt::Json& it, const KnownObjects& known,
                                 game::MoveAnimation clip, ItemSpec& item) {
  if (!it.is_object()) return Refusal{"item", "expected an object"};
  if (auto r = onlyKeys(it, {"kind", "id", "position", "size", "fields", "coins", "colliders"}, ""))
    return r;
  if (it.contains("fields")) item.fields = it["fields"];
  if (!item.fields.is_object()) return Refusal{"fields", "expected an object"};
  if (!it.contains("position")) return Refusal{"position", "missing"};
  auto pos = position(it["position"]);
  if (!pos) return Refusal{"position", kPositionExpected};
  item.position = *pos;

  if (it.contains("size")) {
    if (!itemKind(item.kind).triggerBox) return Refusal{"size", item.kind + " has no size"};
    auto s = size3(it["size"]);
    if (!s) return Refusal{"size", kSizeExpected};
    item.size = s;
  }

  if (auto r = checkFields(item.kind, item.fields, known, clip, "fields.")) return r;

  if (it.contains("coins")) {
    if (!itemKind(item.kind).moving) return Refusal{"coins", "coins ride on moving items only"};
    const pt::Json& coins = it["coins"];
    if (!coins.is_array()) return Refusal{"coins", "expected an array"};
    if (coins.size() > kMaxCoins) return Refusal{"coins", "more than 100 coins on one item"};
    for (size_t i = 0; i < coins.size(); ++i) {
      std::string prefix = "coins[" + std::to_string(i) + "].";
      const pt::Json& c = coins[i];
      if (!c.is_object()) return Refusal{prefix.substr(0, prefix.size() - 1), "expected an object"};
      if (auto r = onlyKeys(c, {"position", "fields"}, prefix)) return r;
      CoinSpec coin;
      if (!c.contains("position")) return Refusal{prefix + "position", "missing"};
      auto p = position(c["position"]);
      if (!p) return Refusal{prefix + "position", kPositionExpected};
      coin.position = *p;
      if (c.contains("fields")) coin.fields = c["fields"];
      if (auto r = checkFields("Money", coin.fields, known, clip, prefix + "fields.")) return r;
      item.coins.push_back(std::move(coin));
    }
  }

  if (itemKind(item.kind).listsColliders) {
    if (!it.contains("colliders")) return Refusal{"colliders", "missing"};
    const pt::Json& cs = it["colliders"];
    if (!cs.is_array() || cs.empty()) return Refusal{"colliders", "expected a non-empty array"};
    if (cs.size() > kMaxColliders)
      return Refusal{"colliders", "more than 32 colliders on one enemy"};
    for (size_t i = 0; i < cs.size(); ++i) {
      ColliderSpec c;
      if (auto r = parseCollider(cs[i], "colliders[" + std::to_string(i) + "].", c)) return r;
      item.colliders.push_back(c);
    }
  } else if (it.contains("colliders")) {
    return Refusal{"colliders", "only enemies list their colliders"};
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
  const pt::Json& doc = *parsed;
  if (!doc.is_object()) return refuse("top level: expected an object");
  if (auto r = onlyKeys(doc, {"clip", "shadow", "barrage", "items"}, ""))
    return refuse(r->field + ": " + r->reason);

  LevelFile lf;
  lf.file = fileName;
  if (!doc.contains("clip")) return refuse("clip: missing");
  if (!doc["clip"].is_string() ||
      !game::fields_detail::expectMoveAnimation(doc["clip"], lf.clip).empty())
    return refuse("clip: expected \"anim1_1\" or \"anim2\"");
  if (doc.contains("shadow")) {
    auto z = number(doc["shadow"], kMaxDistance);
    if (!z) return refuse("shadow: expected a number " + kDistanceRange);
    lf.shadowZ = *z;
  }
  if (!doc.contains("barrage")) return refuse("barrage: missing");
  const pt::Json& barrage = doc["barrage"];
  if (!barrage.is_array() || barrage.size() < 7)
    return refuse("barrage: expected at least 7 messages");
  if (barrage.size() > kMaxMessages) return refuse("barrage: more than 100 messages");
  for (size_t i = 0; i < barrage.size(); ++i) {
    if (!barrage[i].is_string())
      return refuse("barrage[" + std::to_string(i) + "]: expected a text");
    if (barrage[i].get_ref<const std::string&>().size() > kMaxTextBytes)
      return refuse("barrage[" + std::to_string(i) + "]: longer than 256 bytes");
    lf.barrage.push_back(barrage[i].get<std::string>());
  }
  if (!doc.contains("items")) return refuse("items: missing");
  const pt::Json& items = doc["items"];
  if (!items.is_array()) return refuse("items: expected an array");
  if (items.size() > kMaxItems) return refuse("items: more than 1000 items");

  // First pass: kinds and ids, so references may name any item of the file.
  KnownObjects known = scaffoldObjects();
  std::vector<ItemSpec> itemDefs(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    ItemSpec& s = itemDefs[i];
    s.index = static_cast<int>(i);
    std::string where = "item " + std::to_string(i);
    const pt::Json& it = items[i];
    if (!it.is_object()) return refuse(where + ": expected an object");
    if (!it.contains("kind")) return refuse(where + ": kind: missing");
    if (!it["kind"].is_string()) return refuse(where + ": kind: expected a text");
    s.kind = it["kind"].get<std::string>();
    if (std::find(levelItemKinds().begin(), levelItemKinds().end(), s.kind) ==
        levelItemKinds().end())
      return refuse(where + ": kind: unknown kind #kind=" + pt::excerpt(s.kind));
    if (it.contains("id")) {
      if (!it["id"].is_string() || it["id"].get<std::string>().empty())
        return refuse(where + ": id: expected a non-empty text");
      s.id = it["id"].get<std::string>();
      if (s.id.size() > kMaxTextBytes) return refuse(where + ": id: longer than 256 bytes");
    } else {
      s.id = s.kind + std::to_string(i);
    }
    if (known.count(s.id)) return refuse(where + " (" + pt::excerpt(s.id) + "): id: used twice");
    known[s.id] = {s.kind};
  }
  for (size_t i = 0; i < items.size(); ++i) {
    if (auto r = parseItem(items[i], known, lf.clip, itemDefs[i]))
      return refuse("item " + std::to_string(i) + " (" + pt::excerpt(itemDefs[i].id) +
                    "): " + r->field + ": " + r->reason);
  }
  lf.items = std::move(itemDefs);
  return lf;
}

std::optional<LevelFile> loadLevelFile(const std::string& path, std::string* error) {
  // A refusal names the file by its whole path, so a player with another assets folder sees
  // which file it is; the level itself keeps the short name for its later lines.
  std::string name = std::filesystem::path(path).filename().string();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = path + ": cannot be read";
    return std::nullopt;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  auto level = parseLevelFile(ss.str(), name, error);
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

pt::Json colliderJson(const ColliderSpec& c) {
  pt::Json j = pt::Json::object();
  switch (c.shape) {
    case ColliderSpec::Shape::Box:
      j["shape"] = "box";
      j["center"] = vec3Json(c.center);
      j["size"] = vec3Json(c.size);
      break;
    case ColliderSpec::Shape::Sphere:
      j["shape"] = "sphere";
      j["center"] = vec3Json(c.center);
      j["radius"] = numberJson(c.radius);
      break;
    case ColliderSpec::Shape::Capsule:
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
std::string itemHead(const ItemSpec& item) {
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
    const ItemSpec& item = level.items[i];
    std::string text = itemHead(item);
    if (!item.coins.empty()) {
      std::vector<pt::Json> coins;
      for (const CoinSpec& c : item.coins) {
        pt::Json j = {{"position", vec3Json(c.position)}};
        if (!c.fields.empty()) j["fields"] = c.fields;
        coins.push_back(std::move(j));
      }
      text += itemList("coins", coins);
    }
    if (!item.colliders.empty()) {
      std::vector<pt::Json> colliders;
      for (const ColliderSpec& c : item.colliders) colliders.push_back(colliderJson(c));
      text += itemList("colliders", colliders);
    }
    out += "    " + text + "}" + (i + 1 < level.items.size() ? ",\n" : "\n");
  }
  out += "  ]\n}\n";
  return out;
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
