/*
 * Sets and dumps a behaviour's fields by name, with refusals passed along as texts in which empty
 * means accepted. FieldTable::set finds the rule and runs its setter, which checks the JSON
 * through an expect helper or resolveObject; a refusal comes back prefixed with behaviour and
 * field. The expect helpers write their output only once a value is accepted, while resolveObject
 * clears its output first.
 */
#include "game/track/DesignerFields.h"

#include <cmath>
#include <limits>

namespace game {

const char* fieldTypeName(FieldType type) {
  switch (type) {
    case FieldType::Bool:
      return "bool";
    case FieldType::Int:
      return "int";
    case FieldType::Float:
      return "float";
    case FieldType::Text:
      return "text";
    case FieldType::Enum:
      return "enum";
    case FieldType::Object:
      return "object";
    case FieldType::ObjectList:
      return "object list";
    case FieldType::Component:
      return "component";
  }
  return "?";
}

FieldTable::FieldTable(std::string behaviour, std::vector<FieldRule> fields,
                       std::optional<LevelItemKind> itemKind)
    : behaviour_(std::move(behaviour)), fields_(std::move(fields)), itemKind_(itemKind) {}

const FieldRule* FieldTable::find(std::string_view name) const {
  // The first rule with the name wins. The returned pointer points into fields_, so it is valid
  // only as long as this table.
  for (const FieldRule& f : fields_)
    if (f.name == name) return &f;
  return nullptr;
}

std::string FieldTable::set(engine::Component& target, const std::string& name,
                            const pt::Json& value, const FieldContext& ctx) const {
  const FieldRule* f = find(name);
  if (!f) return behaviour_ + " has no field #name=" + pt::excerpt(name);
  std::string err = f->set(target, value, ctx);
  // Success must return before the prefix is added, since callers would take any non-empty text as
  // a refusal.
  if (err.empty()) return err;
  return behaviour_ + "." + name + ": " + err;
}

pt::Json FieldTable::dump(const engine::Component& target) const {
  pt::Json out = pt::Json::object();
  for (const FieldRule& f : fields_) out[f.name] = f.get(target);
  return out;
}

namespace fields_detail {

std::string expectBool(const pt::Json& v, bool& out) {
  if (!v.is_boolean()) return "expected true or false";
  out = v.get<bool>();
  return {};
}

std::string expectInt(const pt::Json& v, int32_t& out) {
  if (v.is_number_unsigned()) {
    // Compared as uint64_t because 18446744073709551615 read as int64_t would become -1 and pass
    // the signed range check below.
    auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
      return "integer out of the 32-bit range";
    out = static_cast<int32_t>(u);
    return {};
  }
  if (!v.is_number_integer()) return "expected an integer";
  auto i = v.get<int64_t>();
  if (i < std::numeric_limits<int32_t>::min() || i > std::numeric_limits<int32_t>::max())
    return "integer out of the 32-bit range";
  out = static_cast<int32_t>(i);
  return {};
}

std::string expectFloat(const pt::Json& v, float& out) {
  if (!v.is_number()) return "expected a number";
  double d = v.get<double>();
  // The negated <= also refuses NaN, for which every comparison is false. 1e39 is refused here
  // too, before the narrowing cast, which is undefined for values out of range.
  if (!(std::fabs(d) <= static_cast<double>(std::numeric_limits<float>::max())))
    return "number out of the 32-bit float range";
  out = static_cast<float>(d);
  return {};
}

std::string expectText(const pt::Json& v, std::string& out) {
  if (!v.is_string()) return "expected a text";
  out = v.get<std::string>();
  return {};
}

std::string expectMoveAnimation(const pt::Json& v, MoveAnimation& out) {
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    // A new clip must be added to this list, or its name is refused while its number is still
    // accepted.
    for (MoveAnimation m : {MoveAnimation::anim1_1, MoveAnimation::anim2})
      if (moveAnimationStateName(m) == s) {
        out = m;
        return {};
      }
    return "unknown clip #value=" + pt::excerpt(s) + " (anim1_1 or anim2)";
  }
  int32_t i = 0;
  if (std::string err = expectInt(v, i); !err.empty()) return "expected a clip name or number";
  // Numbers outside the two clips are kept: the behaviours then keep the designer's state name.
  out = static_cast<MoveAnimation>(i);
  return {};
}

std::string resolveObject(const pt::Json& v, const FieldContext& ctx, engine::GameObject*& out) {
  out = nullptr;
  if (v.is_null()) return {};
  if (!ctx.resolve) return "no reference resolver";
  std::string err;
  out = ctx.resolve(v, err);
  // The resolver's own reason takes precedence; the generic text covers a resolver that returns
  // null without one. An error text set alongside a found object is ignored.
  if (!out) return err.empty() ? "unknown object #ref=" + pt::excerpt(v.dump()) : err;
  return {};
}

pt::Json nameOf(const engine::GameObject* o) {
  return o ? pt::Json(o->name()) : pt::Json(nullptr);
}

}  // namespace fields_detail

}  // namespace game
