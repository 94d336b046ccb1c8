/*
 * Moves the player from the start screen into the shop, the settings or a run, and places that
 * screen's adverts. Both panel openers go through G::OpenPanel, and the drag check reads isSetting
 * and isStart, so an open panel or a run under way blocks a start. Kit calls in the click and drag
 * handlers sit inside guarded, apart from the state changes, so a failing advert stops neither
 * panel nor run. placeStartScreenAds has no guard of its own and is reached through a hook on
 * UIManager.
 */
#include "game/ui/StartPanel.h"

#include "game/state/GlobalValuesManager.h"
#include "game/state/UIManager.h"
#include "game/ui/PanelKit.h"
#include "game/ui/PanelSupport.h"
#include "platform/engine/engine.h"
#include "platform/engine/event_system.h"
#include "platform/engine/log.h"

namespace game {

using G = GlobalValuesManager;

void StartPanel::ShowShop() {
  G::OpenPanel();
  panel::setShown(ShopPanel, true, "StartPanel", "ShopPanel");
  panel::playClickSound();
  guarded([this] {
    ShowAd();
    panelKit().hideMoreGamesWidget();
    panelKit().hidePrivacyWidget();
  });
}

void StartPanel::ShowAd() {
  panelKit().showBannerAd(qo::QoAdLocation::Skin);
}

void SetBtn::awake() {
  setBtn = gameObject().getComponent<engine::Button>();
  if (setBtn)
    setBtn->onClick.addListener(*this, [this] { ShowSetPanel(); });
  else
    engine::log::error("SetBtn: no button on " + gameObject().name());
  startPanel = engine().find("StartPanel");
}

void SetBtn::update() {
  engine::Input& in = engine().input();
  if (in.touchCount() == 0) return;
  // Touch 0 alone counts, and only while it moves: a tap held still starts nothing, nor does a
  // second finger's drag.
  if (in.getTouch(0).phase != engine::TouchPhase::Moved) return;
  if (G::isSetting || G::isStart || engine::EventSystem::of(engine()).isPointerOverGameObject())
    return;
  engine::log::info("开始游戏");
  // Reported in a guard of its own, so an error here cannot keep BeginRun from running.
  guarded([] { panelKit().GameStart(G::currentLevel); });
  G::BeginRun();
  guarded([] { panelKit().dropPendingFullScreenAds(); });
  HideObj();
}

void SetBtn::HideObj() {
  guarded([] {
    panelKit().hideMoreGamesWidget();
    panelKit().hideNativeIcon();
    panelKit().hidePrivacyWidget();
  });
  // Outside the guard, so the start panel is hidden even when a widget call fails.
  panel::setShown(startPanel, false, "SetBtn", "startPanel");
}

void SetBtn::ShowSetPanel() {
  G::OpenPanel();
  panel::playClickSound();
  panel::setShown(SetPanel, true, "SetBtn", "SetPanel");
  guarded([] {
    panelKit().hideMoreGamesWidget();
    panelKit().hidePrivacyWidget();
    if (panelKit().getConfigBooleanValue("isInterstitial_Set", true))
      panelKit().showIntersititialAd(qo::QoAdLocation::Set);
  });
}

void placeStartScreenAds(UIManager& ui) {
  engine::GameObject* canvas = &ui.gameObject();
  panelKit().showBannerAd(qo::QoAdLocation::Home);

  showMoreGamesWidgetOn(*canvas);

  qo::QoAdParame icon;
  icon.top = 300;
  icon.right = 0;
  panelKit().showNativeIconAd(icon);

  showPrivacyWidgetOn(*canvas);
}

void installStartScreenAds() {
  UIManager::onStartScreen = &placeStartScreenAds;
}

}  // namespace game
