// Turns a level file (content/level_file.h) into the level scene: the level scaffold (UI root
// "Canvas", steering "SliderAnimation", "Character", "Shadow"), the objects every level holds
// ("EnemySparkle", "BarrageController" with the file's messages, "GuidePanel" with its hints,
// the level strip, the coin display, the start gesture and the end trigger tagged "Destory"
// behind the character), then the file's track items with their designer fields set through
// the behaviours' field tables.
#pragma once

#include <map>
#include <string>

#include "content/level_file.h"
#include "content/level_scaffold.h"
#include "platform/engine/engine.h"
#include "platform/engine/object.h"

namespace game {
class BarrageController;
class GuidePanel;
}  // namespace game

namespace content {

// Depth of the end trigger; every track item reaches it after it has passed the character.
inline constexpr float kEndTriggerZ = -6.0f;
// Its width along x, centred on the track: it spans the aside lane at x = -90.
inline constexpr float kEndTriggerWidth = 200.0f;
// Its height from the ground up and its depth along z.
inline constexpr float kEndTriggerHeight = 8.0f;
inline constexpr float kEndTriggerDepth = 1.0f;
inline constexpr const char* kEndTriggerName = "EndTrigger";
// The grid of slider values on which a level ending at the character is checked.
inline constexpr float kEndingPoseStep = 0.01f;
inline constexpr const char* kStartPanelName = "StartPanel";

// The part of every level scene that does not come from its items.
struct TrackBase {
  LevelScaffold scaffold;
  engine::GameObject* endTrigger = nullptr;  // kEndTriggerName, tagged "Destory"
  engine::GameObject* sparkle = nullptr;     // "EnemySparkle", under the character
  game::BarrageController* barrage = nullptr;
  game::GuidePanel* guide = nullptr;
};

struct BuiltLevel {
  TrackBase base;
  std::map<std::string, engine::GameObject*> items;  // by item id
};

// Stand-in for the start screen's gesture until the start panel's own behaviour exists: the
// first moving touch that is not over a control, while neither the run nor a settings panel
// is up, logs "开始游戏", sets isStart and hides the object "StartPanel".
class StartGesture : public engine::Component {
 public:
  engine::Ref<engine::GameObject> startPanel;
  void update() override;
  const char* typeName() const override { return "StartGesture"; }
};

// Creates the run's tally "MoneyMgr" once per game start (a persistent start-up object).
void ensureMoneyMgr(engine::Engine& e);

// Builds the track base into the scene being built (call inside a scene builder): the
// start-up objects and the tally when missing, the scaffold with the character's and the
// shadow's collider behaviours, the sparkle, the barrage with `barrage`'s messages (hidden),
// the guide, the level strip, the coin display and the end trigger. `file` names the level
// in log lines. Items come after it in the same build.
TrackBase buildTrackBase(engine::Engine& e, const LevelSetup& setup,
                         const std::vector<std::string>& barrage, const std::string& file = "");

// Builds the level into the scene being built (call inside a scene builder): the track base
// for the file's clip, shadow and barrage, the start gesture's stand-in where the scene has no
// start panel, then the items. A field the table refuses (a file checked by parseLevelFile has
// none) is logged with its file, item and field, and left unset.
BuiltLevel buildLevel(engine::Engine& e, const LevelFile& file);

// Registers "Level<N>" for every level file in `dir` (levels 1 to 30), each read and checked
// when its scene is first asked for, once, and kept: a file that reads and validates, and whose
// level ends whatever the pose (an item of it reaches the end trigger, or a final gate or
// winning money total meets the body in every pose of the level's clip), offers its scene; a
// refused one is logged then as one error line ("level file refused: ...") and its scene is not
// offered (the name keeps any scene registered under it before). The first accepted level, in
// number order, with a gate teaches it; building a gated level reads the levels before it as far as
// needed to tell. Returns the level numbers of the files found.
std::vector<int> registerLevelScenes(engine::Engine& e, const std::string& dir);

}  // namespace content
