// What the facade's widget operations need of the promotion widgets. The tools module's widgets
// (a behaviour on the facade object) implement this and register how the facade finds them
// (QoUtils::setWidgetsInstaller); the game reaches them through the facade
// (QoUtils::showMoreGamesWidget and friends).
#pragma once

namespace qo {

class QoAdParame;

class QoWidgetHooks {
 public:
  virtual ~QoWidgetHooks() = default;
  // Shows the widget of its kind for the record (null: a log line and no widget), replacing the
  // one on screen; an uninitialised kit, a switch that is off or a missing template is a log
  // line and no widget.
  virtual void showMoreGamesWidget(QoAdParame* param) = 0;
  virtual void showPrivacyWidget(QoAdParame* param) = 0;
  // Destroys the widget of its kind when one is on screen.
  virtual void hideMoreGamesWidget() = 0;
  virtual void hidePrivacyWidget() = 0;
};

}  // namespace qo
