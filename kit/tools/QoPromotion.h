// The promotion widgets placed over the game's panels: the more-games and privacy-agreement
// buttons (QoPromotionWidgets, shown and hidden through the facade) and the cross-promotion icon
// RecommentIcon, which wobbles in bursts and opens another mini game. Widget templates and the
// kit font are registered by registerPromotionResources.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/engine/engine.h"
#include "platform/engine/math.h"
#include "platform/engine/object.h"
#include "platform/engine/ui.h"

namespace qo {

class QoUtils;

inline constexpr const char* kMoreGamesWidgetTemplate = "QoWidgets/MoreGames";
inline constexpr const char* kPrivacyWidgetTemplate = "QoWidgets/Privacy";
inline constexpr const char* kRecommentIconTemplate = "QoWidgets/RecommentIcon";

// Registers the kit font and the widget templates (more games, privacy, cross-promotion icon),
// and lets the facade reach its widgets (QoPromotionWidgets::registerWithKit).
void registerPromotionResources(engine::Resources& resources);
// Points the template members of a facade's widgets at the registered templates.
void usePromotionTemplates(QoUtils& facade);

// ---- the custom analytics event of the cross-promotion click
// How a named custom event is reported.
using CustomEventReporter = std::function<void(const std::string& eventName)>;
void setCustomEventReporter(CustomEventReporter reporter);
// Reports them as analytics custom events (QoGameAnalytics::EventWithName);
// registerPlatformBackends does this.
void reportCustomEventsToAnalytics();
// Reports a named custom event; without a reporter it is a log line and nothing else.
void reportCustomEvent(const std::string& eventName);

// The more-games widget: its button opens the platform's more-games page.
class MoreGameWidget : public engine::Component {
 public:
  void OnBtnClickListener();
  const char* typeName() const override { return "MoreGameWidget"; }
};

// The privacy widget: its button opens the privacy agreement.
class PrivacyWidget : public engine::Component {
 public:
  void OnBtnClickListener();
  const char* typeName() const override { return "PrivacyWidget"; }
};

// A cross-promotion icon. Each frame (not scaled by time) its body tilts by ra_speed degrees
// between -3 and 3; after six swings it settles upright and rests 5 s. "BtnClose" hides the
// body; "BtnDownLoad" and "BtnHideDownLoad" report the click and open mini game `gameId`.
class RecommentIcon : public engine::Component {
 public:
  std::string gameId;                          // app id of the mini game to open
  std::string gameTitle;                       // shown in txtTitle when the object is first created
  engine::Ref<engine::GameObject> backGround;  // the body that wobbles and that close hides
  engine::Ref<engine::Text> txtTitle;
  float ra_speed = 2;  // degrees per frame

  void OnBtnClickListener();

  float angle() const { return dir.z; }
  bool rotating() const { return isRotate; }
  int32_t swings() const { return count; }

  void awake() override;
  void onEnable() override;
  void update() override;
  const char* typeName() const override { return "RecommentIcon"; }

 private:
  engine::Vec3 dir{};
  int32_t dirZ = 0;
  int32_t maxRotate = 3;
  int32_t count = 0;
  bool isRotate = true;
};

}  // namespace qo
