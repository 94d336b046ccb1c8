// The bot: plays the game from the loading scene with synthetic touches only (press, move,
// release through engine::Input), as a player would. It looks ahead at the next obstacle:
// for a colour gate its target pose, for an enemy the slider values whose pose keeps the
// character's body clear of the enemy's colliders (found by sampling the clip with the figure
// sampler against the obstacle's shapes swept along the track, with a safety margin), and
// drags toward the chosen value at a plausible finger speed. It reacts when the obstacle is
// near or when the guide shows a hint. Panels are handled by a list of PanelHandler objects
// consulted after every frame; the defaults end the run on the win and game-over panels.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "content/pose_table.h"
#include "platform/engine/animator.h"
#include "platform/engine/engine.h"
#include "platform/engine/math.h"
#include "platform/engine/physics.h"
#include "play/runner.h"

namespace play {

// The grid of slider values the bot searches for an enemy's way through.
inline constexpr float kPoseStep = 0.005f;

struct BotOptions {
  int level = 0;                  // 1..30: written to "CurrentLevel" before the start; 0 keeps it
  double maxSeconds = 120;        // frame time after which the run counts as timed out
  float reactionDistance = 30;    // units ahead of the character at which the bot starts to steer
  float reactionSeconds = 0.25f;  // from noticing an obstacle or a hint to the first stroke
  float poseMargin = 0.03f;       // clearance in clip time kept from any colliding pose
  float spaceMargin = 0.05f;      // units by which the obstacle's shapes are grown when sampled
  float holdTolerance = 0.006f;   // the slider counts as on target within this
  float maxFingerSpeed = 1800;    // screen pixels per second
  bool quiet = false;             // no summary line
  // Called after every frame, before the bot looks at the panels (tests, debugging dumps).
  std::function<void(engine::Engine&)> observe;
  // Play the end panels as a player (play/panels_bot.h): revive on a game over; on a win
  // take the reward, then Next, which ends the run as a win with the next level saved.
  bool playPanels = false;
};

enum class BotOutcome { Running, Win, GameOver, Timeout };
const char* botOutcomeName(BotOutcome o);

struct BotResult {
  int level = 0;
  BotOutcome outcome = BotOutcome::Running;
  int coins = 0;  // the run's tally when it ended
  int64_t frames = 0;
  int runStatus = 0;  // the headless run's own exit code (a refused store, saves that failed)
  int exitCode() const {
    if (runStatus != 0) return runStatus;
    return outcome == BotOutcome::Win ? 0 : 1;
  }
  std::string summary() const;  // "bot: level=N outcome=win coins=C frames=F"
};

// Slider values in [0, 1] on a grid of `step`, each with whether the pose at that value
// collides with `obstacle` (world shapes) swept along z across the character's depth.
// `rootToWorld` places the character. A one-off PoseTable; repeated searches keep a table.
std::vector<bool> collidingPoses(const engine::PoseClip& clip, const engine::Mat4& rootToWorld,
                                 const std::vector<engine::Shape>& obstacle, float step,
                                 float spaceMargin);
// The free value nearest to `current` that keeps more than `poseMargin` of clip time from every
// colliding value; without one, the value farthest from any collision; none when every value
// collides.
std::optional<float> chooseFreePose(const std::vector<bool>& colliding, float step, float current,
                                    float poseMargin);

// A scene object found by name and kept between frames: get() returns what Engine::find(name)
// returns, and looks the name up again only when the kept object no longer qualifies (gone,
// being destroyed, hidden, renamed) or was not the only object of that name when found.
// Objects made later come after it in the engine's order, so while it qualifies it stays the
// first of its name (objects are named when built, not renamed during play).
class KeptObject {
 public:
  explicit KeptObject(std::string name) : name_(std::move(name)) {}
  engine::GameObject* get(engine::Engine& e);

 private:
  std::string name_;
  engine::Ref<engine::GameObject> object_;
  bool only_ = false;  // the only object of its name when found
};

class Bot;

// Watches the panels after each frame. Returns an outcome to end the run, or Running to let
// the next handler look. A handler may also act (tap a button) through the engine's input.
class PanelHandler {
 public:
  virtual ~PanelHandler() = default;
  virtual BotOutcome afterFrame(engine::Engine& e, Bot& bot) = 0;
  // True while it is in the middle of playing a panel: after it returned Running, the later
  // handlers are not consulted in that frame.
  virtual bool busy() const { return false; }
};

class Bot {
 public:
  explicit Bot(BotOptions options);

  // Appends a handler; handlers are consulted in order.
  void addPanelHandler(std::unique_ptr<PanelHandler> handler);
  // Lifts the bot's finger if it is down (before a handler taps a button).
  void releaseFinger(engine::Engine& e) { lift(e); }
  // Injects the touch input for the coming frame of `dt` seconds.
  void beforeFrame(engine::Engine& e, float dt);
  // Checks the panels; false once the run has an outcome.
  bool afterFrame(engine::Engine& e);

  const BotOptions& options() const { return o_; }
  BotOutcome outcome() const { return outcome_; }
  int64_t frames() const { return frames_; }
  // The slider value the bot steers toward, when it has one.
  std::optional<float> target() const { return target_; }

 private:
  struct Obstacle {
    engine::Component* item = nullptr;  // AlphaBaffle or Enemy
    float nearZ = 0;                    // its nearest depth ahead of the character
    bool hint = false;
  };
  std::optional<Obstacle> nextObstacle(engine::Engine& e);
  std::optional<float> targetFor(engine::Engine& e, const Obstacle& ob, float current);
  void drag(engine::Engine& e, float pixels);
  void lift(engine::Engine& e);

  BotOptions o_;
  std::vector<std::unique_ptr<PanelHandler>> handlers_;
  BotOutcome outcome_ = BotOutcome::Running;
  int64_t frames_ = 0;
  bool pressed_ = false;
  bool started_ = false;  // the start drag was made in this level scene
  int startFrames_ = 0;
  int sceneLoads_ = -1;
  engine::Vec2 finger_{540, 1100};
  std::optional<float> target_;
  const engine::Component* noticed_ = nullptr;  // the obstacle the bot has seen coming
  bool noticedHint_ = false;
  double noticedAt_ = 0;
  std::map<const engine::Component*, std::optional<float>> enemyPlans_;
  std::optional<content::PoseTable> poses_;  // the character's poses, sampled for the first enemy
  KeptObject character_{"Character"};
  KeptObject steering_;
  KeptObject guide_;
  KeptObject startPanel_{"StartPanel"};
};

// Runs the game headless from its start scene with the bot at the controls (run.scene empty),
// prints the summary line unless quiet, and returns the result. With options.level set, that
// level is saved as "CurrentLevel" first.
BotResult runBot(RunOptions run, const BotOptions& options);

}  // namespace play
