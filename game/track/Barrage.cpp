/*
 * Shows the messages in turn and lets each hide itself. ShowBarrage() activates the entry at
 * barragecount and moves the index on; the activation reaches Barrage::onEnable(), which schedules
 * Hide().
 */
#include "game/track/Barrage.h"

#include "platform/engine/log.h"

namespace game {

void BarrageController::ShowBarrage() {
  // The index can be set by the designer, so both ends are checked, and then the entry itself for
  // null.
  if (barragecount >= 0 && barragecount < static_cast<int32_t>(barrageList.size()) &&
      barrageList[barragecount])
    barrageList[barragecount]->setActive(true);
  else
    engine::log::error("BarrageController: no message at #barragecount=" +
                       std::to_string(barragecount));
  // Advances even after an error, so one bad entry cannot block the rest; 6 becomes 7 and wraps to
  // 0.
  ++barragecount;
  if (barragecount == kCycle) barragecount = 0;
}

void BarrageController::HideBarrage() {
  if (barragecount == 0) return;
  // With barragecount at 3, the message shown last is index 2.
  int32_t last = barragecount - 1;
  if (last < 0 || last >= static_cast<int32_t>(barrageList.size())) return;
  // The message may already have been hidden by its own timer.
  if (engine::GameObject* shown = barrageList[last].get(); shown && shown->activeSelf())
    shown->setActive(false);
}

const FieldTable& BarrageController::fields() {
  static const FieldTable table = FieldTableBuilder<BarrageController>("BarrageController")
                                      .objects("barrageList", &BarrageController::barrageList)
                                      .int32("barragecount", &BarrageController::barragecount)
                                      .build();
  return table;
}

void Barrage::Hide() {
  gameObject().setActive(false);
}

void Barrage::onEnable() {
  invoke("Hide", kShowSeconds, [this] { Hide(); });
}

const FieldTable& Barrage::fields() {
  static const FieldTable table = FieldTableBuilder<Barrage>("Barrage").build();
  return table;
}

}  // namespace game
