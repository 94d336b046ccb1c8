/*
 * Builds the promotion widgets in code and handles their clicks. Builders registered as resource
 * templates create the objects and wire each button to a component; the two plain widgets pass a
 * click to the current platform tool, the icon to the facade's mini-game jump. An icon click also
 * goes to one process-wide reporter, which is empty until it is set. The icon's wobble is a small
 * state machine stepped once per frame, with a timer that restarts it after a rest.
 */
#include "kit/tools/QoPromotion.h"

#include <algorithm>

#include "kit/analytics/QoGameAnalytics.h"
#include "kit/core/QoTimer.h"
#include "kit/core/QoUtils.h"
#include "kit/core/QoViewKit.h"
#include "kit/tools/QoWidgets.h"
#include "platform/engine/event_system.h"
#include "platform/engine/log.h"

namespace qo {

namespace {

// A function-local static exists from its first use, so a reporter can be set without regard to
// the order in which global objects are initialised.
CustomEventReporter& reporter() {
  static CustomEventReporter r;
  return r;
}

// Click handlers receive no argument, so the pressed button is recognised by the name of the
// selected object; with nothing selected the name is empty and matches no button.
std::string selectedName(engine::Engine& e) {
  engine::GameObject* selected = engine::EventSystem::of(e).currentSelectedGameObject();
  return selected ? selected->name() : std::string();
}

const engine::Color kWidget{0.98f, 0.75f, 0.2f, 1};
const engine::Color kPrivacy{0.3f, 0.55f, 0.9f, 1};
const engine::Color kClose{0.35f, 0.35f, 0.38f, 1};

// A widget whose whole rectangle is its button.
template <class Widget>
engine::GameObject* buildWidget(engine::Engine& e, engine::Transform* parent, const char* name,
                                const char* caption, engine::Color color,
                                engine::Color captionColor) {
  engine::GameObject* root = makePanel(e, name, parent, 200, 100, color);
  root->getComponent<engine::Image>()->sprite = "Pill";  // a rounded tab
  auto* widget = root->addComponent<Widget>();
  auto* button = root->addComponent<engine::Button>();
  button->onClick.addListener(*widget, [widget] { widget->OnBtnClickListener(); });
  makeLabel(e, *root, caption, 36, captionColor);
  return root;
}

engine::GameObject* buildRecommentIcon(engine::Engine& e, engine::Transform* parent) {
  engine::GameObject* root = makeRect(e, "RecommentIcon", parent, 200, 250);
  auto* icon = root->addComponent<RecommentIcon>();
  engine::GameObject* body =
      makePanel(e, "BackGround", &root->transform(), 200, 250, {1, 1, 1, 0.9f});
  icon->backGround = body;
  // Both buttons share this handler, which tells them apart by object name; renaming a button here
  // without changing OnBtnClickListener makes its click do nothing.
  auto click = [icon] { icon->OnBtnClickListener(); };
  makeButton(e, "BtnDownLoad", &body->transform(), 180, 180, {0, 25}, {0.95f, 0.5f, 0.3f, 1},
             "试玩", *icon, click);
  makeButton(e, "BtnClose", &body->transform(), 44, 44, {78, 103}, kClose, "X", *icon, click);
  engine::GameObject* title = makeRect(e, "Title", &body->transform(), 200, 50, {0, -100});
  icon->txtTitle = makeLabel(e, *title, "", 30, engine::Color::black());
  return root;
}

}  // namespace

void registerPromotionResources(engine::Resources& resources) {
  QoPromotionWidgets::registerWithKit();
  kitFont(resources);
  resources.addTemplate(kMoreGamesWidgetTemplate, [](engine::Engine& e, engine::Transform* p) {
    return buildWidget<MoreGameWidget>(e, p, "MoreGameWidget", "更多游戏", kWidget,
                                       engine::Color::black());
  });
  resources.addTemplate(kPrivacyWidgetTemplate, [](engine::Engine& e, engine::Transform* p) {
    return buildWidget<PrivacyWidget>(e, p, "PrivacyWidget", "隐私协议", kPrivacy,
                                      engine::Color::white());
  });
  resources.addTemplate(kRecommentIconTemplate, buildRecommentIcon);
}

void usePromotionTemplates(QoUtils& facade) {
  QoPromotionWidgets& widgets = QoPromotionWidgets::on(facade);
  widgets.moreGamesWidgetTemplate = kMoreGamesWidgetTemplate;
  widgets.privacyWidgetTemplate = kPrivacyWidgetTemplate;
}

void setCustomEventReporter(CustomEventReporter r) {
  reporter() = std::move(r);
}

void reportCustomEventsToAnalytics() {
  setCustomEventReporter([](const std::string& name) { QoGameAnalytics::EventWithName(name); });
}

void reportCustomEvent(const std::string& eventName) {
  if (reporter()) {
    reporter()(eventName);
    return;
  }
  QoUtils::showLog(QoLogType::Warn, "未接入统计模块，不上报自定义事件 #name=" + eventName);
}

// ---------------------------------------------------------------- widgets

void MoreGameWidget::OnBtnClickListener() {
  // Without a platform tool the click is dropped silently.
  if (QoUtils::qoTool) QoUtils::qoTool->jumpMoreGame();
}

void PrivacyWidget::OnBtnClickListener() {
  if (QoUtils::qoTool) QoUtils::qoTool->jumpPravicy();
}

// ---------------------------------------------------------------- cross-promotion icon

void RecommentIcon::awake() {
  if (engine::Text* title = txtTitle.get()) title->text = gameTitle;
}

// BtnClose deactivates only the body, not the icon's own object, so enabling the icon again brings
// a closed body back.
void RecommentIcon::onEnable() {
  if (engine::GameObject* body = backGround.get(); body && !body->activeSelf())
    body->setActive(true);
}

// The limit is tested after the step, so the turning point can lie beyond it: with speed 2 and
// limit 3 the angle runs 0, -2, -4, turns, then climbs through 0 and 2 to 4 and turns again. A
// swing is counted only at the negative end.
void RecommentIcon::update() {
  float a = dir.z;
  if (isRotate) {
    if (dirZ == 1) {
      a += ra_speed;
      if (a > static_cast<float>(maxRotate)) dirZ = 0;
    } else {
      a -= ra_speed;
      if (a < -static_cast<float>(maxRotate)) {
        dirZ = 1;
        ++count;
        if (count == 6) {
          isRotate = false;
          // The icon may be destroyed during the rest, so the timer holds a checked reference
          // instead of a bare pointer. Until it fires, count stays at 6; dirZ is left at 1, so the
          // next burst starts towards the positive side.
          engine::Ref<RecommentIcon> self(this);
          QoTimer::SetTimeout(5, [self] {
            if (RecommentIcon* icon = self.get()) {
              icon->count = 0;
              icon->isRotate = true;
            }
          });
        }
      }
    }
  } else if (a <= 0) {
    // The rest begins at the negative end, so the angle only has to climb: from -4 it goes to -2,
    // then 0, and the cap holds it there.
    a = std::min(a + ra_speed, 0.0f);
  }
  dir.z = a;
  if (engine::GameObject* body = backGround.get()) body->transform().setLocalEulerAngles({0, 0, a});
}

void RecommentIcon::OnBtnClickListener() {
  const std::string name = selectedName(engine());
  if (name == "BtnClose") {
    if (engine::GameObject* body = backGround.get()) body->setActive(false);
    return;
  }
  if (name != "BtnDownLoad" && name != "BtnHideDownLoad") return;
  engine::log::info("点击了互推");
  // Tested before the event is reported, so a click that has no target leaves an error line and
  // does not enter the statistics.
  if (gameId.empty()) {
    engine::log::error("未设置跳转小游戏的appID");
    return;
  }
  reportCustomEvent("点击了互推");
  QoUtils::goMiniGame(gameId);
}

}  // namespace qo
