// Visual effects and surfaces: particle effects, materials and the mesh renderers that wear
// them. Nothing here draws; a renderer reads these components. A particle effect records
// every play with the engine's scaled time, so tests can count and time the effects shown.
// Main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/engine/color.h"
#include "platform/engine/object.h"

namespace engine {

// A burst of particles. play() (re)starts it; it plays for `duration` seconds of scaled time,
// or until stop() when it loops.
class ParticleEffect : public Component {
 public:
  float duration = 1;  // seconds of scaled time
  bool loop = false;
  bool playOnAwake = false;  // play when its object first becomes active
  Color color = Color::white();

  void play();
  void stop();
  bool isPlaying() const;
  // Plays so far, and the engine time (Time::time, seconds) of each.
  int playCount() const { return static_cast<int>(playTimes_.size()); }
  const std::vector<double>& playTimes() const { return playTimes_; }
  double lastPlayTime() const { return playTimes_.empty() ? -1.0 : playTimes_.back(); }

  void awake() override;
  const char* typeName() const override { return "ParticleEffect"; }

 private:
  bool playing_ = false;
  double startedAt_ = 0;
  std::vector<double> playTimes_;
};

// A surface look shared by renderers: a named colour with an optional pattern.
struct Material {
  std::string name;
  Color color = Color::white();
  std::string pattern;  // pattern or texture name; empty is plain colour
};

// Draws its object's mesh with a shared material. Swapping the material (the skin shop does)
// changes what every later frame draws.
class MeshRenderer : public Component {
 public:
  std::string mesh;  // mesh name for a renderer; may be empty headless
  bool visible = true;

  const std::shared_ptr<Material>& sharedMaterial() const { return material_; }
  void setSharedMaterial(std::shared_ptr<Material> m) { material_ = std::move(m); }
  // The material's name, or empty when none is set.
  std::string materialName() const { return material_ ? material_->name : std::string(); }
  // Visible, enabled and active in the hierarchy.
  bool isDrawn() const { return visible && isActiveAndEnabled(); }

  const char* typeName() const override { return "MeshRenderer"; }

 private:
  std::shared_ptr<Material> material_;
};

// A mesh bent by a figure's bones; the character and its skins use it.
class SkinnedMeshRenderer : public MeshRenderer {
 public:
  const char* typeName() const override { return "SkinnedMeshRenderer"; }
};

}  // namespace engine
