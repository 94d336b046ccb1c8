/*
 * Shows and hides the two promotion widgets through one shared routine, with a slot per kind on
 * the component. A show request logs its record, asks the server switch, checks for an engine and
 * a template, and only then replaces the old widget and places the new one. A check that fails
 * returns early and leaves the widget on screen as it was. The facade reaches the component
 * through an installed function that adds it when it is absent.
 */
#include "kit/tools/QoWidgets.h"

#include "kit/ads/QoAdParame.h"
#include "kit/core/QoUtils.h"
#include "platform/engine/engine.h"
#include "platform/engine/ui.h"

namespace qo {

namespace {

void info(const std::string& message) {
  QoUtils::showLog(QoLogType::Info, message);
}

// The slot is cleared even if its object had already gone, so hiding twice does nothing more.
void destroyWidget(engine::Ref<engine::GameObject>& widget) {
  if (engine::GameObject* o = widget.get()) o->engine().destroy(o);
  widget = nullptr;
}

// Shows a widget once its log line is written: a record, the switch and a template are
// needed, and the new widget replaces the one in `slot`.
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
  // Tested before the old widget is destroyed, so an unset or unknown template does not remove
  // what is on screen.
  if (templatePath.empty() || !e.resources().hasTemplate(templatePath)) {
    info(missingTemplate);
    return;
  }
  destroyWidget(slot);
  engine::GameObject* parent = param->parent.get();
  engine::GameObject* widget = e.instantiate(templatePath, parent ? &parent->transform() : nullptr);
  // The old widget is gone by now, so a failed creation leaves the slot empty.
  if (!widget) return;
  slot = widget;
  setNodeTransform(*widget, *param);
}

}  // namespace

QoPromotionWidgets& QoPromotionWidgets::on(QoUtils& facade) {
  engine::GameObject& object = facade.gameObject();
  // An existing component must be reused: a second one would have its own slots, and two widgets
  // of one kind could then be on screen.
  if (auto* widgets = object.getComponent<QoPromotionWidgets>()) return *widgets;
  return *object.addComponent<QoPromotionWidgets>();
}

void QoPromotionWidgets::registerWithKit() {
  QoUtils::setWidgetsInstaller([](QoUtils& facade) -> QoWidgetHooks& { return on(facade); });
}

void QoPromotionWidgets::showMoreGamesWidget(QoAdParame* param) {
  info("showMoreGamesWidget #adParame=" + (param ? param->toString() : std::string("null")));
  // For a null record the switch is not read at all, and showWidget logs the bad parameter.
  showWidget(param, param && isShowMoreGamesWidget(), moreGamesWidgetTemplate,
             "erro , 更多游戏挂件预制体不存在！", _moreGamesWidget);
}

void QoPromotionWidgets::showPrivacyWidget(QoAdParame* param) {
  info("ShowPrivacyWidget #adParame=" + (param ? param->toString() : std::string("null")));
  showWidget(param, param && isShowPrivacyWidget(), privacyWidgetTemplate,
             "erro , 隐私协议挂件预制体不存在！", _privacyWidget);
}

void QoPromotionWidgets::hideMoreGamesWidget() {
  info("warn:隐藏更多游戏挂件！");
  destroyWidget(_moreGamesWidget);
}

void QoPromotionWidgets::hidePrivacyWidget() {
  destroyWidget(_privacyWidget);
}

bool QoPromotionWidgets::isShowMoreGamesWidget() const {
  // Until the kit is initialised the answer is no and the switch is not read; after that, a
  // missing key counts as off.
  if (!QoUtils::checkCommonIsInit()) return false;
  if (QoUtils::getConfigBooleanValue("is_more_game", false)) return true;
  info("warn:更多游戏挂件组件不显示！");
  return false;
}

bool QoPromotionWidgets::isShowPrivacyWidget() const {
  if (!QoUtils::checkCommonIsInit()) return false;
  if (QoUtils::getConfigBooleanValue("is_privacy", false)) return true;
  info("warn:用户协议挂件组件不显示！");
  return false;
}

}  // namespace qo
