/*
 * Handles the two triggers that frame a level: one pauses the run for a tutorial hint, the other
 * ends it with a win. The pause depends on state kept by the guide: GuidePanel::update() refreshes
 * showGuide from the shadow's overlaps, and the static hasStop, set here, blocks further pauses
 * until it is cleared. The end point follows the track each fixed step and reports the win through
 * its designer-set references.
 */
#include "game/track/CheckPoint.h"

#include "game/state/GlobalValuesManager.h"
#include "game/state/UIManager.h"
#include "game/track/Barrage.h"
#include "game/track/GuidePanel.h"
#include "game/track/SliderAnimation.h"
#include "game/track/TrackItem.h"

namespace game {

void CheckPoint::start() {
  guidepanel = track::lookUp<GuidePanel>(engine(), track::kGuidePanelName, "CheckPoint");
}

void CheckPoint::onTriggerEnter(engine::Collider& other) {
  // The null test on guidepanel stands before showGuide is read, so a failed lookup in start()
  // turns the check point off. Since hasStop is static, a pause begun at one check point also
  // holds back the others.
  if (!track::isEnemy(other) || GuidePanel::hasStop || !guidepanel || !guidepanel->showGuide)
    return;
  GlobalValuesManager::PauseForTutorial();
  if (guidepanel->tipsTxt) guidepanel->tipsTxt->setActive(true);
  GuidePanel::hasStop = true;
}

const FieldTable& CheckPoint::fields() {
  static const FieldTable table = FieldTableBuilder<CheckPoint>("CheckPoint")
                                      .levelItem({.triggerBox = true, .moving = false})
                                      .build();
  return table;
}

void LevelEndPoint::fixedUpdate() {
  track::scrollWithTrack(transform());
}

void LevelEndPoint::onTriggerEnter(engine::Collider& other) {
  if (!track::isEndTrigger(other)) return;
  // Each reference is tested on its own, so a missing one skips its own call and the remaining
  // steps still run.
  if (auto* b = track::need(barrageCtrl, "LevelEndPoint", "barrageCtrl")) b->HideBarrage();
  if (auto* ui = track::need(uiManager, "LevelEndPoint", "uiManager")) ui->Win();
  if (auto* sa = track::need(sliderAnimation, "LevelEndPoint", "sliderAnimation"))
    sa->CloseAnimator();
}

const FieldTable& LevelEndPoint::fields() {
  static const FieldTable table =
      FieldTableBuilder<LevelEndPoint>("LevelEndPoint")
          .levelItem({.triggerBox = true})
          .component<SliderAnimation>("sliderAnimation", "SliderAnimation",
                                      &LevelEndPoint::sliderAnimation)
          .required()
          .component<UIManager>("uiManager", "UIManager", &LevelEndPoint::uiManager)
          .required()
          .component<BarrageController>("barrageCtrl", "BarrageController",
                                        &LevelEndPoint::barrageCtrl)
          .required()
          .build();
  return table;
}

}  // namespace game
