#include "game/ui/SetPanel.h"

#include "game/audio/MusicManager.h"
#include "game/state/GlobalValuesManager.h"
#include "game/track/GuidePanel.h"
#include "game/ui/PanelKit.h"
#include "game/ui/PanelSupport.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"

namespace game {

using G = GlobalValuesManager;

void SetPanel::onEnable() {
  if (!G::musicOn) panel::setShown(musicBanned, true, "SetPanel", "musicBanned");
  if (!G::soundOn) panel::setShown(soundBanned, true, "SetPanel", "soundBanned");
  HideAd();
}

void SetPanel::HideAd() {
  panelKit().hideBannerAd();
  panelKit().showBannerAd(qo::QoAdLocation::Set);
}

namespace {

// Turns one of the two switches to `on`: saved as 1 or 0 under `key`, `line` logged, the flag
// set, and the "banned" mark over the toggle shown while the switch is off.
void setSwitch(void (*set)(bool), const char* key, bool on, const char* line,
               const engine::Ref<engine::GameObject>& banned, const char* field) {
  panel::saveInt(key, on ? 1 : 0);
  engine::log::info(line);
  set(on);
  panel::setShown(banned, !on, "SetPanel", field);
}

}  // namespace

void SetPanel::SoundBtnClick() {
  if (G::soundOn)
    setSwitch(&G::SetSound, SaveKeys::SoundOn, false, "关闭音效", soundBanned, "soundBanned");
  else
    setSwitch(&G::SetSound, SaveKeys::SoundOn, true, "开启音效", soundBanned, "soundBanned");
}

void SetPanel::MusicBtnClick() {
  if (G::musicOn) {
    setSwitch(&G::SetMusic, SaveKeys::MusicOn, false, "关闭音乐", musicBanned, "musicBanned");
    if (MusicManager::instance) MusicManager::instance->StopBKMusic();
  } else {
    setSwitch(&G::SetMusic, SaveKeys::MusicOn, true, "开启音乐", musicBanned, "musicBanned");
    if (MusicManager::instance) MusicManager::instance->PlayBkMusic();
  }
  if (!MusicManager::instance) engine::log::error("SetPanel: no MusicManager for the music");
}

void SetPanel::Close() {
  gameObject().setActive(false);
  G::ClosePanel();
  // Back to a running track: an interstitial asked for while the panel was open and not yet
  // shown would cover it.
  if (G::runIsLive()) guarded([] { panelKit().dropPendingFullScreenAds(); });
  panelKit().hideBannerAd();
  panelKit().showBannerAd(qo::QoAdLocation::Level);
  ShowAd();
}

void SetPanel::ShowAd() {
  showMoreGamesWidgetOn(gameObject());
  showPrivacyWidgetOn(gameObject());
}

void BackBtn::BackMainScene() {
  // Back to the start screen of the level being played: the level strip, the reports and the
  // next level all go by currentLevel, so the scene does too. The settings panel that holds
  // the button goes with this scene without closing; leaving clears what it and the run set.
  GuidePanel::hasStop = false;
  G::LeaveToScene(engine(), "Level" + std::to_string(G::currentLevel));
}

void DecorateBtn::LoadDecorateScene() {
  GuidePanel::hasStop = false;
  G::LeaveToScene(engine(), "Decorate");
}

void SkinPanel::Close() {
  gameObject().setActive(false);
}

}  // namespace game
