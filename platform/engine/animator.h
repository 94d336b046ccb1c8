// Pose clips and the Animator that plays them on a tree of bone transforms.
// A clip keys bone local rotations (Euler degrees) and optionally positions over normalized time
// 0..1; sampling is smooth between keys (a Catmull-Rom curve, or slerp when the clip says
// "linear") and exact at the keys. An Animator holds named states (one clip each) in layers;
// while enabled, the AnimatorSystem advances every layer after the frame callbacks
// (normalizedTime += deltaTime * speed / clip length) and applies the pose; evaluate(0) applies
// the requested pose at once, also while disabled. Main thread only.
//
// Clip JSON:
//   {"name": "anim2", "length": 1.0, "loop": false, "curve": "smooth",
//    "bones": {"Spine": [{"t": 0, "rot": [x, y, z]}, {"t": 1, "rot": [..], "pos": [..]}], ...}}
// "t" in 0..1 ascending; "rot" Euler degrees (applied Z, X, Y like Transform); "pos" local units.
// A bone whose keys omit "pos" keeps its own local position.
#pragma once

#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine/engine.h"
#include "platform/engine/math.h"
#include "platform/engine/object.h"

namespace engine {

struct PoseKey {
  float t = 0;                // normalized time 0..1
  Vec3 rot{};                 // local Euler degrees
  std::optional<Vec3> pos{};  // local position, units; none keeps the bone's position
};

// One bone's local pose at some time.
struct BonePose {
  Quat rotation{};
  Vec3 euler{};  // the sampled Euler degrees (smooth curve) or the slerp result's Euler angles
  std::optional<Vec3> position{};
};

// One bone's keys in a clip with the tangents of its smooth curve at every key (rotation, and
// position when the keys have one), worked out once: sampling no longer works them out from the
// neighbouring keys each time. Valid while the keys and the clip's curve are unchanged.
struct BoneCurve {
  const std::vector<PoseKey>* keys = nullptr;
  std::vector<Vec3> rotTangents;  // one per key; empty for a linear clip or a single key
  std::vector<Vec3> posTangents;  // one per key when every key has a position
};

class PoseClip {
 public:
  enum class Curve { Smooth, Linear };

  std::string name;
  float length = 1.0f;  // seconds for normalized time 0 -> 1 at speed 1; > 0
  bool loop = false;    // past 1 wraps to 0 (otherwise holds at 1)
  Curve curve = Curve::Smooth;
  // Bone name -> keys in ascending t. Bones are found by name below the animator's object.
  std::map<std::string, std::vector<PoseKey>> bones;

  // Parses the JSON form above. On a malformed document returns null and sets `error` to a
  // message naming the offending field.
  static std::shared_ptr<PoseClip> fromJson(const std::string& text, std::string* error = nullptr);
  std::string toJson() const;

  // The pose of one bone at normalized time t (clamped to 0..1, or wrapped when looping);
  // none when the clip does not key this bone.
  std::optional<BonePose> sample(const std::string& bone, float t) const;
  // One bone's keys (null when the clip does not key it), to look the bone up once and then
  // sample it with sampleKeys, which allocates nothing. Valid while `bones` is unchanged.
  const std::vector<PoseKey>* keysOf(const std::string& bone) const;
  BonePose sampleKeys(const std::vector<PoseKey>& keys, float t) const;
  // The keys with their smooth curve's tangents worked out once, for many samples.
  BoneCurve curveOf(const std::vector<PoseKey>& keys) const;
  // What sampleKeys gives for the curve's keys, bit for bit, without working the tangents out.
  BonePose sampleCurve(const BoneCurve& curve, float t) const;
  // Applies t to a wrap/clamp rule: loop -> fractional part, otherwise clamp to 0..1.
  float clampTime(float t) const;

 private:
  // sampleKeys with the tangents of key i (rotation or position) from tangentsAt(position, i).
  template <class Tangents>
  BonePose sampleWith(const std::vector<PoseKey>& keys, float t, const Tangents& tangentsAt) const;
};

// Loads clip text by resource path (Resources::loadText) and caches it as a typed asset
// (Resources::add<PoseClip>); null and an error line when the text is missing or malformed.
std::shared_ptr<PoseClip> loadPoseClip(Engine& engine, const std::string& path);

class Animator : public Component {
 public:
  // play() without a time: continue the state if it is already playing, else start it at 0.
  static constexpr float kKeepTime = -std::numeric_limits<float>::infinity();

  struct State {
    std::string name;
    std::shared_ptr<PoseClip> clip;
  };

  // Layers are applied in order; a later layer overrides the bones it keys.
  int addLayer(const std::string& name);
  int layerCount() const { return static_cast<int>(layers_.size()); }
  // Adds a state to a layer (created as needed); returns false if the name exists in it.
  bool addState(const std::string& name, std::shared_ptr<PoseClip> clip, int layer = 0);
  bool hasState(const std::string& name, int layer = -1) const;

  // Requests `state` in `layer` (-1: the first layer holding it) at `normalizedTime`. The pose is
  // applied by the next advance (after this frame's callbacks) or by evaluate(). Returns false
  // (and logs a warning) when no such state exists.
  bool play(const std::string& state, int layer = -1, float normalizedTime = kKeepTime);

  // Playback speed multiplier; 0 freezes the clip where it is.
  float speed = 1.0f;

  // Advances every layer by `stepSeconds` * speed and applies the pose now, enabled or not.
  // A step of 0 applies the requested pose as is. The clip is sampled again only when the
  // state, its time or a bone's local pose changed since the last pose applied (a figure held
  // in one pose costs a comparison per bone).
  void evaluate(float stepSeconds);

  // The current state and its normalized time (unwrapped for looping clips) in a layer.
  std::string currentState(int layer = 0) const;
  float normalizedTime(int layer = 0) const;

  void onEnable() override;
  void onDisable() override;
  const char* typeName() const override { return "Animator"; }

 private:
  friend class AnimatorSystem;
  struct Binding {
    Ref<GameObject> object;
    BoneCurve curve;  // the clip's keys of this bone, with their tangents
    // What the last apply left in the bone, to tell whether something else moved it since.
    Quat rotation{};
    Vec3 position{};
    bool written = false;
  };
  struct Layer {
    std::string name;
    std::vector<State> states;
    int current = -1;
    float time = 0;
    std::vector<Binding> bindings;  // for the current state's clip
    bool bound = false;
  };
  void advance(float seconds);
  // Writes the pose to the bones when the state or its time changed since the last; otherwise,
  // when forced or when play() asked for the same pose again, only if a bone no longer holds
  // what was written.
  void apply(bool force);
  void bind(Layer& layer);
  bool posesInPlace() const;

  std::vector<Layer> layers_;
  bool dirty_ = true;       // the requested pose differs from the one applied
  bool requested_ = false;  // play() asked for the pose already applied
};

// Advances and applies every enabled Animator in afterUpdate, in the order they were enabled.
class AnimatorSystem : public EngineSystem {
 public:
  explicit AnimatorSystem(Engine& engine) : engine_(engine) {}
  void afterUpdate() override;
  void componentRemoved(Component& c) override;
  void add(Animator& a);
  void remove(Animator& a);
  int count() const { return static_cast<int>(animators_.size()); }

 private:
  Engine& engine_;
  std::vector<Animator*> animators_;
};

}  // namespace engine
