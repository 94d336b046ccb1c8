/*
 * Builds the screen where the player picks a skin for the character. A hidden humanoid is made and
 * dressed first, because two later parts need it: the picture on the stage shows it, and the skin
 * row gets its skin manager. A click on a skin runs SkinChoice::Choose, which checks ownership,
 * saves the id, sets it in the game's global values, redresses the figure and updates the
 * highlights and locks. Those global values are the shared state: the row reads the worn skin from
 * there and keeps no copy.
 */
#include "content/decorate_scene.h"

#include <string>
#include <vector>

#include "content/skins.h"
#include "game/state/GlobalValuesManager.h"
#include "game/ui/PanelSupport.h"
#include "game/ui/SetPanel.h"
#include "game/ui/ShopPanel.h"
#include "platform/engine/figure.h"
#include "platform/engine/figure_picture.h"
#include "platform/engine/ui.h"

namespace content {

namespace {

using engine::Color;
using engine::GameObject;
using engine::Vec2;

constexpr Color kBack{0.14f, 0.2f, 0.42f, 1};
constexpr Color kOrange{1.0f, 0.64f, 0.1f, 1};
constexpr Color kBlue{0.27f, 0.52f, 0.95f, 1};

GameObject* uiRect(engine::Engine& e, const std::string& name, GameObject& parent, Vec2 size,
                   Vec2 pos) {
  GameObject* o = e.createObject(name, &parent.transform());
  o->addComponent<engine::RectTransform>(size.x, size.y)->setAnchoredPosition(pos);
  return o;
}

// Pictures let touches through unless `catches` is set, so decoration laid over a button does not
// take its click. The two buttons, the skin cells and the note panel pass true.
engine::Image* paint(GameObject& o, Color c, const char* sprite = "", bool catches = false) {
  auto* img = o.addComponent<engine::Image>();
  img->color = c;
  img->sprite = sprite;
  img->raycastTarget = catches;
  return img;
}

// Labels do not take touches, because some lie on top of a button that has to get them.
engine::Text* caption(engine::Engine& e, const std::string& name, GameObject& parent,
                      const std::string& text, Vec2 size, int fontSize = 44, Vec2 pos = {0, 0}) {
  auto* t = uiRect(e, name, parent, size, pos)->addComponent<engine::Text>();
  t->text = text;
  t->fontSize = fontSize;
  t->color = Color::white();
  t->horizontalAlign = engine::HorizontalAlign::Center;
  t->verticalAlign = engine::VerticalAlign::Middle;
  t->raycastTarget = false;
  return t;
}

// Skin 0 counts as owned without a look at the save. Any other id needs exactly 1 under its unlock
// key; another value leaves it locked.
bool owned(int skin) {
  return skin == 0 || game::panel::savedInt(game::SaveKeys::unlockSkin(skin)) == 1;
}

// The row of skins in the decoration scene: an owned skin is chosen by a click, saved under
// "ChoseSkin" as the shop saves it, and put on the character at once; a locked one shows its
// padlock and does nothing.
class SkinChoice : public engine::Component {
 public:
  game::SkinManager* skins = nullptr;
  // The two lists must stay equally long: refresh() loops over frames and reads locks at the same
  // index without checking its size. An empty Ref is allowed and skipped.
  std::vector<engine::Ref<GameObject>> frames, locks;  // by skin id

  // The range test comes first, so no unlock key is looked up for an id outside the row.
  // ChangeSkin() is passed no id, so the choice goes into the global values before it runs, and
  // refresh() comes last because it compares against choseSkin. Without a skin manager the choice
  // is still saved.
  void Choose(int skin) {
    if (skin < 0 || skin >= kSkinCount || !owned(skin)) return;
    game::panel::playClickSound();
    game::panel::saveInt(game::SaveKeys::ChoseSkin, skin);
    game::GlobalValuesManager::ChooseSkin(skin);
    if (skins) skins->ChangeSkin();
    refresh();
  }
  void onEnable() override { refresh(); }
  const char* typeName() const override { return "SkinChoice"; }

 private:
  // Ownership is read from the save on each call, so a skin unlocked elsewhere shows as open the
  // next time the row is enabled.
  void refresh() {
    for (int id = 0; id < static_cast<int>(frames.size()); ++id) {
      if (frames[static_cast<size_t>(id)])
        frames[static_cast<size_t>(id)]->setActive(id == game::GlobalValuesManager::choseSkin);
      if (locks[static_cast<size_t>(id)]) locks[static_cast<size_t>(id)]->setActive(!owned(id));
    }
  }
};

}  // namespace

void buildDecorateScene(engine::Engine& e) {
  // The character is not drawn in the world (and stands far below the view): the scene shows it
  // as a picture, from the front.
  GameObject* character = engine::buildHumanoid(e, nullptr, "Character", false);
  character->transform().setPosition({0, -200, 0});
  character->setDrawn(false);
  game::SkinManager* skins = dressFigure(e, *character);

  GameObject* canvas = e.createObject("Canvas");
  canvas->addComponent<engine::Canvas>();
  GameObject* backdrop = uiRect(e, "DecorateBackdrop", *canvas, {1080, 1920}, {0, 0});
  paint(*backdrop, kBack);
  GameObject* ribbon = uiRect(e, "DecorateTitleRibbon", *canvas, {520, 120}, {0, 820});
  paint(*ribbon, kOrange, "Pill");
  caption(e, "DecorateTitle", *canvas, "装扮", {520, 120}, 64, {0, 820});

  GameObject* stage = uiRect(e, "DecorateStage", *canvas, {760, 980}, {0, 180});
  paint(*stage, {0.93f, 0.95f, 1.0f, 1}, "PanelCard");
  GameObject* view = uiRect(e, "DecorateFigure", *stage, {720, 940}, {0, 0});
  view->addComponent<engine::FigurePicture>()->figure = character;

  GameObject* back = uiRect(e, kDecorateBackBtn, *canvas, {220, 110}, {-380, 820});
  paint(*back, kBlue, "ButtonRound", true);
  auto* backBtn = back->addComponent<game::BackBtn>();
  back->addComponent<engine::Button>()->onClick.addListener(
      *backBtn, [backBtn] { backBtn->BackMainScene(); });
  caption(e, "DecorateBackBtnLabel", *back, "返回", {220, 110});

  // A note that closes itself, above the owned skins to choose from, in a row of their own.
  GameObject* panel = uiRect(e, kDecorateSkinPanel, *canvas, {860, 130}, {0, -430});
  paint(*panel, {0.05f, 0.07f, 0.18f, 0.75f}, "Pill", true);
  auto* skinPanel = panel->addComponent<game::SkinPanel>();
  caption(e, "SkinPanelText", *panel, "装扮你的角色", {600, 90}, 44, {-90, 0});
  GameObject* close = uiRect(e, kDecorateSkinPanelCloseBtn, *panel, {160, 84}, {310, 0});
  paint(*close, kOrange, "ButtonRound", true);
  close->addComponent<engine::Button>()->onClick.addListener(*skinPanel,
                                                             [skinPanel] { skinPanel->Close(); });
  caption(e, "SkinPanelCloseLabel", *close, "关闭", {160, 84});

  GameObject* row = uiRect(e, "DecorateSkins", *canvas, {1000, 300}, {0, -680});
  paint(*row, {0.2f, 0.27f, 0.5f, 1}, "PanelCard");
  auto* choice = row->addComponent<SkinChoice>();
  choice->skins = skins;
  // Needs a non-null material for each id below kSkinCount, as the loop indexes it unchecked. Each
  // cell previews its skin's own colour and pattern.
  auto materials = skinMaterials(e);
  for (int id = 0; id < kSkinCount; ++id) {
    // Centres are 160 apart: id 0 is at -400, id 1 at -240, id 5 at 400. An id 6 would land at
    // 560, past the row's half width of 500.
    Vec2 at{-400.0f + 160.0f * static_cast<float>(id), 20};
    GameObject* frame = uiRect(e, "DecorateSkinFrame" + std::to_string(id), *row, {150, 150}, at);
    paint(*frame, {1, 0.8f, 0.1f, 1}, "FrameRound");
    // The cell is made after its frame at the same spot and is smaller, so an active frame shows
    // as a border of (150 - 124) / 2 = 13 around it.
    GameObject* cell = uiRect(e, "DecorateSkin" + std::to_string(id), *row, {124, 124}, at);
    paint(*cell, materials[static_cast<size_t>(id)]->color,
          materials[static_cast<size_t>(id)]->pattern.c_str(), true);
    cell->addComponent<engine::Button>()->onClick.addListener(*choice,
                                                              [choice, id] { choice->Choose(id); });
    // The padlock is a child of this shade, so switching the shade off hides both. Neither catches
    // touches: a click on a locked skin still reaches the cell, and Choose() turns it down.
    GameObject* lock =
        uiRect(e, "DecorateSkinLock" + std::to_string(id), *cell, {124, 124}, {0, 0});
    paint(*lock, {0.06f, 0.07f, 0.16f, 0.62f});
    GameObject* padlock =
        uiRect(e, "DecorateSkinLockIcon" + std::to_string(id), *lock, {64, 64}, {0, 0});
    paint(*padlock, Color::white(), "icon_lock");
    // One entry goes into each list per pass, in id order, which is what makes the index equal the
    // skin id.
    choice->frames.emplace_back(frame);
    choice->locks.emplace_back(lock);
  }
  caption(e, "DecorateHint", *row, "点选已拥有的皮肤", {700, 60}, 32, {0, -105});
}

void registerDecorateScene(engine::Engine& e) {
  e.registerScene(kDecorateScene, buildDecorateScene);
}

}  // namespace content
