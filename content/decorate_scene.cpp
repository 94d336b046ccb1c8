#include "content/decorate_scene.h"

#include "content/skins.h"
#include "game/ui/SetPanel.h"
#include "platform/engine/figure.h"
#include "platform/engine/ui.h"

namespace content {

namespace {

engine::GameObject* uiRect(engine::Engine& e, const char* name, engine::GameObject& parent,
                           engine::Vec2 size, engine::Vec2 pos) {
  engine::GameObject* o = e.createObject(name, &parent.transform());
  o->addComponent<engine::RectTransform>(size.x, size.y)->setAnchoredPosition(pos);
  return o;
}

engine::Text* caption(engine::Engine& e, const char* name, engine::GameObject& parent,
                      const char* text, engine::Vec2 size) {
  auto* t = uiRect(e, name, parent, size, {0, 0})->addComponent<engine::Text>();
  t->text = text;
  t->fontSize = 44;
  t->color = engine::Color::white();
  t->horizontalAlign = engine::HorizontalAlign::Center;
  t->verticalAlign = engine::VerticalAlign::Middle;
  t->raycastTarget = false;
  return t;
}

}  // namespace

void buildDecorateScene(engine::Engine& e) {
  engine::GameObject* character = engine::buildHumanoid(e, nullptr, "Character", false);
  dressFigure(e, *character);

  engine::GameObject* canvas = e.createObject("Canvas");
  canvas->addComponent<engine::Canvas>();

  engine::GameObject* back = uiRect(e, kDecorateBackBtn, *canvas, {300, 120}, {-350, 820});
  back->addComponent<engine::Image>()->color = {0.3f, 0.34f, 0.45f, 1};
  auto* backBtn = back->addComponent<game::BackBtn>();
  back->addComponent<engine::Button>()->onClick.addListener(
      *backBtn, [backBtn] { backBtn->BackMainScene(); });
  caption(e, "DecorateBackBtnLabel", *back, "返回", {300, 120});

  engine::GameObject* panel = uiRect(e, kDecorateSkinPanel, *canvas, {800, 300}, {0, -600});
  panel->addComponent<engine::Image>()->color = {0.08f, 0.1f, 0.16f, 0.88f};
  auto* skinPanel = panel->addComponent<game::SkinPanel>();
  caption(e, "SkinPanelText", *panel, "装扮你的角色", {800, 120});
  engine::GameObject* close = uiRect(e, kDecorateSkinPanelCloseBtn, *panel, {160, 80}, {300, 90});
  close->addComponent<engine::Image>()->color = {0.95f, 0.6f, 0.15f, 1};
  close->addComponent<engine::Button>()->onClick.addListener(*skinPanel,
                                                             [skinPanel] { skinPanel->Close(); });
  caption(e, "SkinPanelCloseLabel", *close, "关闭", {160, 80});
}

void registerDecorateScene(engine::Engine& e) {
  e.registerScene(kDecorateScene, buildDecorateScene);
}

}  // namespace content
