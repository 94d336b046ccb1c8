/*
 * One bone table drives two paths: buildHumanoid turns it into scene objects, and FigureSampler
 * poses it by matrices alone. Clips reach the scene figure through resources: loadFigureClips
 * stores them under clipResourcePath, and attachFigureAnimator later fetches them by the same path
 * to make animator states. On the sampling side, pose() fills one matrix per bone, shape() places
 * a capsule by such a matrix, and shapes() does both for the whole figure. figureClearRanges
 * repeats that over evenly spaced times and joins neighbouring clear ones into ranges.
 */
#include "platform/engine/figure.h"

#include <algorithm>
#include <map>
#include <stdexcept>

#include "platform/engine/log.h"
#include "platform/json/json.h"

namespace engine {

// Row order and unique names matter: buildHumanoid and FigureSampler both look a parent up by name
// among earlier rows. The table is built once and stays put, so the sampler can keep pointers to
// its rows. Heights add up along the chain: a knee is at 0.95 - 0.05 - 0.45 = 0.45, and the lower
// leg's capsule ends at 0.45 - 0.215 - 0.23 = 0.005, just above the ground.
const std::vector<FigureBone>& humanoidBones() {
  // Rest pose: standing upright, arms hanging, facing +z. Limb bones point down their -y axis;
  // a capsule's centre sits halfway along its limb.
  static const std::vector<FigureBone> bones = {
      // name, parent, position, euler, collider centre, radius, height, axis
      {"Hips", "", {0, 0.95f, 0}, {}, {0, 0, 0}, 0.12f, 0.36f, 0},
      {"Spine", "Hips", {0, 0.05f, 0}, {}, {0, 0.25f, 0}, 0.15f, 0.5f, 1},
      {"Head", "Spine", {0, 0.52f, 0}, {}, {0, 0.14f, 0}, 0.12f, 0.28f, 1},
      {"UpperArm.L", "Spine", {-0.21f, 0.45f, 0}, {}, {0, -0.15f, 0}, 0.055f, 0.36f, 1},
      {"LowerArm.L", "UpperArm.L", {0, -0.3f, 0}, {}, {0, -0.17f, 0}, 0.05f, 0.38f, 1},
      {"UpperArm.R", "Spine", {0.21f, 0.45f, 0}, {}, {0, -0.15f, 0}, 0.055f, 0.36f, 1},
      {"LowerArm.R", "UpperArm.R", {0, -0.3f, 0}, {}, {0, -0.17f, 0}, 0.05f, 0.38f, 1},
      {"UpperLeg.L", "Hips", {-0.1f, -0.05f, 0}, {}, {0, -0.225f, 0}, 0.08f, 0.5f, 1},
      {"LowerLeg.L", "UpperLeg.L", {0, -0.45f, 0}, {}, {0, -0.215f, 0}, 0.065f, 0.46f, 1},
      {"UpperLeg.R", "Hips", {0.1f, -0.05f, 0}, {}, {0, -0.225f, 0}, 0.08f, 0.5f, 1},
      {"LowerLeg.R", "UpperLeg.R", {0, -0.45f, 0}, {}, {0, -0.215f, 0}, 0.065f, 0.46f, 1},
  };
  return bones;
}

std::string clipResourcePath(const std::string& clipName) {
  return "Clips/" + clipName;
}

GameObject* buildHumanoid(Engine& engine, Transform* parent, const std::string& name,
                          bool colliders) {
  GameObject* root = engine.createObject(name, parent);
  if (colliders) root->addComponent<Rigidbody>();
  std::map<std::string, Transform*> made;
  for (const FigureBone& b : humanoidBones()) {
    // at() throws if a parent's row has not been built yet, so a misordered table fails here
    // instead of hanging a bone in the wrong place.
    Transform* p = b.parent.empty() ? &root->transform() : made.at(b.parent);
    GameObject* bone = engine.createObject(b.name, p);
    bone->transform().setLocalPosition(b.position);
    bone->transform().setLocalEulerAngles(b.euler);
    made[b.name] = &bone->transform();
    if (!colliders) continue;
    auto* c = bone->addComponent<CapsuleCollider>();
    c->isTrigger = true;
    c->center = b.center;
    c->radius = b.radius;
    c->height = b.height;
    c->direction = static_cast<CapsuleCollider::Axis>(b.axis);
  }
  return root;
}

void registerFigureTemplate(Engine& engine) {
  // Both templates name their root "Humanoid", so the object's name does not tell which one it
  // came from.
  engine.resources().addTemplate(kHumanoidTemplate, [](Engine& e, Transform* parent) {
    return buildHumanoid(e, parent, "Humanoid", true);
  });
  engine.resources().addTemplate(kHumanoidPlainTemplate, [](Engine& e, Transform* parent) {
    return buildHumanoid(e, parent, "Humanoid", false);
  });
}

bool loadFigureClips(Engine& engine, const std::string& folder) {
  // A failed file does not end the loop: the other clip is still added, and one call reports both
  // failures.
  bool ok = true;
  for (const char* name : {kClipLean, kClipStretch}) {
    std::string file = folder + "/" + name + ".json";
    std::string error;
    std::optional<std::string> text = pt::readTextFile(file, &error);
    if (!text) {
      log::error("pose clip file missing or unreadable: " + error);
      ok = false;
      continue;
    }
    auto clip = PoseClip::fromJson(*text, &error);
    if (!clip) {
      log::error("pose clip file " + file + " is malformed: " + error);
      ok = false;
      continue;
    }
    // Only a clip without a name of its own takes the file's. The resource path below uses the
    // file's name in either case.
    if (clip->name.empty()) clip->name = name;
    engine.resources().add<PoseClip>(clipResourcePath(name), clip);
  }
  return ok;
}

std::shared_ptr<PoseClip> figureClip(Engine& engine, const std::string& clipName) {
  return loadPoseClip(engine, clipResourcePath(clipName));
}

Animator* attachFigureAnimator(Engine& engine, GameObject& figureRoot) {
  Animator* a = figureRoot.getComponent<Animator>();
  if (!a) a = figureRoot.addComponent<Animator>();
  for (const char* name : {kClipLean, kClipStretch}) {
    // An existing state is kept with the clip it has, so repeated calls are harmless. A state left
    // out for want of its clip can be added by a later call.
    if (a->hasState(name, 0)) continue;
    if (auto clip = figureClip(engine, name)) a->addState(name, clip, 0);
  }
  return a;
}

// Recurses through all descendants, so anything else hung under a bone is changed too. An empty
// tag leaves the present tags alone.
void setFigureLayer(GameObject& figureRoot, int layer, const std::string& tag) {
  figureRoot.setLayer(layer);
  if (!tag.empty()) figureRoot.setTag(tag);
  for (Transform* c : figureRoot.transform().children())
    setFigureLayer(c->gameObject(), layer, tag);
}

FigureSampler::FigureSampler(const PoseClip& clip) : clip_(clip) {
  const std::vector<FigureBone>& table = humanoidBones();
  bones_.resize(table.size());
  for (size_t i = 0; i < table.size(); ++i) {
    const FigureBone& b = table[i];
    Bone& out = bones_[i];
    out.rest = &b;
    if (!b.parent.empty()) {
      // Searches only the rows before i, which lets pose() finish in one forward pass. For
      // LowerArm.L, row 4, it stops at UpperArm.L, row 3.
      for (size_t p = 0; p < i && out.parent < 0; ++p)
        if (table[p].name == b.parent) out.parent = static_cast<int>(p);
      if (out.parent < 0) throw std::logic_error("figure bone " + b.name + " before its parent");
    }
    out.restRotation = Quat::fromEuler(b.euler);
    if (const std::vector<PoseKey>* keys = clip.keysOf(b.name)) {
      out.keyed = true;
      out.curve = clip.curveOf(*keys);
    }
  }
  toRoot_.resize(table.size());
}

const std::vector<Mat4>& FigureSampler::pose(float t) {
  for (size_t i = 0; i < bones_.size(); ++i) {
    const Bone& b = bones_[i];
    Vec3 pos = b.rest->position;
    Quat rot = b.restRotation;
    if (b.keyed) {
      BonePose pose = clip_.sampleCurve(b.curve, t);
      // A keyed rotation replaces the rest rotation and is not added to it. The rest position
      // stays unless the sampled pose carries one.
      rot = pose.rotation;
      if (pose.position) pos = *pose.position;
    }
    Mat4 local = Mat4::trs(pos, rot, Vec3::one());
    // The parent's matrix is already this pose's, since its row came earlier. At rest the Spine's
    // origin lands at 0.95 + 0.05 = 1.0 above the root.
    toRoot_[i] = b.parent < 0 ? local : toRoot_[b.parent] * local;
  }
  return toRoot_;
}

// Reads nothing from the last pose: the bone's placement comes in wholly through boneToSpace.
Shape FigureSampler::shape(int i, const Mat4& boneToSpace) const {
  const FigureBone& b = *bones_[i].rest;
  return CapsuleCollider::place(b.center, b.radius, b.height,
                                static_cast<CapsuleCollider::Axis>(b.axis), boneToSpace);
}

void FigureSampler::shapes(float t, const Mat4& rootToWorld, std::vector<Shape>& out) {
  pose(t);
  // A buffer passed in again keeps its storage, so a search over many times does not allocate it
  // anew.
  out.resize(bones_.size());
  for (int i = 0; i < boneCount(); ++i) out[i] = shape(i, rootToWorld * toRoot_[i]);
}

std::vector<FigureSample> sampleFigure(const PoseClip& clip, float t) {
  FigureSampler sampler(clip);
  // Refers to the sampler's own storage, so the loop below must not pose it again.
  const std::vector<Mat4>& toRoot = sampler.pose(t);
  const Mat4 rootToWorld{};
  std::vector<FigureSample> out;
  for (int i = 0; i < sampler.boneCount(); ++i)
    out.push_back({humanoidBones()[i].name, toRoot[i], sampler.shape(i, rootToWorld * toRoot[i])});
  return out;
}

std::vector<Shape> sampleFigureShapes(const PoseClip& clip, float t, const Mat4& rootToWorld) {
  std::vector<Shape> out;
  FigureSampler(clip).shapes(t, rootToWorld, out);
  return out;
}

Aabb figureBounds(const std::vector<Shape>& shapes) {
  if (shapes.empty()) return {};
  // Starts from a real shape, as a default box could add its own extent to the result.
  Aabb box = shapes.front().bounds();
  for (const Shape& s : shapes) box = box.merged(s.bounds());
  return box;
}

std::vector<TimeRange> figureClearRanges(const PoseClip& clip, const std::vector<Shape>& obstacle,
                                         const Mat4& rootToWorld, int samples) {
  // At least two samples keep the divisor samples - 1 above zero. With 101 the step is 0.01, and
  // the last time is exactly 1.
  samples = std::max(samples, 2);
  std::vector<TimeRange> out;
  FigureSampler sampler(clip);
  std::vector<Shape> shapes;
  bool open = false;
  for (int i = 0; i < samples; ++i) {
    float t = static_cast<float>(i) / static_cast<float>(samples - 1);
    sampler.shapes(t, rootToWorld, shapes);
    bool clear = !overlapsAny(shapes, obstacle);
    // A range opens at the first clear sample and grows while samples stay clear, so back() exists
    // whenever it is extended. With 5 samples clear at 0, 0.25 and 1, the result is {0, 0.25} and
    // {1, 1}. The ends are sampled times, not the exact moments of contact.
    if (clear && !open) out.push_back({t, t});
    if (clear) out.back().to = t;
    open = clear;
  }
  return out;
}

}  // namespace engine
