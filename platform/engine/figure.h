// The humanoid figure shared by the character, the shadow and the gates' red and green figures:
// a fixed tree of eleven bones (hips, spine, head, upper and lower arms and legs) with a capsule
// collider each, posed by the clips "anim1_1" and "anim2". The same bone table drives the scene
// template and a pure sampler that yields the collider shapes at a clip time without any scene,
// for searches of slider values.
//
// Frame: the figure stands with its feet at y = 0 on the root's origin, about 1.8 units tall,
// and faces +z (toward the items, which approach along -z); its right hand side is +x, which is
// screen right for a camera behind it. Bone colliders sit on layer 0 untagged; the scene sets
// the character's to layer 8 with setFigureLayer.
//
// Template paths: "Figure/Humanoid" (with colliders, root carries a Rigidbody so its own bones
// never touch each other) and "Figure/HumanoidPlain" (no colliders, for display-only figures).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/engine/animator.h"
#include "platform/engine/engine.h"
#include "platform/engine/math.h"
#include "platform/engine/physics.h"

namespace engine {

// One bone of the figure at rest.
struct FigureBone {
  std::string name;
  std::string parent;  // empty: child of the figure root
  Vec3 position{};     // rest local position relative to the parent bone, units
  Vec3 euler{};        // rest local Euler degrees
  // The bone's capsule, in bone space: centre, radius, full height, axis (0 x, 1 y, 2 z).
  Vec3 center{};
  float radius = 0;
  float height = 0;
  int axis = 1;
};

// The humanoid's bone table, parents before children.
const std::vector<FigureBone>& humanoidBones();

// Clip names and template paths.
inline constexpr const char* kHumanoidTemplate = "Figure/Humanoid";
inline constexpr const char* kHumanoidPlainTemplate = "Figure/HumanoidPlain";
inline constexpr const char* kClipLean = "anim1_1";   // leans and reaches from left to right
inline constexpr const char* kClipStretch = "anim2";  // deep crouch to a tall stretch, arms up
// Resource paths of the clip texts ("Clips/anim1_1", "Clips/anim2").
std::string clipResourcePath(const std::string& clipName);

// Builds a figure under `parent` (may be null): root object `name` with the bone tree, and with
// `colliders` a trigger CapsuleCollider on every bone plus a Rigidbody on the root. Returns the
// root. Call inside Engine::build (templates do) so components awake together.
GameObject* buildHumanoid(Engine& engine, Transform* parent, const std::string& name,
                          bool colliders);

// Registers both figure templates. Idempotent. Clips are not needed for the bare figure;
// attachFigureAnimator looks them up (see figureClip).
void registerFigureTemplate(Engine& engine);

// Reads "<folder>/anim1_1.json" and "<folder>/anim2.json" (the game's clip files) and adds them
// to resources under clipResourcePath(name). False, with an error line per missing or malformed
// file, when one could not be loaded.
bool loadFigureClips(Engine& engine, const std::string& folder);

// The clip by name from resources: the typed asset at clipResourcePath(name), else the text at
// that path (Resources::loadText), parsed and cached. Null (and an error line) if neither exists.
std::shared_ptr<PoseClip> figureClip(Engine& engine, const std::string& clipName);

// Adds (or returns) the figure root's Animator with the states "anim1_1" and "anim2" in layer 0
// (a state whose clip cannot be found is left out, with an error line).
Animator* attachFigureAnimator(Engine& engine, GameObject& figureRoot);

// Sets the layer (and, when not empty, the tag) of the root and every bone.
void setFigureLayer(GameObject& figureRoot, int layer, const std::string& tag = "");

// One sampled bone: its name, its transform relative to the figure root, and its collider shape
// in figure-root space.
struct FigureSample {
  std::string bone;
  Mat4 boneToRoot;
  Shape shape;
};

// The figure bound to one clip once: every bone's parent, rest rotation and keys (with their
// curve's tangents) are found when it is made, so that posing the figure at many clip times
// looks no bone up by name and allocates nothing. Gives sampleFigure's and
// sampleFigureShapes' values bit for bit (they use one). Valid while the clip lives unchanged.
class FigureSampler {
 public:
  explicit FigureSampler(const PoseClip& clip);

  // Bones in the order of humanoidBones().
  int boneCount() const { return static_cast<int>(bones_.size()); }
  // Poses the figure at normalized time t; returns each bone's transform relative to the figure
  // root (valid until the next pose).
  const std::vector<Mat4>& pose(float t);
  // Bone i's collider shape placed by `boneToSpace` (its boneToRoot, or the root's world
  // matrix times it).
  Shape shape(int i, const Mat4& boneToSpace) const;
  // The shapes of every bone at t, placed by the root's world matrix, written over `out`.
  void shapes(float t, const Mat4& rootToWorld, std::vector<Shape>& out);

 private:
  struct Bone {
    const FigureBone* rest = nullptr;
    int parent = -1;  // index of the parent bone; -1 for a child of the figure root
    Quat restRotation{};
    bool keyed = false;  // the clip keys this bone
    BoneCurve curve;
  };
  const PoseClip& clip_;
  std::vector<Bone> bones_;
  std::vector<Mat4> toRoot_;
};

// Pure forward kinematics: the figure posed by `clip` at normalized time t, in figure-root space
// (the same result as a scene figure posed with play + evaluate(0), relative to its root).
std::vector<FigureSample> sampleFigure(const PoseClip& clip, float t);
// Only the shapes, optionally placed by the root's world matrix.
std::vector<Shape> sampleFigureShapes(const PoseClip& clip, float t, const Mat4& rootToWorld = {});
// Bounds of the sampled shapes.
Aabb figureBounds(const std::vector<Shape>& shapes);

// A closed range of normalized clip times.
struct TimeRange {
  float from = 0, to = 0;
};
// The clip times at which the figure (root placed by `rootToWorld`) touches none of `obstacle`,
// sampled at `samples` evenly spaced times over [0, 1] (at least 2) and merged into ranges in
// ascending order. Empty when every pose hits.
std::vector<TimeRange> figureClearRanges(const PoseClip& clip, const std::vector<Shape>& obstacle,
                                         const Mat4& rootToWorld = {}, int samples = 101);

}  // namespace engine
