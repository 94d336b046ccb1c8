#include "platform/engine/figure.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/engine/log.h"

namespace engine {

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
  engine.resources().addTemplate(kHumanoidTemplate, [](Engine& e, Transform* parent) {
    return buildHumanoid(e, parent, "Humanoid", true);
  });
  engine.resources().addTemplate(kHumanoidPlainTemplate, [](Engine& e, Transform* parent) {
    return buildHumanoid(e, parent, "Humanoid", false);
  });
}

bool loadFigureClips(Engine& engine, const std::string& folder) {
  bool ok = true;
  for (const char* name : {kClipLean, kClipStretch}) {
    std::string file = folder + "/" + name + ".json";
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      log::error("pose clip file missing: " + file);
      ok = false;
      continue;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    std::string error;
    auto clip = PoseClip::fromJson(ss.str(), &error);
    if (!clip) {
      log::error("pose clip file " + file + " is malformed: " + error);
      ok = false;
      continue;
    }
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
    if (a->hasState(name, 0)) continue;
    if (auto clip = figureClip(engine, name)) a->addState(name, clip, 0);
  }
  return a;
}

void setFigureLayer(GameObject& figureRoot, int layer, const std::string& tag) {
  figureRoot.setLayer(layer);
  if (!tag.empty()) figureRoot.setTag(tag);
  for (Transform* c : figureRoot.transform().children())
    setFigureLayer(c->gameObject(), layer, tag);
}

namespace {
std::vector<FigureSample> samplePlaced(const PoseClip& clip, float t, const Mat4& rootToWorld) {
  std::vector<FigureSample> out;
  std::map<std::string, Mat4> placed;
  for (const FigureBone& b : humanoidBones()) {
    Vec3 pos = b.position;
    Quat rot = Quat::fromEuler(b.euler);
    if (auto pose = clip.sample(b.name, t)) {
      rot = pose->rotation;
      if (pose->position) pos = *pose->position;
    }
    Mat4 local = Mat4::trs(pos, rot, Vec3::one());
    Mat4 toRoot = b.parent.empty() ? local : placed.at(b.parent) * local;
    placed[b.name] = toRoot;
    out.push_back(
        {b.name, toRoot,
         CapsuleCollider::place(b.center, b.radius, b.height,
                                static_cast<CapsuleCollider::Axis>(b.axis), rootToWorld * toRoot)});
  }
  return out;
}
}  // namespace

std::vector<FigureSample> sampleFigure(const PoseClip& clip, float t) {
  return samplePlaced(clip, t, Mat4{});
}

std::vector<Shape> sampleFigureShapes(const PoseClip& clip, float t, const Mat4& rootToWorld) {
  std::vector<Shape> out;
  for (const FigureSample& s : samplePlaced(clip, t, rootToWorld)) out.push_back(s.shape);
  return out;
}

Aabb figureBounds(const std::vector<Shape>& shapes) {
  if (shapes.empty()) return {};
  Aabb box = shapes.front().bounds();
  for (const Shape& s : shapes) box = box.merged(s.bounds());
  return box;
}

std::vector<TimeRange> figureClearRanges(const PoseClip& clip, const std::vector<Shape>& obstacle,
                                         const Mat4& rootToWorld, int samples) {
  samples = std::max(samples, 2);
  std::vector<TimeRange> out;
  bool open = false;
  for (int i = 0; i < samples; ++i) {
    float t = static_cast<float>(i) / static_cast<float>(samples - 1);
    bool clear = !overlapsAny(sampleFigureShapes(clip, t, rootToWorld), obstacle);
    if (clear && !open) out.push_back({t, t});
    if (clear) out.back().to = t;
    open = clear;
  }
  return out;
}

}  // namespace engine
