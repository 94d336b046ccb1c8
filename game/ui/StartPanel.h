// The start screen of a level scene. StartPanel opens the skin shop from its shop button.
// SetBtn sits beside it: it binds its own button to the settings panel and, each frame,
// watches for the start gesture (the first drag on the screen outside the controls, while no
// shop or settings is open and no run is under way), which reports the level start, starts the
// run and removes the start screen with its widgets and icon advert.
// StartScreenAds is the start step of the run outcome controller: the start screen's banner,
// more-games widget, icon advert and privacy widget.
#pragma once

#include "game/track/DesignerFields.h"
#include "platform/engine/object.h"
#include "platform/engine/ui.h"

namespace game {

class UIManager;

class StartPanel : public engine::Component {
 public:
  engine::Ref<engine::GameObject> ShopPanel;  // the skin shop panel; designer-set

  // isSetting on, shows the shop, click sound, then (errors dropped) the shop banner and both
  // widgets hidden.
  void ShowShop();
  // Banner at the shop location, without hiding the current one first.
  void ShowAd();

  // The designer's references, as the scene set-up and dumps see them.
  static const FieldTable& fields();
  const char* typeName() const override { return "StartPanel"; }
};

class SetBtn : public engine::Component {
 public:
  engine::Ref<engine::Button> setBtn;          // the button on this object (awake)
  engine::Ref<engine::GameObject> SetPanel;    // the settings panel; designer-set
  engine::Ref<engine::GameObject> startPanel;  // "StartPanel", looked up in awake

  // isSetting on, click sound, shows the settings panel (its enable handling places the
  // banner), then (errors dropped) both widgets hidden and, unless "isInterstitial_Set" is
  // false, an interstitial at the settings location.
  void ShowSetPanel();
  // Removes the start screen's widgets and icon (errors dropped) and hides the start panel.
  void HideObj();

  // Finds its button and binds ShowSetPanel to it; finds "StartPanel".
  void awake() override;
  // The start gesture.
  void update() override;

  // The designer's references, as the scene set-up and dumps see them.
  static const FieldTable& fields();
  const char* typeName() const override { return "SetBtn"; }
};

// Installs the start step placement on UIManager (UIManager::onStartScreen).
void installStartScreenAds();
// The placement itself, in order, without a guard: banner at Home; more-games widget under the
// canvas (left 0, top 150, scale 0.6); icon advert (top 300, right 0); privacy widget under the
// canvas (top 250, right 0, scale 0.6).
void placeStartScreenAds(UIManager& ui);

}  // namespace game
