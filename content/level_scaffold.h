// The fixed part of every level scene, built from code: the UI root "Canvas" with the run
// outcome controller and the hidden game-over and win panels, the steering object
// "SliderAnimation" with its slider, the character "Character" (layer 8) and its "Shadow",
// both the posed humanoid figure with bone colliders, and the camera "ViewCamera" that follows
// the character from behind and above. Also the persistent start-up objects
// (game state, audio) that exist once per game start. The track items are added by the
// caller after the scaffold, in the same scene build.
#pragma once

#include <string>

#include "game/track/MoveAnimation.h"
#include "platform/engine/animator.h"
#include "platform/engine/camera.h"
#include "platform/engine/engine.h"
#include "platform/engine/math.h"
#include "platform/engine/ui.h"

namespace game {
class UIManager;
class SliderAnimation;
class GlobalValuesManager;
class MusicManager;
}  // namespace game

namespace content {

struct LevelSetup {
  // The designer's clip on the steering object; a colour gate named "AlphaBaffle" overrides it.
  game::MoveAnimation moveAni = game::MoveAnimation::anim1_1;
  // Where the figures stand; the items approach along -z toward the character.
  engine::Vec3 characterPosition{0, 0, 0};
  engine::Vec3 shadowPosition{0, 0, 40};
};

// What the scaffold made, for the caller that adds the track items and for tests.
struct LevelScaffold {
  engine::GameObject* canvas = nullptr;  // "Canvas"
  game::UIManager* uiManager = nullptr;
  engine::GameObject* gameOverPanel = nullptr;  // "GameOverPanel", hidden, under the canvas
  engine::GameObject* winPanel = nullptr;       // "WinPanel", hidden, under the canvas
  engine::GameObject* steering = nullptr;       // "SliderAnimation", under the canvas
  engine::Slider* slider = nullptr;             // its slider, range 0..1, value 0.5
  game::SliderAnimation* sliderAnimation = nullptr;
  engine::GameObject* character = nullptr;  // "Character": figure root and bones on layer 8
  engine::GameObject* shadow = nullptr;     // "Shadow": the same figure, layer 0
  engine::Animator* characterAnimator = nullptr;
  engine::Animator* shadowAnimator = nullptr;
  engine::ViewCamera* camera = nullptr;  // on "ViewCamera", following the character
};

// Loads the figure's two clips from the assets' clip files, once per engine.
void ensureFigureClips(engine::Engine& e);

// Creates the persistent start-up objects once per engine (game start): "GlobalValuesManager"
// and "MusicManager" (with the 17 clips). Does nothing when they exist already. Call it inside
// a scene build, before any other game object, so the state manager awakes first.
void createStartupObjects(engine::Engine& e);

// Builds the scaffold into the scene being built. Call inside a scene builder (or
// Engine::build): every object, also the items added after it, exists before any awake().
// Creates the start-up objects first when they do not exist yet.
LevelScaffold buildLevelScaffold(engine::Engine& e, const LevelSetup& setup);

// Registers the scene "Level1" built from the scaffold alone (until level files supply items).
void registerLevelScaffoldScenes(engine::Engine& e);

}  // namespace content
