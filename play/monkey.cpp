#include "play/monkey.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <vector>

#include "content/panels.h"
#include "game/state/GlobalValuesManager.h"
#include "game/state/UIManager.h"
#include "game/track/AlphaBaffle.h"
#include "game/track/Enemy.h"
#include "game/track/GuidePanel.h"
#include "game/track/Money.h"
#include "game/track/TrackItem.h"
#include "game/ui/PanelKit.h"
#include "game/ui/ShopPanel.h"
#include "kit/ads/QoAdManager.h"
#include "kit/analytics/QoGameAnalytics.h"
#include "kit/core/QoUtils.h"
#include "platform/android/simulated_host.h"
#include "platform/engine/log.h"
#include "platform/engine/ui.h"
#include "platform/store/store.h"
#include "platform/wechat/simulated_sdk.h"
#include "play/bot.h"

namespace play {

namespace {

using G = game::GlobalValuesManager;
using N = content::PanelNames;

constexpr double kStuckSeconds = 10;  // input followed by this long of nothing changing
// Engine seconds a rewarded request may wait: the kit answers one whose host never does once
// its bound has passed, as a failure (the second more covers the frame its timer fires in).
constexpr double kAnswerSeconds = qo::QoAdManager::kRewardAnswerSeconds + 1.0;
constexpr const char* kRewardLine = "奖励金钱:";
constexpr const char* kBoughtLine = "购买成功";

// What the panels' rewarded requests heard back, shared with the kit wrapper below (which may
// outlive the run inside the kit's pending callbacks).
struct RewardLedger {
  struct Request {
    double askedAt = 0;  // unscaled engine seconds
    int answers = 0;
  };
  std::vector<Request> requests;  // in the order asked, so their times never decrease
  int successes = 0;
  double now = 0;
  // Every request before this one has been answered: the checks after each frame start here,
  // so that hours of play cost the same per frame as the first minute.
  size_t firstOpen = 0;
  std::optional<size_t> answeredTwice;  // the first request that heard a second answer

  void answered(size_t id) {
    if (++requests[id].answers == 2 && !answeredTwice) answeredTwice = id;
  }
};

// The panels' kit with every rewarded request wrapped so that its answers are counted; all
// else goes straight to the kit the game had.
class CountingKit : public game::PanelKit {
 public:
  CountingKit(std::shared_ptr<game::PanelKit> inner, std::shared_ptr<RewardLedger> ledger)
      : inner_(std::move(inner)), ledger_(std::move(ledger)) {}

  void showReardVideoAd(qo::RewardVideoCallBackPtr callback) override {
    const size_t id = ledger_->requests.size();
    ledger_->requests.push_back({ledger_->now, 0});
    std::weak_ptr<RewardLedger> ledger = ledger_;
    auto counted = std::make_shared<qo::RewardVideoCallBack>(
        [ledger, id, callback] {
          if (auto l = ledger.lock()) {
            l->answered(id);
            ++l->successes;
          }
          if (callback) callback->success();
        },
        [ledger, id, callback](const std::string& message) {
          if (auto l = ledger.lock()) l->answered(id);
          if (callback) callback->fail(message);
        });
    inner_->showReardVideoAd(counted);
  }
  void showBannerAd(int32_t l) override { inner_->showBannerAd(l); }
  void hideBannerAd() override { inner_->hideBannerAd(); }
  void showIntersititialAd(int32_t l) override { inner_->showIntersititialAd(l); }
  void showNativeIconAd(qo::QoAdParame& p) override { inner_->showNativeIconAd(p); }
  void hideNativeIcon() override { inner_->hideNativeIcon(); }
  void showMoreGamesWidget(qo::QoAdParame& p) override { inner_->showMoreGamesWidget(p); }
  void showPrivacyWidget(qo::QoAdParame& p) override { inner_->showPrivacyWidget(p); }
  void hideMoreGamesWidget() override { inner_->hideMoreGamesWidget(); }
  void hidePrivacyWidget() override { inner_->hidePrivacyWidget(); }
  void GameStart(int32_t level) override { inner_->GameStart(level); }
  void GameWin(int32_t level) override { inner_->GameWin(level); }
  void GameFail(int32_t level) override { inner_->GameFail(level); }
  bool getConfigBooleanValue(const std::string& key, bool fallback) override {
    return inner_->getConfigBooleanValue(key, fallback);
  }

 private:
  std::shared_ptr<game::PanelKit> inner_;
  std::shared_ptr<RewardLedger> ledger_;
};

int32_t saturate(int64_t v) {
  constexpr int64_t lo = std::numeric_limits<int32_t>::min();
  constexpr int64_t hi = std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(std::clamp(v, lo, hi));
}

bool shownByName(engine::Engine& e, const char* name) {
  return e.find(name) != nullptr;
}

bool up(const engine::Ref<engine::GameObject>& o) {
  return o && o->activeInHierarchy();
}

game::UIManager* uiManager(engine::Engine& e) {
  engine::GameObject* canvas = e.find("Canvas");
  return canvas ? canvas->getComponent<game::UIManager>() : nullptr;
}

// Without an analytics server (none set) the kit keeps every report to send later and, after
// hours of play, drops the oldest of a full queue with a warning, which the kit writes as an
// error line: the deployment's choice, not the input's.
bool deploymentLine(const std::string& text) {
  return qo::QoGameAnalytics::MAIN_URL().empty() &&
         text.rfind("[QoCommon]:待重发的事件已满", 0) == 0;
}

android::SimulatedAndroidHost* simulatedHost() {
  return dynamic_cast<android::SimulatedAndroidHost*>(android::host());
}

// A host advert that covers the game and takes the player's taps while it is up.
enum class Cover { None, Closable, Playing };

Cover hostCover() {
  if (auto* host = simulatedHost()) {
    Cover c = Cover::None;
    for (const android::HostAd& ad : host->visibleAds()) {
      if (ad.kind == android::HostAd::Kind::Interstitial ||
          ad.kind == android::HostAd::Kind::FullScreenVideo)
        return Cover::Closable;
      if (ad.kind == android::HostAd::Kind::RewardedVideo) c = Cover::Playing;
    }
    return c;
  }
  if (auto* sdk = wechat::simulatedSdk())
    if (sdk->videoOverlay()) return Cover::Closable;
  return Cover::None;
}

class Monkey {
 public:
  Monkey(uint64_t seed, double dt, MonkeyResult& result)
      : rng_(seed ^ 0x6d6f6e6b6579ULL), dt_(dt), r_(result) {}

  // One call per frame of the run (also while the app is paused and no frame runs). Returns
  // false at the first broken invariant.
  bool afterFrame(engine::Engine& e, const std::vector<engine::LogLine>& newLines) {
    t_ += dt_;
    ledger->now = e.time().unscaledTime;
    if (!check(e, newLines)) return false;
    act(e);
    return true;
  }

  std::shared_ptr<RewardLedger> ledger = std::make_shared<RewardLedger>();
  double simulated() const { return t_; }

 private:
  using Action = std::function<void(engine::Engine&)>;

  // ------------------------------------------------------------------ input

  double uniform(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng_); }
  int between(int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng_); }
  bool chance(double p) { return uniform(0, 1) < p; }

  void act(engine::Engine& e) {
    // Each level scene is played either as the monkey (drags at random) or well: then the bot
    // steers through the track while it is live, so that levels are won too and the win panel,
    // the next levels and the wrap after level 30 get their share of the taps. Now and then the
    // skilled player does something else mid-run (a button, a pause, a stray drag).
    if (e.sceneLoadCount() != sceneLoads_) {
      sceneLoads_ = e.sceneLoadCount();
      skilled_ = chance(0.5);
    }
    const bool steer = skilled_ && queue_.empty() && G::runIsLive() && !e.applicationPaused() &&
                       hostCover() == Cover::None;
    if (steer && !chance(0.003)) {
      bot_.beforeFrame(e, static_cast<float>(dt_));
      botSteering_ = true;
      note(e);
      return;
    }
    if (botSteering_) {
      bot_.releaseFinger(e);
      botSteering_ = false;
      if (steer) waitUntil_ = 0;  // the interruption acts at once
    }
    if (waitUntil_ > t_) return;
    if (!queue_.empty()) {
      auto step = std::move(queue_.front());
      queue_.pop_front();
      step(e);
      return;
    }
    plan(e);
  }

  void note(engine::Engine&) {
    if (inputSinceChange_ < 0) inputSinceChange_ = t_;
  }

  void rest(double seconds) { waitUntil_ = t_ + seconds; }

  void queueTap(engine::Vec2 p, int holdFrames) {
    queue_.push_back([this, p](engine::Engine& e) {
      e.input().pressTouch(p);
      ++r_.taps;
      note(e);
    });
    for (int k = 1; k < holdFrames; ++k) queue_.push_back([](engine::Engine&) {});
    queue_.push_back([p](engine::Engine& e) { e.input().releaseTouch(p); });
  }

  void queueDrag(engine::Vec2 from, engine::Vec2 by, int frames) {
    queue_.push_back([this, from](engine::Engine& e) {
      e.input().pressTouch(from);
      ++r_.drags;
      note(e);
    });
    for (int k = 1; k <= frames; ++k) {
      const float f = static_cast<float>(k) / static_cast<float>(frames);
      const engine::Vec2 p{from.x + by.x * f, from.y + by.y * f};
      queue_.push_back([p](engine::Engine& e) { e.input().moveTouch(p); });
    }
    const engine::Vec2 end{from.x + by.x, from.y + by.y};
    queue_.push_back([end](engine::Engine& e) { e.input().releaseTouch(end); });
  }

  // The shown, interactable buttons with their screen rectangles.
  std::vector<engine::Rect> controls(engine::Engine& e) {
    std::vector<engine::Rect> out;
    const engine::Rect screen{0, 0, static_cast<float>(e.screenWidth()),
                              static_cast<float>(e.screenHeight())};
    for (const auto& o : e.objects()) {
      if (!o->activeInHierarchy()) continue;
      auto* b = o->getComponent<engine::Button>();
      if (!b || !b->isInteractable()) continue;
      auto* rect = o->getComponent<engine::RectTransform>();
      auto sr = rect ? rect->screenRect() : std::nullopt;
      if (!sr || !screen.contains(sr->center())) continue;
      out.push_back(*sr);
    }
    return out;
  }

  engine::Vec2 inside(const engine::Rect& r) {
    return {static_cast<float>(r.x + r.width * uniform(0.2, 0.8)),
            static_cast<float>(r.y + r.height * uniform(0.2, 0.8))};
  }

  // Each rewarded video's host outcome, drawn afresh whenever the monkey acts.
  void drawHostOutcomes() {
    if (auto* host = simulatedHost()) {
      auto& o = host->options();
      o.videoDelaySeconds =
          static_cast<float>(chance(0.15) ? uniform(5.0, 15.0) : uniform(0.2, 2.5));  // slow
      const int pick = between(0, 9);
      if (pick < 6) {
        o.videoCode = 1;
        o.videoMsg = "success";
      } else if (pick < 8) {
        o.videoCode = 0;
        o.videoMsg = "播放完整激励视频才能获取到奖励！";  // closed early
      } else {
        o.videoCode = 2;
        o.videoMsg = "激励视频加载失败！";  // failed to load
      }
    }
    if (auto* sdk = wechat::simulatedSdk()) {
      auto& o = sdk->options();
      o.videoLoadOk = !chance(0.15);
      o.videoShowOk = !chance(0.15);
      o.videoWatched = !chance(0.25);
      o.showDelaySeconds = static_cast<float>(chance(0.15) ? uniform(2.0, 6.0) : uniform(0.1, 0.8));
      o.videoSeconds = static_cast<float>(chance(0.15) ? uniform(8.0, 20.0) : uniform(1.0, 4.0));
    }
  }

  void plan(engine::Engine& e) {
    if (e.applicationPaused()) {  // the app comes back after a while
      queue_.push_back([this](engine::Engine& en) {
        en.requestApplicationPause(false);
        note(en);
      });
      return;
    }
    drawHostOutcomes();
    const Cover cover = hostCover();
    if (cover != Cover::None) {
      // A host advert takes the screen: wait for it, or close it.
      if (cover == Cover::Closable && chance(0.5)) {
        queue_.push_back([this](engine::Engine& en) {
          if (auto* host = simulatedHost()) {
            if (!host->closeAd(android::HostAd::Kind::Interstitial))
              host->closeAd(android::HostAd::Kind::FullScreenVideo);
          } else if (auto* sdk = wechat::simulatedSdk()) {
            sdk->closeVideo();
          }
          ++r_.taps;
          note(en);
        });
      } else {
        rest(uniform(0.2, 2.0));
      }
      return;
    }
    // A player mostly steers while the track runs and mostly presses buttons elsewhere: the
    // share of each kind of action follows what is on screen.
    enum Kind { Control, Drag, TapAnywhere, Background, Rest };
    const bool live = G::runIsLive();
    const std::array<int, 5> weights =
        live ? std::array<int, 5>{8, 80, 4, 1, 7} : std::array<int, 5>{42, 35, 7, 2, 14};
    std::discrete_distribution<int> pick(weights.begin(), weights.end());
    const int kind = pick(rng_);
    const float w = static_cast<float>(e.screenWidth());
    const float h = static_cast<float>(e.screenHeight());
    if (kind == Control) {  // a control of whatever is open
      auto list = controls(e);
      if (list.empty()) {
        rest(uniform(0.05, 0.5));
        return;
      }
      const engine::Rect r =
          list[static_cast<size_t>(between(0, static_cast<int>(list.size()) - 1))];
      queueTap(inside(r), between(1, 5));
      if (chance(0.12)) {  // a double tap
        for (int k = between(1, 12); k > 0; --k) queue_.push_back([](engine::Engine&) {});
        queueTap(inside(r), between(1, 3));
      }
    } else if (kind == Drag) {  // a drag of random length and speed over the track
      const engine::Vec2 from{static_cast<float>(uniform(0.1, 0.9) * w),
                              static_cast<float>(uniform(0.45, 0.9) * h)};
      const float dx = static_cast<float>(uniform(10, 500) * (chance(0.5) ? 1 : -1));
      const float dy = static_cast<float>(uniform(-40, 40));
      queueDrag(from, {dx, dy}, between(2, 40));
    } else if (kind == TapAnywhere) {  // a tap anywhere (also while a scene loads)
      queueTap({static_cast<float>(uniform(0, w)), static_cast<float>(uniform(0, h))},
               between(1, 4));
    } else if (kind == Background) {  // the app goes to the background for a while
      queue_.push_back([this](engine::Engine& en) {
        en.requestApplicationPause(true);
        note(en);
      });
      queue_.push_back([this](engine::Engine&) { rest(uniform(0.3, 6.0)); });
    } else {
      rest(chance(0.2) ? uniform(1.0, 4.0) : uniform(0.05, 0.6));
    }
  }

  // ------------------------------------------------------------------ invariants

  bool fail(const std::string& invariant, const std::string& detail) {
    std::ostringstream line;
    line.precision(2);
    line << std::fixed << "monkey: invariant broken: " << invariant << " (" << detail
         << ") seed=" << r_.seed << " t=" << t_ << "s";
    r_.breaks = 1;
    r_.breakLine = line.str();
    return false;
  }

  // Something on screen waits for the player, or the app is away: no change is owed.
  bool waiting(engine::Engine& e, game::UIManager* ui) {
    if (e.applicationPaused() || hostCover() != Cover::None) return true;
    const std::string scene = e.activeSceneName();
    if (scene.rfind("Level", 0) != 0) return true;  // loading, decoration
    if (shownByName(e, N::StartPanel) || shownByName(e, N::SetPanel) ||
        shownByName(e, N::ShopPanel) || e.find("NativeIntersititialAd"))
      return true;
    if (ui && (up(ui->gameOverPanel) || up(ui->winPanel))) return true;
    // The tutorial pause holds the track until the next drag, with or without its hint.
    if (G::canMove && game::GuidePanel::hasStop) return true;
    if (engine::GameObject* guide = e.find(game::track::kGuidePanelName))
      if (auto* panel = guide->getComponent<game::GuidePanel>(); panel && up(panel->tipsTxt))
        return true;
    return false;
  }

  std::string signature(engine::Engine& e, game::UIManager* ui) {
    std::ostringstream s;
    s << e.activeSceneName() << '#' << e.sceneLoadCount() << ' ' << G::isStart << G::isGameOver
      << G::isSetting << G::isGame << G::canMove << ' ' << G::itemSpeed << ' ' << G::currentLevel
      << ' ' << G::coin;
    if (ui) s << ' ' << up(ui->gameOverPanel) << up(ui->winPanel);
    for (const char* name : {N::StartPanel, N::SetPanel, N::ShopPanel, N::VideoSuccessMsg,
                             N::VideoFailMsg, N::ClockTxt})
      s << shownByName(e, name);
    if (auto* clock = e.find(N::ClockTxt))
      if (auto* text = clock->getComponent<engine::Text>()) s << text->text;
    double track = 0;
    for (const auto& o : e.objects()) {
      if (!o->activeInHierarchy()) continue;
      if (o->getComponent<game::Enemy>() || o->getComponent<game::AlphaBaffle>())
        track += o->transform().position().z;
    }
    s << ' ' << static_cast<int64_t>(track * 100.0);
    return s.str();
  }

  std::string stateText(engine::Engine& e) {
    std::ostringstream s;
    s << "scene " << e.activeSceneName() << " isStart=" << G::isStart
      << " isGameOver=" << G::isGameOver << " isSetting=" << G::isSetting << " isGame=" << G::isGame
      << " canMove=" << G::canMove << " itemSpeed=" << G::itemSpeed;
    return s.str();
  }

  // A saved value that the game cannot take as it finds it (not a whole number in its range, a
  // level out of range) is kept as it is until the game writes its own: until then it is the
  // store's, not what the game shows, and the error lines that name it are the store's too.
  static std::string savedText(const std::string& key) {
    std::string unreadable;
    const std::optional<int32_t> n = G::PeekSavedInt(key, &unreadable);
    return !unreadable.empty() ? unreadable : n ? std::to_string(*n) : "";
  }
  void noteKeptAsFound() {
    storeSeen_ = true;
    std::vector<std::string> keys = {game::SaveKeys::Coin,    game::SaveKeys::ChoseSkin,
                                     game::SaveKeys::MusicOn, game::SaveKeys::SoundOn,
                                     game::SaveKeys::ShakeOn, game::SaveKeys::CurrentLevel};
    for (int n = 1; n <= game::SaveKeys::kSkinCount; ++n)
      for (const std::string& k : {game::SaveKeys::unlockSkin(n), game::SaveKeys::unlockVideo(n),
                                   game::SaveKeys::needUnlockVideo(n)})
        keys.push_back(k);
    for (const std::string& key : keys) {
      std::string unreadable;
      const std::optional<int32_t> n = G::PeekSavedInt(key, &unreadable);
      const bool badLevel = key == game::SaveKeys::CurrentLevel && n && (*n < 1 || *n > 30);
      if (!unreadable.empty() || badLevel) keptAsFound_[key] = savedText(key);
    }
  }
  bool kept(const std::string& key) const {
    auto it = keptAsFound_.find(key);
    return it != keptAsFound_.end() && savedText(key) == it->second;
  }
  bool namesAKeptValue(const std::string& text) const {
    for (const auto& [key, value] : keptAsFound_)
      if (text.find("#key=" + key + " #value=" + value) != std::string::npos) return true;
    return false;
  }

  bool check(engine::Engine& e, const std::vector<engine::LogLine>& lines) {
    game::UIManager* ui = uiManager(e);
    if (e.activeSceneName().rfind("Level", 0) == 0) levelSeen_ = true;
    // The kit's start-up (the analytics login and what its failure logs) is the deployment's:
    // errors count from the frame after the kit has started.
    if (qo::QoUtils::commonIsInit) ++kitStartedFrames_;

    // Ends of runs, counted as the panels open.
    const bool overUp = ui && up(ui->gameOverPanel);
    const bool winUp = ui && up(ui->winPanel);
    if (overUp && !overWasUp_) ++r_.lost;
    if (winUp && !winWasUp_) ++r_.won;
    overWasUp_ = overUp;
    winWasUp_ = winUp;

    if (!storeSeen_) noteKeptAsFound();

    // errors
    int64_t rewards = 0;
    int32_t charged = 0;
    for (const engine::LogLine& l : lines) {
      if (l.level == engine::LogLevel::Error && levelSeen_ && kitStartedFrames_ > 1 &&
          !namesAKeptValue(l.text) && !deploymentLine(l.text))
        return fail("no error line the input did not provoke", l.text);
      if (l.text.rfind(kRewardLine, 0) == 0)
        rewards += std::stoll(l.text.substr(std::string(kRewardLine).size()));
      if (l.text == kBoughtLine) {
        auto* shop = e.findComponent<game::ShopPanel>();
        const int32_t skin = shop ? shop->CurrentShowSkin() : 0;
        const int32_t price = shop ? shop->priceArray[static_cast<size_t>(skin)] : 0;
        if (haveCoin_ && lastCoin_ < price)
          return fail("a purchase never takes more than the balance",
                      "skin " + std::to_string(skin) + " for " + std::to_string(price) +
                          " on a balance of " + std::to_string(lastCoin_));
        charged += price;
        ++r_.purchases;
      }
    }

    // coins
    if (G::instance) {
      const int32_t tally = game::MoneyMgr::instance ? game::MoneyMgr::instance->moneyLevel : 0;
      if (haveCoin_) {
        const int64_t pickups = tally >= lastTally_ ? tally - lastTally_ : tally;
        const int32_t expected =
            saturate(static_cast<int64_t>(lastCoin_) + pickups + rewards - charged);
        if (G::coin != expected)
          return fail("coins change only by pickups, rewards and purchases",
                      "balance " + std::to_string(lastCoin_) + " -> " + std::to_string(G::coin) +
                          ", pickups " + std::to_string(pickups) + " rewards " +
                          std::to_string(rewards) + " purchases " + std::to_string(charged));
      }
      haveCoin_ = true;
      lastCoin_ = G::coin;
      lastTally_ = tally;
    }

    // level
    if (G::currentLevel < 1 || G::currentLevel > 30)
      return fail("CurrentLevel stays within 1..30", "shown " + std::to_string(G::currentLevel));
    if (levelSeen_ && !kept(game::SaveKeys::CurrentLevel) &&
        store::current().hasKey(game::SaveKeys::CurrentLevel)) {
      const int32_t saved = G::PeekSavedInt(game::SaveKeys::CurrentLevel)
                                .value_or(std::numeric_limits<int32_t>::min());
      if (saved < 1 || saved > 30)
        return fail("CurrentLevel stays within 1..30", "saved " + std::to_string(saved));
      if (saved != G::currentLevel)
        return fail("the saved progress equals what the game shows",
                    "CurrentLevel saved " + std::to_string(saved) + ", shown " +
                        std::to_string(G::currentLevel));
    }

    // saved progress
    if (G::instance) {
      struct Pair {
        const char* key;
        int32_t shown;
      };
      const Pair pairs[] = {{game::SaveKeys::Coin, G::coin},
                            {game::SaveKeys::ChoseSkin, G::choseSkin},
                            {game::SaveKeys::MusicOn, G::musicOn ? 1 : 0},
                            {game::SaveKeys::SoundOn, G::soundOn ? 1 : 0}};
      for (const Pair& p : pairs) {
        if (kept(p.key)) continue;
        int32_t saved = G::PeekSavedInt(p.key).value_or(std::numeric_limits<int32_t>::min());
        if (p.key == game::SaveKeys::MusicOn || p.key == game::SaveKeys::SoundOn)
          saved = saved != 0 ? 1 : 0;
        if (saved != p.shown)
          return fail("the saved progress equals what the game shows",
                      std::string(p.key) + " saved " + std::to_string(saved) + ", shown " +
                          std::to_string(p.shown));
      }
    }

    // rewards
    r_.rewards = ledger->successes;
    if (ledger->answeredTwice)
      return fail("every rewarded request gets exactly one answer",
                  "request " + std::to_string(*ledger->answeredTwice + 1) + " answered " +
                      std::to_string(ledger->requests[*ledger->answeredTwice].answers) + " times");
    auto& open = ledger->firstOpen;
    while (open < ledger->requests.size() && ledger->requests[open].answers > 0) ++open;
    // The oldest unanswered request is the first to run out of time.
    if (open < ledger->requests.size() &&
        ledger->now - ledger->requests[open].askedAt > kAnswerSeconds)
      return fail("every rewarded request gets exactly one answer",
                  "request " + std::to_string(open + 1) + " unanswered after " +
                      std::to_string(static_cast<int>(kAnswerSeconds)) + " s");

    // never stuck
    const std::string sig = signature(e, ui);
    if (sig != lastSignature_ || waiting(e, ui)) {
      lastSignature_ = sig;
      inputSinceChange_ = -1;
    } else if (inputSinceChange_ >= 0 && t_ - inputSinceChange_ > kStuckSeconds) {
      return fail("the run is never stuck", "nothing changed for " +
                                                std::to_string(static_cast<int>(kStuckSeconds)) +
                                                " s after input; " + stateText(e));
    }
    return true;
  }

  std::mt19937_64 rng_;
  double dt_;
  MonkeyResult& r_;
  double t_ = 0;
  double waitUntil_ = 0;
  std::deque<Action> queue_;
  double inputSinceChange_ = -1;
  std::string lastSignature_;
  bool levelSeen_ = false;
  bool storeSeen_ = false;
  std::map<std::string, std::string> keptAsFound_;  // key -> the saved value's text as found
  Bot bot_{BotOptions{}};
  bool skilled_ = false;
  int sceneLoads_ = -1;
  bool botSteering_ = false;
  int64_t kitStartedFrames_ = 0;
  bool overWasUp_ = false;
  bool winWasUp_ = false;
  bool haveCoin_ = false;
  int32_t lastCoin_ = 0;
  int32_t lastTally_ = 0;
};

}  // namespace

std::string MonkeyResult::summary() const {
  std::ostringstream s;
  s.precision(1);
  s << std::fixed << "monkey: seed=" << seed << " seconds=" << seconds << " taps=" << taps
    << " drags=" << drags << " levels_won=" << won << " levels_lost=" << lost
    << " rewards=" << rewards << " purchases=" << purchases << " breaks=" << breaks;
  return s.str();
}

MonkeyResult runMonkey(RunOptions run, const MonkeyOptions& options) {
  MonkeyResult result;
  result.seed = run.seed;
  run.scene.clear();
  run.inputScript.clear();
  run.frames.reset();
  run.seconds = options.seconds;

  Monkey monkey(run.seed, run.dt, result);
  auto kit = std::make_shared<CountingKit>(game::currentPanelKit(), monkey.ledger);
  game::setPanelKit(kit);
  // Hours of play would bury the one line that matters: the console stays quiet meanwhile
  // (the checks read every line through the capture).
  engine::log::setConsoleEnabled(false);
  engine::LogCapture capture;
  size_t seen = 0;
  result.runStatus = runHeadless(run, [&](engine::Engine& e) {
    if (options.afterFrame) options.afterFrame(e);
    const auto& all = capture.lines();
    std::vector<engine::LogLine> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
    seen = all.size();
    if (seen > 4096) {  // keep the capture small over hours of play
      capture.clear();
      seen = 0;
    }
    return monkey.afterFrame(e, fresh);
  });
  game::setPanelKit(nullptr);
  engine::log::setConsoleEnabled(true);
  result.seconds = monkey.simulated();
  if (!options.quiet) {
    if (result.breaks > 0) std::fprintf(stderr, "%s\n", result.breakLine.c_str());
    std::printf("%s\n", result.summary().c_str());
  }
  return result;
}

}  // namespace play
