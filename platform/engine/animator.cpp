/*
 * Reads keyed bone poses from JSON, interpolates them and writes the result onto a figure's
 * transforms. A validated clip becomes a state in a layer and is sampled at a normalized time from
 * 0 to 1. On each update the system advances its registered animators and then applies them, using
 * bindings that keep the bones found and their precomputed tangents. dirty_ means a pose has to be
 * written, requested_ that the same pose was asked for again; apply() uses both to avoid needless
 * writes. Layers are written in order, so a later one wins on a shared bone.
 */
#include "platform/engine/animator.h"

#include <algorithm>
#include <cmath>

#include "platform/engine/log.h"
#include "platform/json/json.h"

namespace engine {
namespace {

float comp(Vec3 v, int i) {
  return i == 0 ? v.x : (i == 1 ? v.y : v.z);
}
void setComp(Vec3& v, int i, float f) {
  (i == 0 ? v.x : (i == 1 ? v.y : v.z)) = f;
}

// One component of a bone's keys, read in place (no copies): the rotation's or the
// position's component c.
struct KeyCurve {
  // A reference, so the key vector must outlive this view.
  const std::vector<PoseKey>& keys;
  bool position;
  int c;
  float t(size_t k) const { return keys[k].t; }
  // Reading a position dereferences the optional without a check, so position may be true only
  // when every key has a pos.
  float p(size_t k) const { return comp(position ? *keys[k].pos : keys[k].rot, c); }
  size_t size() const { return keys.size(); }
};

// Tangent (per unit of normalized time) of one component at key i: Catmull-Rom, limited so the
// curve never overshoots the keys (zero at a local extremum, at most three times the smaller
// neighbouring slope).
float tangent(const KeyCurve& k, size_t i) {
  size_t n = k.size();
  auto slope = [&](size_t a) {
    return (k.p(a + 1) - k.p(a)) / std::max(k.t(a + 1) - k.t(a), 1e-9f);
  };
  if (i == 0) return slope(0);
  if (i == n - 1) return slope(n - 2);
  float d0 = slope(i - 1), d1 = slope(i);
  // A flat side or a change of direction makes this key a local extremum or the end of a plateau;
  // any slope here would carry the curve past the key's value.
  if (d0 == 0 || d1 == 0 || (d0 > 0) != (d1 > 0)) return 0;
  float m = (k.p(i + 1) - k.p(i - 1)) / std::max(k.t(i + 1) - k.t(i - 1), 1e-9f);
  float lim = 3 * std::min(std::fabs(d0), std::fabs(d1));
  return std::clamp(m, -lim, lim);
}

// Monotone cubic Hermite through (t_i, p_i) at time x inside segment i, with the tangents m0
// at key i and m1 at key i + 1.
float hermite(const KeyCurve& k, size_t i, float x, float m0, float m1) {
  float h = std::max(k.t(i + 1) - k.t(i), 1e-9f);
  // u runs from 0 to 1 across the segment. The tangents are per unit of clip time, so they are
  // scaled by h below to match. At u = 0.5 the two keys weigh 0.5 each and the tangents 0.125 * h
  // and -0.125 * h.
  float u = (x - k.t(i)) / h;
  float u2 = u * u, u3 = u2 * u;
  float h00 = 2 * u3 - 3 * u2 + 1, h10 = u3 - 2 * u2 + u, h01 = -2 * u3 + 3 * u2, h11 = u3 - u2;
  return h00 * k.p(i) + h10 * h * m0 + h01 * k.p(i + 1) + h11 * h * m1;
}

// The tangents of the three components of the rotation (or the position) at key i.
Vec3 tangents(const std::vector<PoseKey>& keys, bool position, size_t i) {
  Vec3 m;
  for (int c = 0; c < 3; ++c) setComp(m, c, tangent(KeyCurve{keys, position, c}, i));
  return m;
}

// Bounds of a clip's keys: far past them the curve's slopes overflow a float, and a pose of
// such values would put the figure's bones at infinity or at no number at all. Rotations in
// degrees, positions in units (the figure is about two units tall).
constexpr double kMaxKeyDegrees = 1e6;
constexpr double kMaxKeyUnits = 10000;

// Three numbers from -bound to bound.
bool readVec3(const pt::Json& j, double bound, Vec3& out) {
  if (!j.is_array() || j.size() != 3) return false;
  for (int i = 0; i < 3; ++i) {
    if (!j[i].is_number()) return false;
    const double v = j[i].get<double>();
    // Written as a negated comparison so that a NaN, which fails every comparison, is rejected
    // too. On failure out may already hold the earlier components, so callers must discard it.
    if (!(std::fabs(v) <= bound)) return false;
    setComp(out, i, static_cast<float>(v));
  }
  return true;
}

pt::Json vecJson(Vec3 v) {
  return pt::Json::array({v.x, v.y, v.z});
}

}  // namespace

// ---------------------------------------------------------------- PoseClip

std::shared_ptr<PoseClip> PoseClip::fromJson(const std::string& text, std::string* error) {
  auto fail = [&](const std::string& why) -> std::shared_ptr<PoseClip> {
    if (error) *error = why;
    return nullptr;
  };
  std::string parseError;
  auto doc = pt::parseJson(text, &parseError);
  if (!doc) return fail("not JSON: " + parseError);
  if (!doc->is_object()) return fail("the clip is not a JSON object");
  auto clip = std::make_shared<PoseClip>();
  if (doc->contains("name")) {
    if (!(*doc)["name"].is_string()) return fail("\"name\" is not a string");
    clip->name = (*doc)["name"].get<std::string>();
  }
  if (doc->contains("length")) {
    const auto& l = (*doc)["length"];
    // Tested as a float, the type it is stored in: a number too large for a float becomes infinite
    // and one too small becomes 0, and both are refused. advance() divides by this length.
    if (!l.is_number() || !(l.get<float>() > 0) || !std::isfinite(l.get<float>()))
      return fail("\"length\" is not a positive number");
    clip->length = l.get<float>();
  }
  if (doc->contains("loop")) {
    if (!(*doc)["loop"].is_boolean()) return fail("\"loop\" is not true or false");
    clip->loop = (*doc)["loop"].get<bool>();
  }
  if (doc->contains("curve")) {
    const auto& c = (*doc)["curve"];
    if (c == "smooth")
      clip->curve = Curve::Smooth;
    else if (c == "linear")
      clip->curve = Curve::Linear;
    else
      return fail("\"curve\" is neither \"smooth\" nor \"linear\"");
  }
  if (!doc->contains("bones") || !(*doc)["bones"].is_object())
    return fail("\"bones\" is missing or not an object");
  for (auto& [bone, keys] : (*doc)["bones"].items()) {
    std::string where = "bones." + bone;
    if (!keys.is_array() || keys.empty()) return fail(where + " is not a non-empty array of keys");
    std::vector<PoseKey> out;
    for (size_t i = 0; i < keys.size(); ++i) {
      const auto& k = keys[i];
      std::string at = where + "[" + std::to_string(i) + "]";
      if (!k.is_object()) return fail(at + " is not an object");
      PoseKey key;
      if (!k.contains("t") || !k["t"].is_number()) return fail(at + ".t is missing");
      key.t = k["t"].get<float>();
      if (!(key.t >= 0 && key.t <= 1)) return fail(at + ".t is outside 0..1");
      // Strictly ascending times give every segment a width above zero and let sampleWith() find a
      // segment by scanning forward. Times 0, 0.5, 0.5 fail at index 2.
      if (!out.empty() && !(key.t > out.back().t)) return fail(at + ".t does not ascend");
      if (!k.contains("rot") || !readVec3(k["rot"], kMaxKeyDegrees, key.rot))
        return fail(at + ".rot is not three numbers from -1000000 to 1000000");
      if (k.contains("pos")) {
        Vec3 p;
        if (!readVec3(k["pos"], kMaxKeyUnits, p))
          return fail(at + ".pos is not three numbers from -10000 to 10000");
        key.pos = p;
      }
      out.push_back(key);
    }
    bool anyPos = std::any_of(out.begin(), out.end(), [](auto& k) { return k.pos.has_value(); });
    bool allPos = std::all_of(out.begin(), out.end(), [](auto& k) { return k.pos.has_value(); });
    // All or none, because position tangents read the pos of neighbouring keys as well as the
    // segment's own two.
    if (anyPos && !allPos) return fail(where + " has \"pos\" on some keys only");
    clip->bones[bone] = std::move(out);
  }
  return clip;
}

std::string PoseClip::toJson() const {
  pt::Json doc = pt::Json::object();
  doc["name"] = name;
  doc["length"] = length;
  doc["loop"] = loop;
  doc["curve"] = curve == Curve::Smooth ? "smooth" : "linear";
  pt::Json bonesJson = pt::Json::object();
  for (auto& [bone, keys] : bones) {
    pt::Json arr = pt::Json::array();
    for (auto& k : keys) {
      pt::Json kj = pt::Json::object();
      kj["t"] = k.t;
      kj["rot"] = vecJson(k.rot);
      // Written only where present, so a clip with rotations alone reads back without positions.
      if (k.pos) kj["pos"] = vecJson(*k.pos);
      arr.push_back(std::move(kj));
    }
    bonesJson[bone] = std::move(arr);
  }
  doc["bones"] = std::move(bonesJson);
  return doc.dump();
}

// Maps any time into the clip's range. A looping clip keeps the fraction, so 2.25 gives 0.25,
// -0.25 gives 0.75 and exactly 1 gives 0; other clips hold their first or last moment. NaN and
// infinity become 0.
float PoseClip::clampTime(float t) const {
  if (!std::isfinite(t)) return 0;
  if (loop) {
    float f = t - std::floor(t);
    return f;
  }
  return std::clamp(t, 0.0f, 1.0f);
}

std::optional<BonePose> PoseClip::sample(const std::string& bone, float t) const {
  const std::vector<PoseKey>* keys = keysOf(bone);
  if (!keys) return std::nullopt;
  return sampleKeys(*keys, t);
}

const std::vector<PoseKey>* PoseClip::keysOf(const std::string& bone) const {
  auto it = bones.find(bone);
  return it == bones.end() || it->second.empty() ? nullptr : &it->second;
}

// Works out tangents on demand for the two keys around t, which suits a single sample. Repeated
// sampling goes through curveOf() and sampleCurve() instead.
BonePose PoseClip::sampleKeys(const std::vector<PoseKey>& keys, float t) const {
  return sampleWith(keys, t, [&](bool position, size_t i) { return tangents(keys, position, i); });
}

// Computes the tangents of every key once, so later samples only look them up. The result points
// into keys instead of copying them, so the clip must stay alive and its keys unchanged while the
// curve is in use.
BoneCurve PoseClip::curveOf(const std::vector<PoseKey>& keys) const {
  BoneCurve out;
  out.keys = &keys;
  // Linear clips and single keys never ask for tangents, so the lists stay empty.
  if (curve != Curve::Smooth || keys.size() < 2) return out;
  const bool position =
      std::all_of(keys.begin(), keys.end(), [](const PoseKey& k) { return k.pos.has_value(); });
  for (size_t i = 0; i < keys.size(); ++i) {
    out.rotTangents.push_back(tangents(keys, false, i));
    if (position) out.posTangents.push_back(tangents(keys, true, i));
  }
  return out;
}

BonePose PoseClip::sampleCurve(const BoneCurve& c, float t) const {
  const std::vector<PoseKey>& keys = *c.keys;
  return sampleWith(keys, t, [&](bool position, size_t i) {
    const std::vector<Vec3>& kept = position ? c.posTangents : c.rotTangents;
    // A list whose length differs from the keys was not precomputed, so the tangents are worked
    // out here.
    return kept.size() == keys.size() ? kept[i] : tangents(keys, position, i);
  });
}

// Shared by both sampling paths, which differ only in where tangentsAt gets its values. keys must
// not be empty.
template <class Tangents>
BonePose PoseClip::sampleWith(const std::vector<PoseKey>& keys, float t,
                              const Tangents& tangentsAt) const {
  t = clampTime(t);
  BonePose out;
  // Outside the keyed range the nearest key is held, in looping clips too: with a last key at 0.8,
  // times from 0.8 up to 1 show that key and do not blend towards the first.
  if (keys.size() == 1 || t <= keys.front().t || t >= keys.back().t) {
    const PoseKey& k = (keys.size() == 1 || t <= keys.front().t) ? keys.front() : keys.back();
    out.euler = k.rot;
    out.rotation = Quat::fromEuler(k.rot);
    out.position = k.pos;
    return out;
  }
  // Finds the segment whose end is not before t; the bound keeps i + 1 a valid index. With keys at
  // 0, 0.5 and 1, t = 0.7 moves i to 1, the segment from 0.5 to 1.
  size_t i = 0;
  while (i + 2 < keys.size() && t > keys[i + 1].t) ++i;
  const PoseKey& a = keys[i];
  const PoseKey& b = keys[i + 1];
  if (curve == Curve::Linear) {
    float u = (t - a.t) / std::max(b.t - a.t, 1e-9f);
    out.rotation = slerp(Quat::fromEuler(a.rot), Quat::fromEuler(b.rot), u);
    // Derived from the blended rotation so that both fields describe the same orientation.
    out.euler = out.rotation.toEuler();
    if (a.pos && b.pos) out.position = lerp(*a.pos, *b.pos, u);
    return out;
  }
  const Vec3 r0 = tangentsAt(false, i), r1 = tangentsAt(false, i + 1);
  // Degrees are interpolated as plain numbers, so keys of 0 and 360 make a full turn.
  for (int c = 0; c < 3; ++c)
    setComp(out.euler, c, hermite(KeyCurve{keys, false, c}, i, t, comp(r0, c), comp(r1, c)));
  out.rotation = Quat::fromEuler(out.euler);
  if (a.pos) {
    const Vec3 p0 = tangentsAt(true, i), p1 = tangentsAt(true, i + 1);
    Vec3 p;
    for (int c = 0; c < 3; ++c)
      setComp(p, c, hermite(KeyCurve{keys, true, c}, i, t, comp(p0, c), comp(p1, c)));
    out.position = p;
  }
  return out;
}

std::shared_ptr<PoseClip> loadPoseClip(Engine& engine, const std::string& path) {
  // A clip added by an earlier call is returned as the same shared object, so changing it affects
  // every user. Failures are not stored: the next call tries again and logs again.
  if (auto clip = engine.resources().load<PoseClip>(path)) return clip;
  auto text = engine.resources().loadText(path);
  if (!text) {
    log::error("no pose clip at resource path \"" + path + "\"");
    return nullptr;
  }
  std::string error;
  auto clip = PoseClip::fromJson(*text, &error);
  if (!clip) {
    log::error("pose clip \"" + path + "\" is malformed: " + error);
    return nullptr;
  }
  engine.resources().add<PoseClip>(path, clip);
  return clip;
}

// ---------------------------------------------------------------- Animator

int Animator::addLayer(const std::string& name) {
  Layer l;
  l.name = name;
  layers_.push_back(std::move(l));
  return static_cast<int>(layers_.size()) - 1;
}

bool Animator::addState(const std::string& name, std::shared_ptr<PoseClip> clip, int layer) {
  if (layer < 0 || !clip) return false;
  // Creates the layers up to the requested index. Asking for layer 2 on an empty animator adds
  // "Base Layer", "Layer 1" and "Layer 2".
  while (static_cast<int>(layers_.size()) <= layer)
    addLayer(layers_.empty() ? "Base Layer" : "Layer " + std::to_string(layers_.size()));
  Layer& l = layers_[layer];
  for (auto& s : l.states)
    if (s.name == name) return false;
  l.states.push_back({name, std::move(clip)});
  if (l.current < 0) {  // the first state is the layer's default
    l.current = 0;
    l.time = 0;
    l.bound = false;
  }
  dirty_ = true;
  return true;
}

bool Animator::hasState(const std::string& name, int layer) const {
  for (int i = 0; i < layerCount(); ++i) {
    if (layer >= 0 && i != layer) continue;
    for (auto& s : layers_[i].states)
      if (s.name == name) return true;
  }
  return false;
}

// A negative layer searches all of them, and only the first layer that has the state is changed.
// Changing to another state starts at 0 unless a time is given, while replaying the current one
// with kKeepTime leaves its time alone.
bool Animator::play(const std::string& state, int layer, float normalizedTime) {
  for (int i = 0; i < layerCount(); ++i) {
    if (layer >= 0 && i != layer) continue;
    Layer& l = layers_[i];
    for (int s = 0; s < static_cast<int>(l.states.size()); ++s) {
      if (l.states[s].name != state) continue;
      bool same = l.current == s;
      float time = l.time;
      if (!same) {
        l.current = s;
        // The bindings belong to the previous clip's bones and keys, so the next apply() must
        // build new ones.
        l.bound = false;
        time = 0;
      }
      if (normalizedTime != kKeepTime) time = std::isfinite(normalizedTime) ? normalizedTime : 0;
      if (!same || time != l.time) {
        l.time = time;
        dirty_ = true;
      } else {
        requested_ = true;  // the same pose again: applied only where a bone lost it
      }
      return true;
    }
  }
  log::warning("Animator on \"" + gameObject().name() + "\": no state \"" + state + "\"" +
               (layer >= 0 ? " in layer " + std::to_string(layer) : ""));
  return false;
}

// Poses the figure at once instead of waiting for the system's update. A step of 0 leaves the time
// alone but still restores bones that something else has moved.
void Animator::evaluate(float stepSeconds) {
  advance(stepSeconds);
  apply(true);
}

std::string Animator::currentState(int layer) const {
  if (layer < 0 || layer >= layerCount() || layers_[layer].current < 0) return {};
  return layers_[layer].states[layers_[layer].current].name;
}

float Animator::normalizedTime(int layer) const {
  if (layer < 0 || layer >= layerCount()) return 0;
  return layers_[layer].time;
}

void Animator::advance(float seconds) {
  if (seconds == 0 || speed == 0) return;
  for (Layer& l : layers_) {
    if (l.current < 0) continue;
    const PoseClip& clip = *l.states[l.current].clip;
    // Seconds become a fraction of the clip: 0.5 s at speed 2 on a clip of 2 s adds 0.5. A looping
    // clip's time is left to grow past 1, as normalizedTime() shows, and is wrapped only when
    // sampled.
    l.time += seconds * speed / std::max(clip.length, 1e-6f);
    if (!clip.loop) l.time = std::clamp(l.time, 0.0f, 1.0f);
    dirty_ = true;
  }
}

// Resolves the current clip's bone names to objects and prepares their curves. A bone missing now
// is looked for again only at the next bind, which follows a change of state or the loss of a
// bound object.
void Animator::bind(Layer& l) {
  l.bindings.clear();
  l.bound = true;
  if (l.current < 0) return;
  const PoseClip& clip = *l.states[l.current].clip;
  for (auto& [bone, keys] : clip.bones) {
    if (keys.empty()) continue;
    // The clip may key the animator's own object, which is compared by name before the search
    // below it.
    Transform* t = gameObject().name() == bone ? &transform() : transform().find(bone);
    if (!t) continue;  // a clip may key bones this figure lacks
    Binding b;
    b.object = &t->gameObject();
    b.curve = clip.curveOf(keys);
    l.bindings.push_back(std::move(b));
  }
}

// True only if every bound bone still exists and holds exactly the values last written to it. The
// exact comparison works because apply() stores what it reads back from the transform.
bool Animator::posesInPlace() const {
  for (const Layer& l : layers_) {
    if (l.current < 0) continue;
    if (!l.bound) return false;
    for (const Binding& b : l.bindings) {
      GameObject* o = b.object.get();
      if (!o || !b.written) return false;
      const Transform& t = o->transform();
      const Quat q = t.localRotation();
      if (q.x != b.rotation.x || q.y != b.rotation.y || q.z != b.rotation.z ||
          q.w != b.rotation.w || t.localPosition() != b.position)
        return false;
    }
  }
  return true;
}

void Animator::apply(bool force) {
  if (!dirty_) {
    // Nothing new was asked for: the bones keep the pose they were given, unless something else
    // moved one of them since.
    if (!force && !requested_) return;
    requested_ = false;
    if (posesInPlace()) return;
  }
  // Cleared before writing, so a later change of time or state marks the pose as due again.
  dirty_ = false;
  requested_ = false;
  for (Layer& l : layers_) {
    if (l.current < 0) continue;
    if (!l.bound) bind(l);
    // A bone object has been destroyed since the bind. Binding again picks up a replacement of the
    // same name, if there is one.
    bool stale = std::any_of(l.bindings.begin(), l.bindings.end(),
                             [](const Binding& b) { return !b.object; });
    if (stale) bind(l);
    const PoseClip& clip = *l.states[l.current].clip;
    for (Binding& b : l.bindings) {
      GameObject* o = b.object.get();
      if (!o) continue;
      BonePose pose = clip.sampleCurve(b.curve, l.time);
      Transform& t = o->transform();
      // Each kind of curve is written in the form it was interpolated in: degrees for smooth, a
      // quaternion for linear.
      if (clip.curve == PoseClip::Curve::Smooth)
        t.setLocalEulerAngles(pose.euler);
      else
        t.setLocalRotation(pose.rotation);
      if (pose.position) t.setLocalPosition(*pose.position);
      // Read back instead of copied from pose, since the transform may hold slightly different
      // numbers after conversion, and posesInPlace() compares exactly.
      b.rotation = t.localRotation();
      b.position = t.localPosition();
      b.written = true;
    }
  }
}

void Animator::onEnable() {
  // Other code may have moved the bones while this was disabled, so the pose is written again at
  // the next update.
  dirty_ = true;
  engine().system<AnimatorSystem>().add(*this);
}

void Animator::onDisable() {
  // Nothing needs removing when the system is not there, so a null result is simply skipped.
  if (auto* s = engine().findSystem<AnimatorSystem>()) s->remove(*this);
}

// ---------------------------------------------------------------- AnimatorSystem

void AnimatorSystem::add(Animator& a) {
  // A second entry for the same animator would advance its time twice in one update.
  if (std::find(animators_.begin(), animators_.end(), &a) == animators_.end())
    animators_.push_back(&a);
}

void AnimatorSystem::remove(Animator& a) {
  std::erase(animators_, &a);
}

// The list holds plain pointers, so an animator must leave it when its component is removed, or
// afterUpdate() would use a dangling one.
void AnimatorSystem::componentRemoved(Component& c) {
  if (auto* a = c.as<Animator>()) remove(*a);
}

void AnimatorSystem::afterUpdate() {
  float dt = engine_.time().deltaTime;
  // Applying a pose runs no behaviour code, so the list cannot change underneath.
  for (Animator* a : animators_) {
    // Time moves first, so the pose written in this update already includes this frame's step.
    a->advance(dt);
    a->apply(false);
  }
}

}  // namespace engine
