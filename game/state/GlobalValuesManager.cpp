#include "game/state/GlobalValuesManager.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/engine/process_state.h"
#include "platform/json/json.h"
#include "platform/store/store.h"

namespace game {

engine::Ref<GlobalValuesManager> GlobalValuesManager::instance;
bool GlobalValuesManager::isGameOver = false;
bool GlobalValuesManager::isStart = false;
int32_t GlobalValuesManager::currentLevel = 1;
int32_t GlobalValuesManager::coin = 0;
float GlobalValuesManager::itemSpeed = 0.0f;
bool GlobalValuesManager::changeSkin = false;
int32_t GlobalValuesManager::choseSkin = 0;
bool GlobalValuesManager::isBuySkin = false;
bool GlobalValuesManager::isRefreshVideoBtn = false;
bool GlobalValuesManager::isLastPoint = false;
bool GlobalValuesManager::musicOn = false;
bool GlobalValuesManager::soundOn = false;
bool GlobalValuesManager::shakeOn = false;
bool GlobalValuesManager::canMove = false;
bool GlobalValuesManager::isSetting = false;
bool GlobalValuesManager::isGame = false;

namespace {

constexpr float kTrackSpeed = -0.5f;
constexpr int32_t kFirstLevel = 1;
constexpr int32_t kLastLevel = 30;

using Defaults = std::vector<std::pair<std::string, int32_t>>;

// A switch setting: any saved value other than 0 is on; an absent key is to be written as 1
// (on), added to `defaults`. A value that cannot be read as an int counts as on and stays as it
// is.
bool loadSwitch(store::KeyValueStore& s, const char* key, Defaults& defaults) {
  if (!s.hasKey(key)) {
    defaults.emplace_back(key, 1);
    return true;
  }
  return GlobalValuesManager::ReadSavedInt(key).value_or(1) != 0;
}

int32_t saturate(int64_t v) {
  constexpr int64_t lo = std::numeric_limits<int32_t>::min();
  constexpr int64_t hi = std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(v < lo ? lo : (v > hi ? hi : v));
}

std::optional<int32_t> wholeNumber(double v) {
  if (!std::isfinite(v) || v != std::floor(v)) return std::nullopt;
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    return std::nullopt;
  return static_cast<int32_t>(v);
}

}  // namespace

std::optional<int32_t> GlobalValuesManager::PeekSavedInt(const std::string& key,
                                                         std::string* unreadable) {
  store::KeyValueStore& s = store::current();
  if (!s.hasKey(key)) return std::nullopt;
  // The store answers a fallback for a value of another type: two different fallbacks that
  // both come back mean the value is not an int.
  constexpr int32_t a = std::numeric_limits<int32_t>::min();
  constexpr int32_t b = std::numeric_limits<int32_t>::max();
  const int32_t asInt = s.getInt(key, a);
  if (asInt != a || s.getInt(key, b) == a) return asInt;
  const float fa = s.getFloat(key, -1.0f);
  const float fb = s.getFloat(key, -2.0f);
  std::string shown;
  if (fa == fb) {
    if (auto n = wholeNumber(static_cast<double>(fa))) return n;
    std::ostringstream text;
    text << fa;
    shown = text.str();
  } else {
    shown = s.getString(key, "");
    int32_t n = 0;
    auto [end, ec] = std::from_chars(shown.data(), shown.data() + shown.size(), n);
    if (!shown.empty() && ec == std::errc() && end == shown.data() + shown.size()) return n;
    shown = "\"" + pt::excerpt(shown) + "\"";
  }
  if (unreadable) *unreadable = shown;
  return std::nullopt;
}

std::optional<int32_t> GlobalValuesManager::ReadSavedInt(const std::string& key) {
  std::string shown;
  std::optional<int32_t> n = PeekSavedInt(key, &shown);
  if (!n && !shown.empty())
    engine::log::error(
        "GlobalValuesManager: the saved value is not a whole number; it is kept "
        "as it is until the game writes its own #key=" +
        key + " #value=" + shown);
  return n;
}

void GlobalValuesManager::awake() {
  store::KeyValueStore& s = store::current();
  // The values missing from the store (all of them at the first start) are saved together,
  // in one write.
  Defaults defaults;
  musicOn = loadSwitch(s, SaveKeys::MusicOn, defaults);
  soundOn = loadSwitch(s, SaveKeys::SoundOn, defaults);
  shakeOn = loadSwitch(s, SaveKeys::ShakeOn, defaults);

  if (s.hasKey(SaveKeys::ChoseSkin)) {
    choseSkin = ReadSavedInt(SaveKeys::ChoseSkin).value_or(0);
  } else {
    defaults.emplace_back(SaveKeys::ChoseSkin, 0);
    choseSkin = 0;
  }

  // A skin whose unlock key exists keeps its group as it is, even with a key missing.
  for (int n = 1; n <= SaveKeys::kSkinCount; ++n) {
    if (s.hasKey(SaveKeys::unlockSkin(n))) continue;
    defaults.emplace_back(SaveKeys::unlockSkin(n), 0);
    defaults.emplace_back(SaveKeys::unlockVideo(n), 0);
    defaults.emplace_back(SaveKeys::needUnlockVideo(n), SaveKeys::kNeedUnlockVideo[n]);
  }
  s.setInts(defaults);

  instance = this;

  canMove = false;
  isLastPoint = false;
  changeSkin = false;
  isGameOver = false;
  isStart = false;
  isSetting = false;
  isGame = false;
  itemSpeed = kTrackSpeed;

  engine().dontDestroyOnLoad(&gameObject());
}

void GlobalValuesManager::start() {
  store::KeyValueStore& s = store::current();
  if (s.hasKey(SaveKeys::Coin)) {
    coin = ReadSavedInt(SaveKeys::Coin).value_or(0);
  } else {
    s.setInt(SaveKeys::Coin, 0);
    coin = 0;
  }
}

void GlobalValuesManager::update() {
  if (engine().input().getKeyDown(engine::Key::K))
    engine::log::info("choseSkin = :" + std::to_string(choseSkin));
}

void GlobalValuesManager::AddCoin(int32_t num) {
  coin = saturate(static_cast<int64_t>(coin) + num);
  store::current().setInt(SaveKeys::Coin, coin);
}

void GlobalValuesManager::ReduceCoin(int32_t num) {
  coin = saturate(static_cast<int64_t>(coin) - num);
  store::current().setInt(SaveKeys::Coin, coin);
}

// ---------------------------------------------------------------- transitions

void GlobalValuesManager::BeginRun() {
  isStart = true;
}

void GlobalValuesManager::EndRun(RunEnd how) {
  if (how == RunEnd::Won) isLastPoint = false;
  isGameOver = true;
  isStart = false;
}

void GlobalValuesManager::FailAtFinalGate() {
  isLastPoint = true;
}

void GlobalValuesManager::GrantRevive() {
  isGame = true;
}

bool GlobalValuesManager::ResumeRevive() {
  if (!isGame) return false;
  isGameOver = false;
  isStart = true;
  isGame = false;
  return true;
}

void GlobalValuesManager::PauseForTutorial() {
  itemSpeed = 0.0f;
  canMove = true;
}

void GlobalValuesManager::EndTutorialPause() {
  itemSpeed = kTrackSpeed;
  canMove = false;
}

void GlobalValuesManager::OpenPanel() {
  isSetting = true;
}

void GlobalValuesManager::ClosePanel() {
  isSetting = false;
}

void GlobalValuesManager::LeaveToScene(engine::Engine& e, const std::string& scene) {
  isStart = false;
  isGameOver = false;
  isSetting = false;
  isGame = false;
  isLastPoint = false;
  canMove = false;
  itemSpeed = kTrackSpeed;
  changeSkin = false;
  isBuySkin = false;
  isRefreshVideoBtn = false;
  e.loadScene(scene);
}

void GlobalValuesManager::SetLevel(int32_t level) {
  if (level < kFirstLevel || level > kLastLevel) {
    engine::log::error("GlobalValuesManager: level out of range #level=" + std::to_string(level) +
                       "; playing level 1");
    level = kFirstLevel;
  }
  currentLevel = level;
}

void GlobalValuesManager::AdvanceLevel() {
  currentLevel =
      currentLevel >= kLastLevel || currentLevel < kFirstLevel ? kFirstLevel : currentLevel + 1;
}

void GlobalValuesManager::ChooseSkin(int32_t skin) {
  choseSkin = skin;
  changeSkin = true;
}

void GlobalValuesManager::SkinFrameShown() {
  changeSkin = false;
}

void GlobalValuesManager::SkinUnlocked() {
  isBuySkin = true;
}

void GlobalValuesManager::LockRemoved() {
  isBuySkin = false;
}

void GlobalValuesManager::VideoCounted() {
  isRefreshVideoBtn = true;
}

void GlobalValuesManager::VideoCounterRedrawn() {
  isRefreshVideoBtn = false;
}

void GlobalValuesManager::SetMusic(bool on) {
  musicOn = on;
}

void GlobalValuesManager::SetSound(bool on) {
  soundOn = on;
}

void GlobalValuesManager::resetStaticsForTesting() {
  instance = nullptr;
  isGameOver = false;
  isStart = false;
  currentLevel = 1;
  coin = 0;
  itemSpeed = 0.0f;
  changeSkin = false;
  choseSkin = 0;
  isBuySkin = false;
  isRefreshVideoBtn = false;
  isLastPoint = false;
  musicOn = false;
  soundOn = false;
  shakeOn = false;
  canMove = false;
  isSetting = false;
  isGame = false;
}

namespace {
// Back to a fresh launch between games in one process (tests, benchmarks).
[[maybe_unused]] const bool kProcessStateRegistered = engine::registerProcessStateReset(
    "GlobalValuesManager", &GlobalValuesManager::resetStaticsForTesting);
}  // namespace

}  // namespace game
