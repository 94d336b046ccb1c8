/*
 * Keeps the game's shared state in static members and moves the saved part of it to and from the
 * key-value store. A read goes through readSaved, which prefers a value still waiting in
 * unsaved(), and a stored value then goes through fit, which checks it against the key's range.
 * SaveInts puts values in that waiting map first and empties it once the store has taken them, so
 * a failed write is neither lost nor read back stale. awake() loads the switches and the skin,
 * start() loads the coins, and the small transition methods then set and clear the run, pause and
 * skin flags.
 */
#include "game/state/GlobalValuesManager.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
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

// awake(), EndTutorialPause() and LeaveToScene() all restore this speed; itemSpeed is 0 until
// awake() has run.
constexpr float kTrackSpeed = -0.5f;
constexpr int32_t kFirstLevel = 1;
constexpr int32_t kLastLevel = 30;
constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();

using Defaults = std::vector<std::pair<std::string, int32_t>>;

// A switch setting: any saved value other than 0 is on; an absent key is to be written as 1
// (on), added to `defaults`. A value that cannot be read as an int counts as on and stays as it
// is.
bool loadSwitch(const char* key, Defaults& defaults) {
  if (!GlobalValuesManager::HasSaved(key)) {
    defaults.emplace_back(key, 1);
    return true;
  }
  // The fallback of 1 is what turns an unreadable value on: a stored 2.5 is not whole, so fit
  // gives no value and the switch is on, while a stored 0.0 is whole and turns it off.
  return GlobalValuesManager::ReadSavedInt(key, 1) != 0;
}

// What a saved key may hold. An amount out of its range, or with a fraction, plays as the
// nearest whole number within it; any other key takes the reader's fallback.
struct SavedRange {
  int32_t lo = kIntMin;
  int32_t hi = kIntMax;
  bool amount = false;
};

bool startsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

// Coins and the two video counters are amounts, so a bad value is moved to the nearest one
// allowed. For a skin number the nearest one would be a different skin, so a value outside 0 to
// kSkinCount gives way to the caller's fallback.
SavedRange savedRange(const std::string& key) {
  if (key == SaveKeys::Coin || startsWith(key, SaveKeys::UnlockVideo) ||
      startsWith(key, SaveKeys::NeedUnlockVideo))
    return {0, kIntMax, true};
  if (key == SaveKeys::ChoseSkin) return {0, SaveKeys::kSkinCount, false};
  return {};
}

// The values saved by the game that the store has not kept yet, by key.
std::map<std::string, int32_t>& unsaved() {
  static std::map<std::string, int32_t> values;
  return values;
}

struct Reading {
  std::optional<int32_t> value;  // what the game plays with
  std::string found;             // the stored value's text, when it was not taken as it is
};

// The shortest text that reads back as `v` (123456.5, not a rounded 123456).
std::string numberText(double v) {
  // The shortest form of a double takes at most 24 characters, so 32 are enough.
  char text[32];
  auto [end, ec] = std::to_chars(text, text + sizeof text, v);
  return ec == std::errc() ? std::string(text, end) : "?";
}

// A stored number (whole when `whole`) against the key's range.
Reading fit(double v, bool whole, const std::string& shown, const SavedRange& range) {
  // The range is tested on the double, before the cast, because casting a double outside int32 is
  // undefined. For the coin key 250 is taken silently, while 12.7 gives 12, -5 gives 0 and
  // 3000000000 gives 2147483647, each of these three with its text in `found`.
  if (whole && v >= range.lo && v <= range.hi) return {static_cast<int32_t>(v), ""};
  if (!range.amount) return {std::nullopt, shown};
  // NaN compares false with both bounds, so the clamp would let it through to an undefined cast.
  if (std::isnan(v)) return {range.lo, shown};
  const double kept =
      std::clamp(std::floor(v), static_cast<double>(range.lo), static_cast<double>(range.hi));
  return {static_cast<int32_t>(kept), shown};
}

Reading readSaved(const std::string& key) {
  // A waiting value is newer than the stored one, so it must win; it was an int32 when saved and
  // needs no range check.
  if (auto it = unsaved().find(key); it != unsaved().end()) return {it->second, ""};
  const std::optional<store::KeyValueStore::Stored> stored = store::current().getStored(key);
  if (!stored) return {};
  const SavedRange range = savedRange(key);
  if (const int64_t* i = std::get_if<int64_t>(&*stored))
    return fit(static_cast<double>(*i), true, std::to_string(*i), range);
  if (const double* d = std::get_if<double>(&*stored))
    return fit(*d, std::isfinite(*d) && *d == std::floor(*d), numberText(*d), range);
  // A text that is a number counts as that number.
  const std::string& text = std::get<std::string>(*stored);
  const std::string quoted = "\"" + pt::excerpt(text) + "\"";
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  int64_t whole = 0;
  // The whole text must be used up, so "12abc" is no number here.
  if (auto [at, ec] = std::from_chars(begin, end, whole);
      !text.empty() && ec == std::errc() && at == end)
    return fit(static_cast<double>(whole), true, quoted, range);
  double real = 0;
  // Second try, for texts such as "1e3" or "12.0": the integer parse stops early on them, yet they
  // are whole and count as 1000 and 12.
  if (auto [at, ec] = std::from_chars(begin, end, real);
      !text.empty() && ec == std::errc() && at == end)
    return fit(real, std::isfinite(real) && real == std::floor(real), quoted, range);
  // NaN stands for text that is no number: an amount becomes 0 and any other key gets the
  // fallback.
  return fit(std::nan(""), false, quoted, range);
}

}  // namespace

int32_t saturatingAdd(int32_t a, int64_t b) {
  // An int64 b beyond the int32 range saturates before the sum can overflow.
  const int64_t sum =
      static_cast<int64_t>(a) + std::clamp<int64_t>(b, 2 * int64_t{kIntMin}, 2 * int64_t{kIntMax});
  return static_cast<int32_t>(std::clamp<int64_t>(sum, kIntMin, kIntMax));
}

int32_t saturatingMul(int32_t a, int32_t b) {
  // One factor is widened before multiplying, so the product of two int32 values cannot overflow:
  // 100000 * 100000 is 10000000000 and comes back as 2147483647.
  const int64_t product = static_cast<int64_t>(a) * b;
  return static_cast<int32_t>(std::clamp<int64_t>(product, kIntMin, kIntMax));
}

// Reads without logging. An absent key gives no value and an empty `unreadable`; a clamped amount
// gives both a value and the text it was stored as.
std::optional<int32_t> GlobalValuesManager::PeekSavedInt(const std::string& key,
                                                         std::string* unreadable) {
  Reading r = readSaved(key);
  if (unreadable) *unreadable = r.found;
  return r.value;
}

// An absent key returns the fallback silently. A value not taken as it is logs an error on every
// read, because nothing here writes the corrected number back.
int32_t GlobalValuesManager::ReadSavedInt(const std::string& key, int32_t fallback) {
  Reading r = readSaved(key);
  const int32_t value = r.value.value_or(fallback);
  if (!r.found.empty()) {
    const SavedRange range = savedRange(key);
    const std::string what =
        range.lo == kIntMin && range.hi == kIntMax
            ? "a whole number"
            : "a whole number from " + std::to_string(range.lo) + " to " + std::to_string(range.hi);
    engine::log::error("GlobalValuesManager: the saved value is not " + what +
                       "; the game plays with " + std::to_string(value) +
                       " and keeps the saved value as it is until it writes its own #key=" + key +
                       " #value=" + r.found);
  }
  return value;
}

void GlobalValuesManager::SaveInts(const std::vector<std::pair<std::string, int32_t>>& values) {
  if (values.empty()) return;
  auto& waiting = unsaved();
  // A later value for the same key replaces the waiting one, so only the newest is written.
  for (const auto& [key, value] : values) waiting[key] = value;
  // One write of everything that waits: the values of an earlier save that failed go with
  // this one, kept whole or not at all.
  store::KeyValueStore& s = store::current();
  const int64_t failedBefore = s.failedWrites();
  if (waiting.size() == 1)
    s.setInt(waiting.begin()->first, waiting.begin()->second);
  else
    s.setInts(std::vector<std::pair<std::string, int32_t>>(waiting.begin(), waiting.end()));
  // An unchanged failure count means that the write was kept. Otherwise the map stays full, reads
  // go on using it, and the next save tries it all again.
  if (s.failedWrites() == failedBefore) waiting.clear();
}

void GlobalValuesManager::SaveInt(const std::string& key, int32_t value) {
  SaveInts({{key, value}});
}

bool GlobalValuesManager::HasSaved(const std::string& key) {
  return unsaved().count(key) > 0 || store::current().hasKey(key);
}

size_t GlobalValuesManager::UnsavedCount() {
  return unsaved().size();
}

void GlobalValuesManager::SaveUnsaved() {
  if (unsaved().empty()) return;
  // SaveInts returns at once on an empty list, so one waiting pair is handed back to it; storing
  // the same value changes nothing, and the whole map is then written.
  SaveInts({*unsaved().begin()});
}

void GlobalValuesManager::awake() {
  // The values missing from the store (all of them at the first start) are saved together,
  // in one write.
  Defaults defaults;
  musicOn = loadSwitch(SaveKeys::MusicOn, defaults);
  soundOn = loadSwitch(SaveKeys::SoundOn, defaults);
  shakeOn = loadSwitch(SaveKeys::ShakeOn, defaults);

  if (HasSaved(SaveKeys::ChoseSkin)) {
    choseSkin = ReadSavedInt(SaveKeys::ChoseSkin, 0);
  } else {
    defaults.emplace_back(SaveKeys::ChoseSkin, 0);
    choseSkin = 0;
  }

  // A skin whose unlock key exists keeps its group as it is, even with a key missing.
  for (int n = 1; n <= SaveKeys::kSkinCount; ++n) {
    // The unlock key alone decides for the group. Writing defaults over an existing group would
    // lock a skin again or reset its video count.
    if (HasSaved(SaveKeys::unlockSkin(n))) continue;
    defaults.emplace_back(SaveKeys::unlockSkin(n), 0);
    defaults.emplace_back(SaveKeys::unlockVideo(n), 0);
    // Skins count from 1 and index the table directly, so its entry 0 is not used here.
    defaults.emplace_back(SaveKeys::needUnlockVideo(n), SaveKeys::kNeedUnlockVideo[n]);
  }
  SaveInts(defaults);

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
  if (HasSaved(SaveKeys::Coin)) {
    coin = ReadSavedInt(SaveKeys::Coin, 0);
  } else {
    SaveInt(SaveKeys::Coin, 0);
    coin = 0;
  }
}

void GlobalValuesManager::update() {
  if (engine().input().getKeyDown(engine::Key::K))
    engine::log::info("choseSkin = :" + std::to_string(choseSkin));
}

int32_t GlobalValuesManager::AddCoin(int32_t num) {
  const int32_t before = coin;
  coin = saturatingAdd(coin, num);
  // The amount really added is the difference in balance: 2147483640 plus 100 stops at 2147483647,
  // so 7 is returned and the warning is logged.
  const int32_t added = saturatingAdd(coin, -static_cast<int64_t>(before));
  if (added != num)
    engine::log::warning("GlobalValuesManager: the coin balance is at its limit; " +
                         std::to_string(added) + " of " + std::to_string(num) +
                         " coins were added #balance=" + std::to_string(coin));
  SaveInt(SaveKeys::Coin, coin);
  return added;
}

void GlobalValuesManager::ReduceCoin(int32_t num) {
  // num is widened before the minus sign, since negating the lowest int32 would overflow.
  coin = saturatingAdd(coin, -static_cast<int64_t>(num));
  SaveInt(SaveKeys::Coin, coin);
}

// ---------------------------------------------------------------- transitions

void GlobalValuesManager::BeginRun() {
  isStart = true;
}

void GlobalValuesManager::EndRun(RunEnd how) {
  // Only a win clears isLastPoint; after any other end, the mark set by FailAtFinalGate() is still
  // there to read.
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

// Uses up the grant from GrantRevive(): the first call restarts the run and returns true, and a
// second one returns false and changes nothing.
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

// The manager's object outlives the scene, so awake() does not run again for it and the flags are
// reset here, before the load. Coins, level, chosen skin and the switches carry over.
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

// Level 30 wraps to 1, and so does a level outside 1 to 30, so the sum cannot leave the range.
void GlobalValuesManager::AdvanceLevel() {
  currentLevel =
      currentLevel >= kLastLevel || currentLevel < kFirstLevel ? kFirstLevel : currentLevel + 1;
}

// Sets the skin in memory only and raises changeSkin, which stays up until SkinFrameShown() or
// LeaveToScene() lowers it.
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
  // Waiting values are dropped, not written; left in place, they would hide the next game's stored
  // values.
  unsaved().clear();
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
