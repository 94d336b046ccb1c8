// The designer-field tables of the menus and panels: every reference the scene set-up binds.
// Fields a panel looks up itself (SetBtn.setBtn and startPanel, GameOverPanel.sliderAniGo,
// uiManager and setBtnGo, WinPanel.setBtnGo) and state it keeps are not listed.
#include "game/ui/GameOverPanel.h"
#include "game/ui/SetPanel.h"
#include "game/ui/ShopPanel.h"
#include "game/ui/StartPanel.h"
#include "game/ui/WinPanel.h"

namespace game {

const FieldTable& StartPanel::fields() {
  // The function-local static is built on the first call and lives until the process ends, so
  // callers may keep the returned reference. It stores pointers to members rather than objects,
  // which lets one table serve every StartPanel.
  static const FieldTable table = FieldTableBuilder<StartPanel>("StartPanel")
                                      .object("ShopPanel", &StartPanel::ShopPanel)
                                      .build();
  return table;
}

const FieldTable& SetBtn::fields() {
  // SetPanel is both a class and a member of SetBtn; the qualified &SetBtn::SetPanel picks the
  // member, an object reference.
  static const FieldTable table =
      FieldTableBuilder<SetBtn>("SetBtn").object("SetPanel", &SetBtn::SetPanel).build();
  return table;
}

const FieldTable& SetPanel::fields() {
  // Both marks are bound as whole objects because SetPanel only switches them on and off.
  static const FieldTable table = FieldTableBuilder<SetPanel>("SetPanel")
                                      .object("soundBanned", &SetPanel::soundBanned)
                                      .object("musicBanned", &SetPanel::musicBanned)
                                      .build();
  return table;
}

const FieldTable& GameOverPanel::fields() {
  // A component entry gives its type twice: the template argument must fit the member, which the
  // compiler checks, and the string must name the same type, which it cannot check. A change of a
  // member's type needs both edited.
  static const FieldTable table =
      FieldTableBuilder<GameOverPanel>("GameOverPanel")
          .component<engine::Image>("clockMaskImg", "Image", &GameOverPanel::clockMaskImg)
          .component<engine::Text>("timertxt", "Text", &GameOverPanel::timertxt)
          .object("skipBtnGo", &GameOverPanel::skipBtnGo)
          .object("videoFailMsg", &GameOverPanel::videoFailMsg)
          .object("videoSuccessMsg", &GameOverPanel::videoSuccessMsg)
          .build();
  return table;
}

const FieldTable& WinPanel::fields() {
  // The slider and the two texts are bound as components because their values are written, the
  // other entries as objects to show or hide.
  static const FieldTable table =
      FieldTableBuilder<WinPanel>("WinPanel")
          .object("sliderAnimation", &WinPanel::sliderAnimation)
          .component<engine::Slider>("moneySlider", "Slider", &WinPanel::moneySlider)
          .component<engine::Text>("moneyLevelTxt", "Text", &WinPanel::moneyLevelTxt)
          .component<engine::Text>("moneySumText", "Text", &WinPanel::moneySumText)
          .object("videoFailMsg", &WinPanel::videoFailMsg)
          .object("videoSuccessMsg", &WinPanel::videoSuccessMsg)
          .build();
  return table;
}

const FieldTable& ShopPanel::fields() {
  // ShopPanel indexes skinShowList and skinChoseFrames by skin id, so the bound order matters:
  // entry 3 has to be the preview or frame of skin 3. priceArray is not bound, since start fills
  // it from kPrices.
  static const FieldTable table =
      FieldTableBuilder<ShopPanel>("ShopPanel")
          .component<SkinManager>("skinMgr", "SkinManager", &ShopPanel::skinMgr)
          .objects("skinShowList", &ShopPanel::skinShowList)
          .objects("skinChoseFrames", &ShopPanel::skinChoseFrames)
          .object("videoBtn", &ShopPanel::videoBtn)
          .object("buyBtn", &ShopPanel::buyBtn)
          .object("videoFailMsg", &ShopPanel::videoFailMsg)
          .object("videoSuccessMsg", &ShopPanel::videoSuccessMsg)
          .object("notEnoughMsg", &ShopPanel::notEnoughMsg)
          .object("buySuccessMsg", &ShopPanel::buySuccessMsg)
          .build();
  return table;
}

const FieldTable& SkinGrid::fields() {
  // The three numbers differ from cell to cell. skinId selects the list entries and store keys,
  // while price and needWatchVideoNumber feed the button labels only: Buy charges from ShopPanel's
  // priceArray, and the video unlock compares with the need held in the store. A changed number
  // therefore has to be changed in both places.
  static const FieldTable table =
      FieldTableBuilder<SkinGrid>("SkinGrid")
          .object("lockSkinGo", &SkinGrid::lockSkinGo)
          .object("choseSkinFrame", &SkinGrid::choseSkinFrame)
          .int32("skinId", &SkinGrid::skinId)
          .int32("price", &SkinGrid::price)
          .int32("needWatchVideoNumber", &SkinGrid::needWatchVideoNumber)
          .object("buyBtn", &SkinGrid::buyBtn)
          .object("videoBtn", &SkinGrid::videoBtn)
          .component<engine::Text>("buytxt", "Text", &SkinGrid::buytxt)
          .component<engine::Text>("videotxt", "Text", &SkinGrid::videotxt)
          .component<ShopPanel>("shopPanelCtrl", "ShopPanel", &SkinGrid::shopPanelCtrl)
          .build();
  return table;
}

// The materials are assets, not scene objects: only the mesh is a designer reference here.
const FieldTable& SkinManager::fields() {
  // Without this binding ChangeSkin logs an error and leaves the character's material as it was.
  static const FieldTable table =
      FieldTableBuilder<SkinManager>("SkinManager")
          .component<engine::SkinnedMeshRenderer>("characterSkinMesh", "SkinnedMeshRenderer",
                                                  &SkinManager::characterSkinMesh)
          .build();
  return table;
}

}  // namespace game
