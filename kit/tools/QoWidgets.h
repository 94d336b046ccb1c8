// The promotion widgets of a facade object, a behaviour beside the facade on its object: the
// more-games and privacy-agreement buttons over the game's panels, shown and hidden through the
// facade (QoUtils::showMoreGamesWidget and friends, which reach them as QoUtils::widgets()).
// Whether each may appear is a server switch ("is_more_game", "is_privacy", read once the kit
// is initialised); at most one widget of each kind exists, placed by its record
// (setNodeTransform). Main thread only.
#pragma once

#include <string>

#include "kit/core/QoWidgetHooks.h"
#include "platform/engine/object.h"

namespace qo {

class QoUtils;

class QoPromotionWidgets : public engine::Component, public QoWidgetHooks {
 public:
  // The widgets of `facade`, added to its object on first use.
  static QoPromotionWidgets& on(QoUtils& facade);
  // Lets the facade find (or add) them.
  static void registerWithKit();

  void showMoreGamesWidget(QoAdParame* param) override;
  void showPrivacyWidget(QoAdParame* param) override;
  // Logs "warn:隐藏更多游戏挂件！", then destroys the widget on screen.
  void hideMoreGamesWidget() override;
  void hidePrivacyWidget() override;

  // Templates of the two widgets (resource paths, set with the scene: usePromotionTemplates).
  std::string moreGamesWidgetTemplate;
  std::string privacyWidgetTemplate;
  // The widgets now on screen.
  engine::Ref<engine::GameObject> _moreGamesWidget;
  engine::Ref<engine::GameObject> _privacyWidget;

  const char* typeName() const override { return "QoPromotionWidgets"; }

 private:
  bool isShowMoreGamesWidget() const;
  bool isShowPrivacyWidget() const;
};

}  // namespace qo
