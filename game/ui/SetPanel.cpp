#include "game/ui/SetPanel.h"

#include "game/audio/MusicManager.h"
#include "game/state/GlobalValuesManager.h"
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

void SetPanel::SoundBtnClick() {
  if (G::soundOn) {
    panel::saveInt(SaveKeys::SoundOn, 0);
    engine::log::info("关闭音效");
    G::soundOn = false;
    panel::setShown(soundBanned, true, "SetPanel", "soundBanned");
  } else {
    panel::saveInt(SaveKeys::SoundOn, 1);
    engine::log::info("开启音效");
    G::soundOn = true;
    panel::setShown(soundBanned, false, "SetPanel", "soundBanned");
  }
}

void SetPanel::MusicBtnClick() {
  if (G::musicOn) {
    panel::saveInt(SaveKeys::MusicOn, 0);
    engine::log::info("关闭音乐");
    G::musicOn = false;
    panel::setShown(musicBanned, true, "SetPanel", "musicBanned");
    if (MusicManager::instance) MusicManager::instance->StopBKMusic();
  } else {
    panel::saveInt(SaveKeys::MusicOn, 1);
    engine::log::info("开启音乐");
    G::musicOn = true;
    panel::setShown(musicBanned, false, "SetPanel", "musicBanned");
    if (MusicManager::instance) MusicManager::instance->PlayBkMusic();
  }
  if (!MusicManager::instance) engine::log::error("SetPanel: no MusicManager for the music");
}

void SetPanel::Close() {
  gameObject().setActive(false);
  G::isSetting = false;
  panelKit().hideBannerAd();
  panelKit().showBannerAd(qo::QoAdLocation::Level);
  ShowAd();
}

void SetPanel::ShowAd() {
  qo::QoAdParame moreGames;
  moreGames.parent = &gameObject();
  moreGames.scale = 0.6f;
  moreGames.left = 0;
  moreGames.top = 150;
  panelKit().showMoreGamesWidget(moreGames);

  qo::QoAdParame privacy;
  privacy.parent = &gameObject();
  privacy.top = 250;
  privacy.right = 0;
  privacy.scale = 0.6f;
  panelKit().showPrivacyWidget(privacy);
}

void BackBtn::BackMainScene() {
  G::isStart = false;
  engine().loadScene("Level1");
}

void DecorateBtn::LoadDecorateScene() {
  engine().loadScene("Decorate");
}

void SkinPanel::Close() {
  gameObject().setActive(false);
}

}  // namespace game
