// The barrage: a fixed list of short messages that pop up one after another each time the
// character clears an obstacle. BarrageController (on the scene object "BarrageController")
// shows the next message; each message's Barrage hides it 1.0 s after it was shown. The
// messages cycle through the indices 0..6 (seven of them), so the list needs seven entries.
#pragma once

#include <cstdint>
#include <vector>

#include "game/track/DesignerFields.h"
#include "platform/engine/object.h"

namespace game {

class BarrageController : public engine::Component {
 public:
  // Messages that wrap back to index 0 after index kCycle - 1.
  static constexpr int32_t kCycle = 7;

  // The messages, each carrying Barrage and hidden in the scene; designer-set, >= 7 entries.
  std::vector<engine::Ref<engine::GameObject>> barrageList;
  // Index of the next message to show, 0..6; 0 unless the designer starts elsewhere.
  int32_t barragecount = 0;

  // Shows barrageList[barragecount], then advances barragecount, wrapping 7 to 0. A list too
  // short for the index is a scene set-up error: an error line, the index still advances.
  void ShowBarrage();
  // Hides the message shown last (index barragecount - 1) if it is still up; does nothing
  // while barragecount is 0 (nothing shown yet, or the cycle just wrapped).
  void HideBarrage();

  static const FieldTable& fields();
  const char* typeName() const override { return "BarrageController"; }
};

// One barrage message. Every time its object is shown it schedules Hide 1.0 s later (showing
// an already shown message is no new showing, so it keeps its first hide time).
class Barrage : public engine::Component {
 public:
  static constexpr float kShowSeconds = 1.0f;

  // Hides the message's object.
  void Hide();

  void onEnable() override;

  static const FieldTable& fields();
  const char* typeName() const override { return "Barrage"; }
};

}  // namespace game
