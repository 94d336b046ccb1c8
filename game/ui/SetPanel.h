// The settings panel and the three small menu controls. SetPanel switches sound effects and
// music (saved at once under "SoundOn" and "MusicOn"), marks a switched-off setting, places
// the settings banner when shown, and on closing puts the level banner back and re-creates
// the promotion widgets under itself (so, hidden with it, they stay off the start screen).
// BackBtn returns to "Level1", DecorateBtn switches to "Decorate", SkinPanel hides itself.
#pragma once

#include "game/track/DesignerFields.h"
#include "platform/engine/object.h"

namespace game {

class SetPanel : public engine::Component {
 public:
  engine::Ref<engine::GameObject> soundBanned;  // over the sound toggle while sound is off
  engine::Ref<engine::GameObject> musicBanned;  // over the music toggle while music is off

  // Flips soundOn, saves it, shows or hides its mark. No click sound.
  void SoundBtnClick();
  // Flips musicOn, saves it, shows or hides its mark, stops the music or restarts it from its
  // beginning. No click sound.
  void MusicBtnClick();
  // Hides the panel, isSetting off, level banner, widgets under this panel (no guard).
  void Close();
  // Banner at the settings location, the current one hidden first.
  void HideAd();
  // The more-games (left 0, top 150) and privacy (top 250, right 0) widgets at scale 0.6
  // under this panel.
  void ShowAd();

  // Shows the marks of switched-off settings (hides none), then HideAd.
  void onEnable() override;

  // The designer's references, as the scene set-up and dumps see them.
  static const FieldTable& fields();
  const char* typeName() const override { return "SetPanel"; }
};

class BackBtn : public engine::Component {
 public:
  // Leaves for the start screen of the current level's scene ("Level" + currentLevel), the
  // run cleared on the way (GlobalValuesManager::LeaveToScene).
  void BackMainScene();
  const char* typeName() const override { return "BackBtn"; }
};

class DecorateBtn : public engine::Component {
 public:
  void LoadDecorateScene();  // the scene "Decorate", the run cleared on the way
  const char* typeName() const override { return "DecorateBtn"; }
};

class SkinPanel : public engine::Component {
 public:
  void Close();  // hides its own object
  const char* typeName() const override { return "SkinPanel"; }
};

}  // namespace game
