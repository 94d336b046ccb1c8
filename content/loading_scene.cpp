#include "content/loading_scene.h"

#include "content/level_loader.h"
#include "content/level_scaffold.h"
#include "game/state/HideLoadingPage.h"
#include "game/ui/LoadPanel.h"
#include "kit/ads/QoNativeViews.h"
#include "kit/core/QoUtils.h"
#include "kit/tools/QoPromotion.h"
#include "platform/engine/ui.h"

namespace content {

void buildLoadingScene(engine::Engine& e) {
  // Start-up order: the launch hook, the kit facade, then the game's own managers; the
  // loading panel comes last so everything it relies on exists when it awakes.
  game::HideLoadingPage::OnGameLaunch();
  qo::QoUtils* facade = e.findComponent<qo::QoUtils>();
  if (!facade) facade = e.createObject("QoUtils")->addComponent<qo::QoUtils>();
  // The self-drawn adverts and widgets the kit places come from these templates.
  qo::useNativeAdTemplates(*facade);
  qo::usePromotionTemplates(*facade);
  createStartupObjects(e);
  ensureMoneyMgr(e);

  engine::GameObject* canvas = e.createObject("Canvas");
  canvas->addComponent<engine::Canvas>();
  engine::GameObject* panel = e.createObject("LoadPanel", &canvas->transform());
  panel->addComponent<engine::RectTransform>(1080.0f, 1920.0f);
  auto* bg = panel->addComponent<engine::Image>();
  bg->color = {0.12f, 0.14f, 0.2f, 1.0f};
  bg->raycastTarget = false;

  engine::GameObject* title = e.createObject("LoadText", &panel->transform());
  title->addComponent<engine::RectTransform>(800.0f, 100.0f)->setAnchoredPosition({0, 200});
  auto* text = title->addComponent<engine::Text>();
  text->text = "Pose Track";
  text->fontSize = 80;
  text->color = engine::Color::white();
  text->horizontalAlign = engine::HorizontalAlign::Center;
  text->raycastTarget = false;

  engine::GameObject* bar = e.createObject("LoadSlider", &panel->transform());
  bar->addComponent<engine::RectTransform>(800.0f, 40.0f)->setAnchoredPosition({0, -200});
  auto* slider = bar->addComponent<engine::Slider>();
  slider->setRange(0, 1);
  slider->setValueWithoutNotify(0);

  panel->addComponent<game::LoadPanel>()->loadSlider = slider;
}

void registerLoadingScene(engine::Engine& e) {
  e.registerScene(kLoadingScene, [](engine::Engine& en) { buildLoadingScene(en); });
}

}  // namespace content
