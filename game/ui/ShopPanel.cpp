#include "game/ui/ShopPanel.h"

#include "game/state/GlobalValuesManager.h"
#include "game/ui/PanelKit.h"
#include "game/ui/PanelSupport.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"

namespace game {

using G = GlobalValuesManager;

namespace {

// With 6 entries ids 0 to 5 pass, while -1 and 6 fail. Ids come from the scene and from saved
// state, so they are checked before they index a list.
bool validSkin(int32_t id, size_t count) {
  return id >= 0 && static_cast<size_t>(id) < count;
}

// Hides every shown object of the list, then shows entry `index` (when it exists).
void showOnly(std::vector<engine::Ref<engine::GameObject>>& list, int32_t index,
              const char* field) {
  // Everything is hidden first so that at most one entry is shown, which CurrentShowSkin relies
  // on. A bad index leaves none shown.
  for (auto& o : list)
    if (panel::isShown(o)) o->setActive(false);
  if (validSkin(index, list.size()))
    panel::setShown(list[index], true, "ShopPanel", field);
  else
    engine::log::error(std::string("ShopPanel: no ") + field +
                       " entry #skin=" + std::to_string(index));
}

}  // namespace

void ShopPanel::onEnable() {
  // Hides nothing itself: Close has already hidden the previews, so the chosen skin's is the only
  // one up.
  if (validSkin(G::choseSkin, skinShowList.size()))
    panel::setShown(skinShowList[G::choseSkin], true, "ShopPanel", "skinShowList");
  else
    engine::log::error("ShopPanel: no preview for the chosen skin #skin=" +
                       std::to_string(G::choseSkin));
}

void ShopPanel::start() {
  priceArray = kPrices;
  // A designer's binding wins; the search by name is only the fallback, and skinMgr may still be
  // null after it.
  if (!skinMgr)
    if (engine::GameObject* character = engine().find("Character"))
      skinMgr = character->getComponent<SkinManager>();
}

void ShopPanel::ChangeShowSkin(int32_t skinIndex) {
  showOnly(skinShowList, skinIndex, "skinShowList");
}

void ShopPanel::ChangeChoseSkin(int32_t skinIndex) {
  showOnly(skinChoseFrames, skinIndex, "skinChoseFrames");
}

int32_t ShopPanel::CurrentShowSkin() const {
  // The first shown entry wins. With none shown the result is 0, the free skin, which Buy refuses
  // to sell.
  for (size_t i = 0; i < skinShowList.size(); ++i)
    if (panel::isShown(skinShowList[i])) return static_cast<int32_t>(i);
  return 0;
}

void ShopPanel::HideMsg() {
  // Going through isShown makes a missing message object pass silently here; the error line comes
  // when the message is to be shown.
  if (panel::isShown(notEnoughMsg)) notEnoughMsg->setActive(false);
  if (panel::isShown(buySuccessMsg)) buySuccessMsg->setActive(false);
}

void ShopPanel::Buy() {
  panel::playClickSound();
  const int32_t id = CurrentShowSkin();
  // A skin already owned (the free one, one bought by a tap earlier in the same frame) is not
  // sold again.
  if (id == 0 || panel::savedInt(SaveKeys::unlockSkin(id)) == 1) return;
  const int32_t price = priceArray[validSkin(id, priceArray.size()) ? id : 0];
  // Coins equal to the price are enough: 200 coins buy a skin priced 200, 199 bring up the
  // message.
  if (G::coin < price) {
    HideMsg();
    panel::setShown(notEnoughMsg, true, "ShopPanel", "notEnoughMsg");
    invoke("HideMsg", kMsgSeconds, [this] { HideMsg(); });
    return;
  }
  engine::log::info("购买成功");
  // The skin is saved before the coins go: a game killed between the two saves has charged
  // nothing for it rather than taken the coins for a skin it never saved.
  panel::saveInt(SaveKeys::unlockSkin(id), 1);
  if (G::instance)
    G::instance->ReduceCoin(price);
  else
    engine::log::error("ShopPanel: no GlobalValuesManager to charge");
  // The store already holds the 1 that SkinGrid::update checks through owned() before it removes
  // the lock.
  G::SkinUnlocked();
  HideMsg();
  panel::setShown(buySuccessMsg, true, "ShopPanel", "buySuccessMsg");
  invoke("HideMsg", kMsgSeconds, [this] { HideMsg(); });
  panel::playBuySound();
}

void ShopPanel::WatchViedoToUnlock() {
  // The video counts towards the skin shown at the tap: the answer comes later (the video is
  // shown after a delay on some platforms), and by then the player may have shown another
  // preview or closed the shop.
  const int32_t skin = CurrentShowSkin();
  engine::Ref<ShopPanel> self(this);
  panelKit().showReardVideoAd(rewardCallback(
      [self, skin] {
        countUnlockVideo(skin);
        if (self) panel::setShown(self->videoSuccessMsg, true, "ShopPanel", "videoSuccessMsg");
      },
      [self] {
        if (self) panel::setShown(self->videoFailMsg, true, "ShopPanel", "videoFailMsg");
      }));
}

void ShopPanel::countUnlockVideo(int32_t p) {
  engine::log::info("看视频解锁皮肤");
  const int32_t count = saturatingAdd(panel::savedInt(SaveKeys::unlockVideo(p)), 1);
  panel::saveInt(SaveKeys::unlockVideo(p), count);
  engine::log::info("UnlockVideo" + std::to_string(p) + " = " + std::to_string(count));
  // At or past the need: a count saved just before a kill that left the skin locked would
  // otherwise pass the need for good.
  if (count >= panel::savedInt(SaveKeys::needUnlockVideo(p))) {
    panel::saveInt(SaveKeys::unlockSkin(p), 1);
    G::SkinUnlocked();
  } else {
    G::VideoCounted();
  }
}

void ShopPanel::Close() {
  panel::playClickSound();
  // Applies the chosen skin, not the previewed one, so looking at a locked skin does not change
  // the character.
  if (skinMgr)
    skinMgr->ChangeSkin();
  else
    engine::log::error("ShopPanel: no SkinManager to dress the character");
  for (auto& o : skinShowList)
    if (panel::isShown(o)) o->setActive(false);
  G::ClosePanel();
  // Back to a running track: an interstitial asked for while the panel was open and not yet
  // shown would cover it.
  if (G::runIsLive()) guarded([] { panelKit().dropPendingFullScreenAds(); });
  if (panel::isShown(videoBtn)) videoBtn->setActive(false);
  if (panel::isShown(buyBtn)) buyBtn->setActive(false);
  // The guard keeps a failing advert call from stopping the panel from being hidden below.
  guarded([this] {
    HideAd();
    ShowAd();
  });
  gameObject().setActive(false);
}

void ShopPanel::HideAd() {
  panelKit().hideBannerAd();
}

void ShopPanel::ShowAd() {
  showMoreGamesWidgetOn(gameObject());
  showPrivacyWidgetOn(gameObject());
}

bool SkinGrid::owned() const {
  return panel::savedInt(SaveKeys::unlockSkin(skinId)) == 1;
}

void SkinGrid::labelVideoButton() {
  // Reads as watched/needed, for example "1/3".
  panel::setText(videotxt,
                 std::to_string(panel::savedInt(SaveKeys::unlockVideo(skinId))) + "/" +
                     std::to_string(needWatchVideoNumber),
                 "SkinGrid", "videotxt");
}

void SkinGrid::onEnable() {
  // Skin 0 is free and has no lock to remove, so its cell returns before the lock reference and
  // the ownership key are used.
  if (skinId == 0) {
    if (G::choseSkin == 0) panel::setShown(choseSkinFrame, true, "SkinGrid", "choseSkinFrame");
    return;
  }
  if (skinId == G::choseSkin) {
    panel::setShown(lockSkinGo, false, "SkinGrid", "lockSkinGo");
    panel::setShown(choseSkinFrame, true, "SkinGrid", "choseSkinFrame");
  }
  if (owned()) panel::setShown(lockSkinGo, false, "SkinGrid", "lockSkinGo");
}

void SkinGrid::ChoseSkin() {
  if (!shopPanelCtrl) {
    engine::log::error("SkinGrid: shopPanelCtrl not set");
    return;
  }
  // The preview moves before any branch, because Buy and the video outcome act on whatever skin it
  // shows. For a locked skin the preview and buttons are all that change; the saved choice and the
  // frame stay.
  shopPanelCtrl->ChangeShowSkin(skinId);
  if (skinId == 0) {
    shopPanelCtrl->ChangeChoseSkin(0);
    panel::setShown(buyBtn, false, "SkinGrid", "buyBtn");
    panel::setShown(videoBtn, false, "SkinGrid", "videoBtn");
    panel::saveInt(SaveKeys::ChoseSkin, 0);
    G::ChooseSkin(0);
  } else if (skinId == G::choseSkin) {
    // This skin is already the choice, so there is nothing to save and only the offer buttons go.
    panel::setShown(buyBtn, false, "SkinGrid", "buyBtn");
    panel::setShown(videoBtn, false, "SkinGrid", "videoBtn");
  } else if (!owned()) {
    panel::setShown(videoBtn, true, "SkinGrid", "videoBtn");
    panel::setShown(buyBtn, true, "SkinGrid", "buyBtn");
    panel::setText(buytxt, std::to_string(price), "SkinGrid", "buytxt");
    labelVideoButton();
  } else {
    shopPanelCtrl->ChangeChoseSkin(skinId);
    panel::setShown(buyBtn, false, "SkinGrid", "buyBtn");
    panel::setShown(videoBtn, false, "SkinGrid", "videoBtn");
    // The choice is stored as well as set in memory, so it can be restored on a later launch.
    panel::saveInt(SaveKeys::ChoseSkin, skinId);
    G::ChooseSkin(skinId);
  }
}

void SkinGrid::update() {
  // Each of the three flags is acknowledged only by the cell it concerns; other cells leave it up,
  // so the order in which cells update does not matter.
  if (G::changeSkin && G::choseSkin == skinId) {
    panel::setShown(choseSkinFrame, true, "SkinGrid", "choseSkinFrame");
    G::SkinFrameShown();
  }
  // The lock still being visible singles out the newly unlocked cell. Cells owned earlier hid
  // theirs in onEnable and so do not use up the flag.
  if (G::isBuySkin && owned() && panel::isShown(lockSkinGo)) {
    engine::log::info("解锁lock框");
    lockSkinGo->setActive(false);
    panel::setShown(buyBtn, false, "SkinGrid", "buyBtn");
    panel::setShown(videoBtn, false, "SkinGrid", "videoBtn");
    G::LockRemoved();
  }
  // Only the cell whose skin is previewed redraws the count, since the video was credited to that
  // skin.
  if (G::isRefreshVideoBtn && shopPanelCtrl && shopPanelCtrl->CurrentShowSkin() == skinId) {
    labelVideoButton();
    G::VideoCounterRedrawn();
  }
}

void SkinManager::ChangeSkin() {
  if (!characterSkinMesh) {
    engine::log::error("SkinManager: characterSkinMesh not set");
    return;
  }
  // The range is tested before the entry is read, then the entry for null. On either failure the
  // character keeps its present material.
  if (!validSkin(G::choseSkin, skinMaterial.size()) || !skinMaterial[G::choseSkin]) {
    engine::log::error("SkinManager: no material for the chosen skin #skin=" +
                       std::to_string(G::choseSkin));
    return;
  }
  characterSkinMesh->setSharedMaterial(skinMaterial[G::choseSkin]);
}

}  // namespace game
