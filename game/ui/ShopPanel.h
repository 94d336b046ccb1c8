// The skin shop. Six skins (0 free and always owned; 1 to 5 bought with coins or unlocked by
// rewarded videos), a grid of cells (SkinGrid), one large preview per skin of which the last
// clicked is shown, and a shared buy button and video button acting on the shown preview.
// Clicking an owned cell chooses that skin (saved under "ChoseSkin"); the character's mesh
// takes the chosen skin's material (SkinManager) only when the shop closes and at level start.
// The one-shot flags changeSkin, isBuySkin and isRefreshVideoBtn carry the handlers' news to
// the first matching cell in its next frame.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "game/track/DesignerFields.h"
#include "platform/engine/effects.h"
#include "platform/engine/object.h"
#include "platform/engine/ui.h"

namespace game {

class SkinManager;

class ShopPanel : public engine::Component {
 public:
  static constexpr int kSkinCount = 6;
  static constexpr std::array<int32_t, kSkinCount> kPrices = {0, 3000, 5000, 10000, 15000, 20000};
  static constexpr float kMsgSeconds = 2.0f;

  engine::Ref<SkinManager> skinMgr;  // unset: the one on "Character", found in start()
  std::vector<engine::Ref<engine::GameObject>> skinShowList;     // previews by skin id
  std::vector<engine::Ref<engine::GameObject>> skinChoseFrames;  // chosen frames by skin id
  engine::Ref<engine::GameObject> videoBtn;
  engine::Ref<engine::GameObject> buyBtn;
  engine::Ref<engine::GameObject> videoFailMsg;
  engine::Ref<engine::GameObject> videoSuccessMsg;
  engine::Ref<engine::GameObject> notEnoughMsg;
  engine::Ref<engine::GameObject> buySuccessMsg;
  // Filled again in start(); holding the prices from construction means no skin is ever free
  // to a click that comes before the shop's first frame.
  std::array<int32_t, kSkinCount> priceArray = kPrices;

  // Buys the shown preview's skin with coins, or shows the not-enough message for 2.0 s. A
  // skin already owned is not sold again: only the click sound plays.
  void Buy();
  // A rewarded video towards the skin of the preview shown at the tap; a watched video counts
  // for that skin even when the answer comes after the player showed another or left.
  void WatchViedoToUnlock();
  // Click sound, the chosen material on the character, previews and shared buttons hidden,
  // isSetting off, (errors dropped) banner hidden and widgets under the shop, shop hidden.
  void Close();
  void ChangeShowSkin(int32_t skinIndex);   // exactly that preview shown
  void ChangeChoseSkin(int32_t skinIndex);  // exactly that chosen frame shown
  int32_t CurrentShowSkin() const;          // the first shown preview, 0 when none
  void HideMsg();                           // both buy messages hidden
  void HideAd();                            // banner hidden
  void ShowAd();                            // the widgets under the shop panel

  void onEnable() override;  // the chosen skin's preview shown
  void start() override;     // prices, SkinManager lookup

  // The designer's references, as the scene set-up and dumps see them.
  static const FieldTable& fields();
  const char* typeName() const override { return "ShopPanel"; }

 private:
  // One watched video towards skin p: its count saved, the skin unlocked at its need.
  static void countUnlockVideo(int32_t p);
};

class SkinGrid : public engine::Component {
 public:
  engine::Ref<engine::GameObject> lockSkinGo;      // the lock overlay
  engine::Ref<engine::GameObject> choseSkinFrame;  // the chosen frame
  int32_t skinId = 0;
  int32_t price = 0;                 // shown on the buy button for this cell
  int32_t needWatchVideoNumber = 0;  // shown on the video button for this cell
  engine::Ref<engine::GameObject> buyBtn;
  engine::Ref<engine::GameObject> videoBtn;
  engine::Ref<engine::Text> buytxt;
  engine::Ref<engine::Text> videotxt;
  engine::Ref<ShopPanel> shopPanelCtrl;

  // A click on the cell: preview it; choose it when owned, else offer buy and video.
  void ChoseSkin();

  void onEnable() override;  // chosen frame and lock as saved
  void update() override;    // consumes the shop's one-shot flags

  // The designer's references, as the scene set-up and dumps see them.
  static const FieldTable& fields();
  const char* typeName() const override { return "SkinGrid"; }

 private:
  bool owned() const;
  void labelVideoButton();
};

// On "Character": puts the chosen skin's material on the character's body mesh.
class SkinManager : public engine::Component {
 public:
  std::vector<std::shared_ptr<engine::Material>> skinMaterial;  // by skin id
  engine::Ref<engine::SkinnedMeshRenderer> characterSkinMesh;

  // skinMaterial[choseSkin] on the mesh; an id without a material logs an error.
  void ChangeSkin();
  void start() override { ChangeSkin(); }

  // The designer's references, as the scene set-up and dumps see them.
  static const FieldTable& fields();
  const char* typeName() const override { return "SkinManager"; }
};

}  // namespace game
