// The facade's promotion widget operations, the placement rule and the toast.
#include "kit/ads/QoAdParame.h"
#include "kit/core/QoTimer.h"
#include "kit/core/QoUtils.h"
#include "kit/tools/QoViewKit.h"
#include "platform/engine/engine.h"
#include "platform/engine/ui.h"

namespace qo {

namespace {

void info(const std::string& message) {
  QoUtils::showLog(QoLogType::Info, message);
}

engine::Vec2 rectSize(const engine::GameObject& o) {
  auto* rect = o.getComponent<engine::RectTransform>();
  return rect ? rect->size() : engine::Vec2{};
}

void destroyWidget(engine::Ref<engine::GameObject>& widget) {
  if (engine::GameObject* o = widget.get()) o->engine().destroy(o);
  widget = nullptr;
}

// Steps 2 to 5 of showing a widget once the log line is written.
void showWidget(QoAdParame* param, bool allowed, const std::string& templatePath,
                const char* missingTemplate, engine::Ref<engine::GameObject>& slot) {
  if (!param) {
    info("erro , 传入节点的参数异常");
    return;
  }
  if (!allowed) return;
  if (!engine::Engine::hasCurrent()) {
    QoUtils::showLog(QoLogType::Error, "没有运行中的引擎，无法显示挂件 #template=" + templatePath);
    return;
  }
  engine::Engine& e = engine::Engine::current();
  if (templatePath.empty() || !e.resources().hasTemplate(templatePath)) {
    info(missingTemplate);
    return;
  }
  destroyWidget(slot);
  engine::GameObject* parent = param->parent.get();
  engine::GameObject* widget = e.instantiate(templatePath, parent ? &parent->transform() : nullptr);
  if (!widget) return;
  slot = widget;
  QoUtils::setNodeTransform(*widget, *param);
}

std::string templateOf(std::string QoUtils::*member) {
  QoUtils* facade = QoUtils::instance.get();
  return facade ? facade->*member : std::string();
}

}  // namespace

void QoUtils::showMoreGamesWidget(QoAdParame* param) {
  info("showMoreGamesWidget #adParame=" + (param ? param->toString() : std::string("null")));
  showWidget(param, param && isShowMoreGamesWidget(), templateOf(&QoUtils::moreGamesWidgetTemplate),
             "erro , 更多游戏挂件预制体不存在！", _moreGamesWidget);
}

void QoUtils::showPrivacyWidget(QoAdParame* param) {
  info("ShowPrivacyWidget #adParame=" + (param ? param->toString() : std::string("null")));
  showWidget(param, param && isShowPrivacyWidget(), templateOf(&QoUtils::privacyWidgetTemplate),
             "erro , 隐私协议挂件预制体不存在！", _privacyWidget);
}

void QoUtils::hideMoreGamesWidget() {
  info("warn:隐藏更多游戏挂件！");
  destroyWidget(_moreGamesWidget);
}

void QoUtils::hidePrivacyWidget() {
  destroyWidget(_privacyWidget);
}

bool QoUtils::isShowMoreGamesWidget() {
  if (!checkCommonIsInit()) return false;
  if (getConfigBooleanValue("is_more_game", false)) return true;
  info("warn:更多游戏挂件组件不显示！");
  return false;
}

bool QoUtils::isShowPrivacyWidget() {
  if (!checkCommonIsInit()) return false;
  if (getConfigBooleanValue("is_privacy", false)) return true;
  info("warn:用户协议挂件组件不显示！");
  return false;
}

void QoUtils::setNodeTransform(engine::GameObject& view, QoAdParame& param) {
  if (!param.parent) param.parent = view.engine().find("Canvas");
  engine::GameObject* parent = param.parent.get();
  if (!parent) {
    showLog(QoLogType::Error, "场景中没有Canvas，无法放置 " + view.name());
    return;
  }
  view.transform().setParent(&parent->transform(), false);

  const engine::Vec2 outer = rectSize(*parent);
  const engine::Vec2 inner = rectSize(view);
  const float s = param.scale;
  const float W = outer.x, H = outer.y, w = inner.x, h = inner.y;

  float y = 0;
  if (param.top >= 0)
    y = H / 2 - h * s / 2 - param.top;
  else if (param.bottom >= 0)
    y = -(H / 2 - h * s / 2 - param.bottom);
  float x = 0;
  if (param.left >= 0)
    x = param.left + (w * s / 2 - W / 2);
  else if (param.right >= 0)
    x = W / 2 - w * s / 2 - param.right;

  view.transform().setLocalScale({s, s, s});
  view.transform().setLocalPosition({x, y, 0});
}

void QoUtils::showMsg(const std::string& msg) {
  if (!engine::Engine::hasCurrent()) {
    showLog(QoLogType::Error, "没有运行中的引擎，无法显示消息 #msg=" + msg);
    return;
  }
  engine::Engine& e = engine::Engine::current();
  engine::GameObject* canvas = e.find("Canvas");
  if (!canvas) {
    showLog(QoLogType::Error, "场景中没有Canvas，无法显示消息 #msg=" + msg);
    return;
  }
  const int sw = e.screenWidth(), sh = e.screenHeight();
  const float width = sh < sw ? 0.7f * static_cast<float>(sw) : static_cast<float>(sw);
  engine::GameObject* panel = makeRect(e, "QoMsg", &canvas->transform(), width, 80);
  // Alpha 122 on the 0-to-1 scale: the renderer clamps it, so the panel is opaque black.
  panel->addComponent<engine::Image>()->color = engine::Color(0, 0, 0, 122);

  engine::GameObject* textObject =
      makeRect(e, "Text", &panel->transform(), static_cast<float>(sw), 60);
  auto* text = textObject->addComponent<engine::Text>();
  text->text = msg;
  text->font = kitFont(e.resources());
  text->fontSize = 45;
  text->color = engine::Color::white();
  text->horizontalAlign = engine::HorizontalAlign::Center;
  text->verticalAlign = engine::VerticalAlign::Middle;

  panel->transform().setLocalPosition({0, 0, 0});
  engine::Ref<engine::GameObject> toast(panel);
  QoTimer::SetTimeout(3, [toast] {
    if (engine::GameObject* o = toast.get()) o->engine().destroy(o);
  });
}

}  // namespace qo
