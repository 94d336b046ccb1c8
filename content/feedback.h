// The level scene's feedback art: what the player sees happen, never what happens. None of it
// changes a flag, a speed, a time scale or a scheduled call of the game; each piece only
// reads the game's state and draws.
//   - the gate frames glow green while the pose fits the gate, red while it does not;
//   - the first time a gate approaches in the first level with gates, a hint says to copy the
//     pose of the figure in the gate (the track goes on);
//   - a hit flashes the character and shakes the view briefly;
//   - every coin credited during the run pops up as "+10" and flies to the counter;
//   - the praise words pop in (grow and settle) and fade;
//   - the level's "第N关" badge, the coin counter's pill and icon, a finger on the
//     demonstration slider.
#pragma once

#include <memory>
#include <vector>

#include "platform/engine/effects.h"
#include "platform/engine/engine.h"
#include "platform/engine/object.h"
#include "platform/engine/ui.h"

namespace game {
class AlphaBaffle;
}

namespace content {

// On a gate: its frame pieces take the green or red glow of the gate's current match.
class GateGlow : public engine::Component {
 public:
  std::vector<engine::Ref<engine::MeshRenderer>> pieces;  // posts and lintel
  engine::Ref<engine::MeshRenderer> pane;                 // the faint pane behind the figures

  static constexpr engine::Color kFits{0.2f, 0.95f, 0.4f, 1};
  static constexpr engine::Color kMisses{1.0f, 0.28f, 0.22f, 1};

  void awake() override;
  void update() override;
  const char* typeName() const override { return "GateGlow"; }

 private:
  engine::Ref<game::AlphaBaffle> gate_;
  std::shared_ptr<engine::Material> frame_, paneLook_;
};

// On the canvas of the first level with gates: the one-time hint for the first gate.
class GateHint : public engine::Component {
 public:
  static constexpr float kShowDistance = 24;  // units between the gate and the character
  static constexpr float kShowSeconds = 4;    // of scaled time, unless the run ends first
  static constexpr const char* kHintName = "GateHint";

  void start() override;
  void update() override;
  bool shown() const { return shownOnce_; }
  const char* typeName() const override { return "GateHint"; }

 private:
  engine::Ref<engine::GameObject> hint_;
  bool shownOnce_ = false;
  double shownAt_ = 0;
};

// On the character: the flash and the view's shake when the run ends in a hit or a wrong gate.
class HitFeedback : public engine::Component {
 public:
  static constexpr float kFlashSeconds = 0.45f;  // of unscaled time
  static constexpr float kShakeSeconds = 0.35f;
  static constexpr float kShakeAmplitude = 0.22f;

  void update() override;
  bool flashing() const { return flashing_; }
  const char* typeName() const override { return "HitFeedback"; }

 private:
  bool wasOver_ = false, flashing_ = false;
  double from_ = 0;
  std::shared_ptr<engine::Material> worn_, flash_;
};

// On the canvas: "+10" pops for coins credited while the run is live.
class CoinPops : public engine::Component {
 public:
  static constexpr float kSeconds = 0.8f;
  void start() override;
  void update() override;
  int popsShown() const { return shown_; }
  const char* typeName() const override { return "CoinPops"; }

 private:
  struct Pop {
    engine::Ref<engine::GameObject> o;
    double from;
    float dx;
  };
  std::vector<Pop> pops_;
  int lastCoin_ = 0, shown_ = 0;
};

// On a praise word (a barrage message): grows in past its size and settles, then fades
// towards the end of its second on screen.
class PraisePop : public engine::Component {
 public:
  void onEnable() override;
  void update() override;
  const char* typeName() const override { return "PraisePop"; }

 private:
  double from_ = 0;
  engine::Color color_{1, 1, 1, 1};
  bool colored_ = false;
};

// Keeps its object on the knob of `slider` (a finger on the demonstration slider).
class KnobFinger : public engine::Component {
 public:
  engine::Ref<engine::Slider> slider;
  float width = 0;  // the slider's width in canvas units
  engine::Vec2 offset{0, -70};
  void update() override;
  const char* typeName() const override { return "KnobFinger"; }
};

// Adds the feedback of a level scene: the gates' glow, the hit flash and the shake of the
// scene's camera, the coin and praise pops, the level badge and the counter's
// pill, the finger on the demonstration slider. Call once the level's items exist.
void addLevelFeedback(engine::Engine& e);
// Adds the first gate's hint to the level scene being built (the first level with gates).
void addGateHint(engine::Engine& e);

}  // namespace content
