// What frames a level. A CheckPoint trigger starts the tutorial pause when an enemy reaches it
// while the guide shows a hint and no pause is held (GuidePanel::hasStop): every track item
// stops, the hint text shows and steering is blocked until the next drag (GuidePanel). The
// LevelEndPoint scrolls with the track; reaching the end trigger ("Destory") wins the level,
// after hiding the last barrage message, and hides the shadow.
#pragma once

#include "game/track/DesignerFields.h"
#include "platform/engine/object.h"
#include "platform/engine/physics.h"

namespace game {

class GuidePanel;
class UIManager;
class SliderAnimation;
class BarrageController;

class CheckPoint : public engine::Component {
 public:
  engine::Ref<GuidePanel> guidepanel;  // on "GuidePanel", looked up in start()

  void start() override;
  // "Enemy", no pause held and the guide showing: itemSpeed 0, tipsTxt shown, canMove true,
  // hasStop true, in that order. Otherwise nothing.
  void onTriggerEnter(engine::Collider& other) override;

  static const FieldTable& fields();
  const char* typeName() const override { return "CheckPoint"; }
};

class LevelEndPoint : public engine::Component {
 public:
  engine::Ref<SliderAnimation> sliderAnimation;  // designer-set
  engine::Ref<UIManager> uiManager;              // designer-set
  engine::Ref<BarrageController> barrageCtrl;    // designer-set

  void fixedUpdate() override;  // the track scroll
  // "Destory" only: HideBarrage, Win, CloseAnimator; the end point stays visible.
  void onTriggerEnter(engine::Collider& other) override;

  static const FieldTable& fields();
  const char* typeName() const override { return "LevelEndPoint"; }
};

}  // namespace game
