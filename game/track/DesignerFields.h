// Designer fields: the values a level designer sets on a behaviour, declared once per behaviour
// in a FieldTable (name, kind, setter from JSON, getter for dumps). The level-file loader sets
// fields by name through the table and gets a refusal text for an unknown name or a value of
// the wrong kind; tests and debugging dumps read the same table. A table only lists the fields
// a designer sets; fields a behaviour looks up or computes itself are not in it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/track/MoveAnimation.h"
#include "platform/engine/object.h"
#include "platform/json/json.h"

namespace game {

enum class FieldType {
  Bool,        // JSON true/false
  Int,         // JSON integer in the 32-bit signed range
  Float,       // JSON number
  Text,        // JSON string
  Enum,        // JSON string naming a value, or an integer
  Object,      // a reference to a scene object, or null
  ObjectList,  // a JSON array of object references
  Component,   // a reference to a scene object that carries the named behaviour, or null
};
const char* fieldTypeName(FieldType type);

// How the references in a level file become objects of the scene being built.
struct FieldContext {
  // Returns the object that `ref` names, or null and sets `error`. The form of a reference
  // (a name, a path, an id) is the loader's choice; JSON null never reaches it.
  std::function<engine::GameObject*(const pt::Json& ref, std::string& error)> resolve;
};

// How a level file treats a field: free to set or leave, required of every item of the
// behaviour, or set by the level loader from the item's own parts (a file may not set it).
enum class FieldPresence { Optional, Required, SetByLoader };

// What a level file holds a field's value to beyond its kind.
enum class FieldBound {
  None,
  Pose,       // a slider value from 0 to 1
  Distance,   // a distance along the track, within the level file's bound on distances
  LevelClip,  // the clip the level file names for the whole level
};

// What a level file's item of a behaviour is. A behaviour without one is no item kind.
struct LevelItemKind {
  bool triggerBox = false;      // a box trigger, with an optional "size" in the file
  bool moving = true;           // scrolls with the track, so coins may ride on it
  bool listsColliders = false;  // the file lists its colliders (at least one)
};

struct FieldRule {
  std::string name;
  FieldType type = FieldType::Int;
  FieldPresence presence = FieldPresence::Optional;
  FieldBound bound = FieldBound::None;
  // Component: the behaviour's type name ("UIManager", "Animator"); Enum: the enum's name.
  std::string valueType;
  // Enum: the value names, in value order from 0.
  std::vector<std::string> enumNames;
  // Sets the field on `target` (a behaviour of the table's type) from `value`. Returns an
  // empty text on success, otherwise why the value was refused (the field is left unchanged).
  std::function<std::string(engine::Component& target, const pt::Json& value,
                            const FieldContext& ctx)>
      set;
  // The field's current value; a reference reads as its object's name, or null.
  std::function<pt::Json(const engine::Component& target)> get;
};

class FieldTable {
 public:
  FieldTable(std::string behaviour, std::vector<FieldRule> fields,
             std::optional<LevelItemKind> itemKind = std::nullopt);

  const std::string& behaviour() const { return behaviour_; }
  const std::vector<FieldRule>& fields() const { return fields_; }
  const FieldRule* find(std::string_view name) const;
  // What an item of this behaviour is in a level file; none: it is no item kind.
  const std::optional<LevelItemKind>& itemKind() const { return itemKind_; }

  // Sets one field by name. Empty on success; otherwise the reason, naming the behaviour and
  // the field ("MoneySum has no field #name=...", "Enemy.moveDistance: expected an integer").
  std::string set(engine::Component& target, const std::string& name, const pt::Json& value,
                  const FieldContext& ctx) const;
  // Every field's current value as an object, in declaration order.
  pt::Json dump(const engine::Component& target) const;

 private:
  std::string behaviour_;
  std::vector<FieldRule> fields_;
  std::optional<LevelItemKind> itemKind_;
};

namespace fields_detail {
std::string expectBool(const pt::Json& v, bool& out);
std::string expectInt(const pt::Json& v, int32_t& out);
std::string expectFloat(const pt::Json& v, float& out);
std::string expectText(const pt::Json& v, std::string& out);
std::string expectMoveAnimation(const pt::Json& v, MoveAnimation& out);
// Resolves a reference; null JSON gives a null object and no error.
std::string resolveObject(const pt::Json& v, const FieldContext& ctx, engine::GameObject*& out);
pt::Json nameOf(const engine::GameObject* o);
}  // namespace fields_detail

// Builds the table of behaviour T from pointers to its public members.
template <class T>
class FieldTableBuilder {
 public:
  explicit FieldTableBuilder(std::string behaviour) : behaviour_(std::move(behaviour)) {}

  FieldTableBuilder& boolean(const char* name, bool T::*m) {
    return scalar<bool>(name, FieldType::Bool, m, &fields_detail::expectBool);
  }
  FieldTableBuilder& int32(const char* name, int32_t T::*m) {
    return scalar<int32_t>(name, FieldType::Int, m, &fields_detail::expectInt);
  }
  FieldTableBuilder& float32(const char* name, float T::*m) {
    return scalar<float>(name, FieldType::Float, m, &fields_detail::expectFloat);
  }
  FieldTableBuilder& text(const char* name, std::string T::*m) {
    return scalar<std::string>(name, FieldType::Text, m, &fields_detail::expectText);
  }
  FieldTableBuilder& moveAnimation(const char* name, MoveAnimation T::*m) {
    FieldRule s;
    s.name = name;
    s.type = FieldType::Enum;
    s.valueType = "MoveAnimation";
    s.enumNames = {"anim1_1", "anim2"};
    s.set = [m](engine::Component& t, const pt::Json& v, const FieldContext&) {
      MoveAnimation value{};
      std::string err = fields_detail::expectMoveAnimation(v, value);
      if (err.empty()) static_cast<T&>(t).*m = value;
      return err;
    };
    s.get = [m](const engine::Component& t) {
      return pt::Json(static_cast<int32_t>(static_cast<const T&>(t).*m));
    };
    entries_.push_back(std::move(s));
    return *this;
  }
  FieldTableBuilder& object(const char* name, engine::Ref<engine::GameObject> T::*m) {
    FieldRule s;
    s.name = name;
    s.type = FieldType::Object;
    s.set = [m](engine::Component& t, const pt::Json& v, const FieldContext& ctx) {
      engine::GameObject* o = nullptr;
      std::string err = fields_detail::resolveObject(v, ctx, o);
      if (err.empty()) static_cast<T&>(t).*m = o;
      return err;
    };
    s.get = [m](const engine::Component& t) {
      return fields_detail::nameOf((static_cast<const T&>(t).*m).get());
    };
    entries_.push_back(std::move(s));
    return *this;
  }
  FieldTableBuilder& objects(const char* name, std::vector<engine::Ref<engine::GameObject>> T::*m) {
    FieldRule s;
    s.name = name;
    s.type = FieldType::ObjectList;
    s.set = [m](engine::Component& t, const pt::Json& v, const FieldContext& ctx) {
      if (!v.is_array()) return std::string("expected an array of object references");
      std::vector<engine::Ref<engine::GameObject>> list;
      for (size_t i = 0; i < v.size(); ++i) {
        engine::GameObject* o = nullptr;
        std::string err = fields_detail::resolveObject(v[i], ctx, o);
        if (!err.empty()) return "element " + std::to_string(i) + ": " + err;
        list.emplace_back(o);
      }
      static_cast<T&>(t).*m = std::move(list);
      return std::string();
    };
    s.get = [m](const engine::Component& t) {
      pt::Json out = pt::Json::array();
      for (auto& r : static_cast<const T&>(t).*m) out.push_back(fields_detail::nameOf(r.get()));
      return out;
    };
    entries_.push_back(std::move(s));
    return *this;
  }
  // A reference to the behaviour C on the referenced object; refused when the object lacks it.
  template <class C>
  FieldTableBuilder& component(const char* name, const char* typeName, engine::Ref<C> T::*m) {
    FieldRule s;
    s.name = name;
    s.type = FieldType::Component;
    s.valueType = typeName;
    std::string type = typeName;
    s.set = [m, type](engine::Component& t, const pt::Json& v, const FieldContext& ctx) {
      engine::GameObject* o = nullptr;
      std::string err = fields_detail::resolveObject(v, ctx, o);
      if (!err.empty()) return err;
      C* c = o ? o->template getComponent<C>() : nullptr;
      if (o && !c) return "object " + o->name() + " has no " + type;
      static_cast<T&>(t).*m = c;
      return std::string();
    };
    s.get = [m](const engine::Component& t) {
      C* c = (static_cast<const T&>(t).*m).get();
      return fields_detail::nameOf(c ? &c->gameObject() : nullptr);
    };
    entries_.push_back(std::move(s));
    return *this;
  }

  // The field added last must be set by every level file item of this behaviour.
  FieldTableBuilder& required() {
    entries_.back().presence = FieldPresence::Required;
    return *this;
  }
  // The field added last is set by the level loader, never by the file.
  FieldTableBuilder& setByLoader() {
    entries_.back().presence = FieldPresence::SetByLoader;
    return *this;
  }
  // A level file holds the field added last to `bound`.
  FieldTableBuilder& bounded(FieldBound bound) {
    entries_.back().bound = bound;
    return *this;
  }
  // A level file may name the behaviour as an item kind.
  FieldTableBuilder& levelItem(LevelItemKind kind) {
    itemKind_ = kind;
    return *this;
  }

  FieldTable build() { return FieldTable(std::move(behaviour_), std::move(entries_), itemKind_); }

 private:
  template <class V>
  FieldTableBuilder& scalar(const char* name, FieldType type, V T::*m,
                            std::string (*expect)(const pt::Json&, V&)) {
    FieldRule s;
    s.name = name;
    s.type = type;
    s.set = [m, expect](engine::Component& t, const pt::Json& v, const FieldContext&) {
      V value{};
      std::string err = expect(v, value);
      if (err.empty()) static_cast<T&>(t).*m = std::move(value);
      return err;
    };
    s.get = [m](const engine::Component& t) { return pt::Json(static_cast<const T&>(t).*m); };
    entries_.push_back(std::move(s));
    return *this;
  }

  std::string behaviour_;
  std::vector<FieldRule> entries_;
  std::optional<LevelItemKind> itemKind_;
};

}  // namespace game
