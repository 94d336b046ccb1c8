#include "content/level_scaffold.h"

#include <memory>

#include "content/panels.h"
#include "content/scenes.h"
#include "content/sounds.h"
#include "game/audio/MusicManager.h"
#include "game/state/GlobalValuesManager.h"
#include "game/state/UIManager.h"
#include "game/track/SliderAnimation.h"
#include "platform/engine/effects.h"
#include "platform/engine/figure.h"

namespace content {

namespace {

constexpr int kCharacterLayer = 8;

// A full-screen panel under the canvas, hidden until the run's end shows it.
engine::GameObject* hiddenPanel(engine::Engine& e, engine::GameObject& canvas, const char* name) {
  engine::GameObject* panel = e.createObject(name, &canvas.transform());
  panel->addComponent<engine::RectTransform>(1080.0f, 1920.0f);
  panel->setActive(false);
  return panel;
}

}  // namespace

void ensureFigureClips(engine::Engine& e) {
  if (e.resources().load<engine::PoseClip>(engine::clipResourcePath(engine::kClipLean)) &&
      e.resources().load<engine::PoseClip>(engine::clipResourcePath(engine::kClipStretch)))
    return;
  engine::loadFigureClips(e, assetsDir() + "/clips");
}

void createStartupObjects(engine::Engine& e) {
  if (!e.findComponent<game::GlobalValuesManager>())
    e.createObject("GlobalValuesManager")->addComponent<game::GlobalValuesManager>();
  if (!e.findComponent<game::MusicManager>()) {
    auto* music = e.createObject("MusicManager")->addComponent<game::MusicManager>();
    music->clipList = soundClipList(e);
  }
}

LevelScaffold buildLevelScaffold(engine::Engine& e, const LevelSetup& setup) {
  createStartupObjects(e);
  ensureFigureClips(e);
  LevelScaffold s;

  // The UI root with the run outcome controller and its two panels.
  s.canvas = e.createObject("Canvas");
  s.canvas->addComponent<engine::Canvas>();
  s.uiManager = s.canvas->addComponent<game::UIManager>();
  s.gameOverPanel = hiddenPanel(e, *s.canvas, "GameOverPanel");
  s.winPanel = hiddenPanel(e, *s.canvas, "WinPanel");
  s.uiManager->gameOverPanel = s.gameOverPanel;
  s.uiManager->winPanel = s.winPanel;

  // The steering slider near the bottom, above the banner strip; the game moves it from code.
  s.steering = e.createObject("SliderAnimation", &s.canvas->transform());
  auto* rect = s.steering->addComponent<engine::RectTransform>(800.0f, 40.0f);
  rect->setAnchoredPosition({0, -700});
  s.slider = s.steering->addComponent<engine::Slider>();
  s.slider->setRange(0, 1);
  s.slider->setValueWithoutNotify(0.5f);
  s.sliderAnimation = s.steering->addComponent<game::SliderAnimation>();
  s.sliderAnimation->_sd = s.slider;
  s.sliderAnimation->moveAni = setup.moveAni;
  game::SliderAnimation* steering = s.sliderAnimation;
  s.slider->onValueChanged.addListener(*steering, [steering](float) { steering->sliderChanger(); });

  // The character on layer 8 and its shadow: the same figure with a collider per bone.
  s.character = engine::buildHumanoid(e, nullptr, "Character", true);
  s.character->transform().setPosition(setup.characterPosition);
  engine::setFigureLayer(*s.character, kCharacterLayer);
  s.characterAnimator = engine::attachFigureAnimator(e, *s.character);
  s.camera = e.createObject("ViewCamera")->addComponent<engine::ViewCamera>();
  s.camera->follow = s.character;

  s.shadow = engine::buildHumanoid(e, nullptr, "Shadow", true);
  s.shadow->transform().setPosition(setup.shadowPosition);
  s.shadowAnimator = engine::attachFigureAnimator(e, *s.shadow);
  // A faint dark figure ahead on the track: the player sees the current pose meet the next
  // obstacle before the character does.
  auto* shadowLook = s.shadow->addComponent<engine::SkinnedMeshRenderer>();
  shadowLook->mesh = "Humanoid";
  auto shade = std::make_shared<engine::Material>();
  shade->name = "Shadow";
  shade->color = {0.1f, 0.12f, 0.2f, 0.35f};
  shadowLook->setSharedMaterial(std::move(shade));

  // The menus and panels with their controls, and the character's skins.
  buildPanels(e, s);
  return s;
}

void registerLevelScaffoldScenes(engine::Engine& e) {
  e.registerScene("Level1", [](engine::Engine& en) { buildLevelScaffold(en, LevelSetup{}); });
}

}  // namespace content
