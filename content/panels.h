// The menus and panels of every level scene, built into the scaffold's canvas: the start
// screen (start panel with its shop and decoration buttons, the settings button), the
// settings panel, the skin shop, the game-over and win panels' controls, and the rewarded-video
// result messages. Every control that a script may press has a stable object name (listed in
// PanelNames); the character gets its skins. Also installs the start screen's advert
// placement on the run outcome controller, and, before the level's first frame, puts the coin
// balance on the board of every money total (a "BoardNumber" text kept by a MoneyTxt).
#pragma once

#include "platform/engine/engine.h"

namespace game {
class StartPanel;
class SetBtn;
class SetPanel;
class ShopPanel;
class GameOverPanel;
class WinPanel;
class SkinManager;
}  // namespace game

namespace content {

struct LevelScaffold;

// Object names of the panels and their controls.
struct PanelNames {
  static constexpr const char* StartPanel = "StartPanel";
  static constexpr const char* ShopBtn = "ShopBtn";
  static constexpr const char* DecorateBtn = "DecorateBtn";
  static constexpr const char* SetBtn = "SetBtn";
  static constexpr const char* SetPanel = "SetPanel";
  static constexpr const char* SoundBtn = "SoundBtn";
  static constexpr const char* MusicBtn = "MusicBtn";
  static constexpr const char* SoundBanned = "SoundBanned";
  static constexpr const char* MusicBanned = "MusicBanned";
  static constexpr const char* SetCloseBtn = "SetCloseBtn";
  static constexpr const char* BackBtn = "BackBtn";
  static constexpr const char* ShopPanel = "ShopPanel";
  static constexpr const char* ShopCloseBtn = "ShopCloseBtn";
  static constexpr const char* BuyBtn = "BuyBtn";
  static constexpr const char* BuyTxt = "BuyTxt";
  static constexpr const char* VideoBtn = "VideoBtn";
  static constexpr const char* VideoTxt = "VideoTxt";
  static constexpr const char* NotEnoughMsg = "NotEnoughMsg";
  static constexpr const char* BuySuccessMsg = "BuySuccessMsg";
  static constexpr const char* ShopVideoFailMsg = "ShopVideoFailMsg";
  static constexpr const char* ShopVideoSuccessMsg = "ShopVideoSuccessMsg";
  // Cells, previews, locks and frames are these prefixes followed by the skin id 0..5.
  static constexpr const char* SkinCell = "SkinCell";
  static constexpr const char* SkinShow = "SkinShow";
  static constexpr const char* SkinLock = "SkinLock";
  static constexpr const char* SkinFrame = "SkinFrame";
  static constexpr const char* ClockImg = "ClockImg";
  static constexpr const char* ClockTxt = "ClockTxt";
  static constexpr const char* ReviveBtn = "ReviveBtn";
  static constexpr const char* SkipBtn = "SkipBtn";
  static constexpr const char* MoneyLevelTxt = "MoneyLevelTxt";
  static constexpr const char* MoneyBar = "MoneyBar";
  static constexpr const char* MoneySumTxt = "MoneySumTxt";
  static constexpr const char* RewardBtn = "RewardBtn";
  static constexpr const char* NextBtn = "NextBtn";
  // Shared by the game-over and win panels; under the canvas, so they outlive the panels.
  static constexpr const char* VideoSuccessMsg = "VideoSuccessMsg";
  static constexpr const char* VideoFailMsg = "VideoFailMsg";
};

// What buildPanels made, for tests.
struct Panels {
  game::StartPanel* startPanel = nullptr;
  game::SetBtn* setBtn = nullptr;
  game::SetPanel* setPanel = nullptr;
  game::ShopPanel* shopPanel = nullptr;
  game::GameOverPanel* gameOverPanel = nullptr;
  game::WinPanel* winPanel = nullptr;
  game::SkinManager* skinManager = nullptr;
};

// Builds the panels into the scaffold's scene (call inside the scene build, after the
// scaffold's objects exist). The settings, shop, game-over and win panels start hidden.
Panels buildPanels(engine::Engine& e, LevelScaffold& scaffold);

}  // namespace content
