// A level scene for the track behaviours' scenario tests: the level loader's track base (the
// scaffold with probed panels, the tally, the end trigger "Destory" behind the character, the
// sparkle "EnemySparkle" under the character, the barrage "BarrageController" with seven
// hidden messages, the guide "GuidePanel" with its hints, the character's and the shadow's
// collider behaviours). Items are added by the test inside the same build. Frames are 0.02 s,
// one physics step each.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "content/effects_templates.h"
#include "content/level_loader.h"
#include "content/level_scaffold.h"
#include "game/audio/MusicManager.h"
#include "game/state/GlobalValuesManager.h"
#include "game/state/UIManager.h"
#include "game/track/AlphaBaffle.h"
#include "game/track/Barrage.h"
#include "game/track/CheckPoint.h"
#include "game/track/Enemy.h"
#include "game/track/GuidePanel.h"
#include "game/track/Money.h"
#include "game/track/SliderAnimation.h"
#include "platform/engine/audio.h"
#include "platform/engine/effects.h"
#include "platform/engine/engine.h"
#include "platform/engine/figure.h"
#include "platform/engine/log.h"
#include "platform/engine/physics.h"
#include "platform/engine/process_state.h"
#include "platform/store/store.h"
#include "support/forwarding_store.h"
#include "support/game_fixture.h"

namespace track_test {

// Stands in for the game-over and win panels: opening one ends the run as theirs does.
struct PanelProbe : engine::Component {
  int enables = 0;
  void onEnable() override {
    ++enables;
    game::GlobalValuesManager::isGameOver = true;
    game::GlobalValuesManager::isStart = false;
  }
};

// A memory store that remembers every integer written, in order.
class RecordingStore : public testing_support::ForwardingStore {
 public:
  struct Write {
    std::string key;
    int32_t value;
  };
  std::vector<Write>* writes;
  explicit RecordingStore(std::vector<Write>* w) : writes(w) {}
  void setInt(const std::string& k, int32_t v) override {
    writes->push_back({k, v});
    inner_->setInt(k, v);
  }
  void setInts(const std::vector<std::pair<std::string, int32_t>>& values) override {
    for (const auto& [k, v] : values) setInt(k, v);
  }
  void flush() override {}
};

struct TrackScene;
using Items = std::function<void(engine::Engine&, TrackScene&)>;

struct TrackScene {
  content::LevelScaffold s;
  PanelProbe* gameOverProbe = nullptr;
  PanelProbe* winProbe = nullptr;
  game::MoneyMgr* moneyMgr = nullptr;
  engine::GameObject* endTrigger = nullptr;  // tagged "Destory", at content::kEndTriggerZ
  engine::GameObject* sparkleObject = nullptr;
  engine::ParticleEffect* sparkle = nullptr;
  game::BarrageController* barrage = nullptr;
  std::vector<engine::GameObject*> messages;
  game::GuidePanel* guide = nullptr;
  engine::GameObject *tipsTxt = nullptr, *leftHand = nullptr, *rightHand = nullptr,
                     *leftArrow = nullptr, *rightArrow = nullptr;
  game::CharacterCollider* characterCollider = nullptr;
  game::ShadowCollider* shadowCollider = nullptr;
};

// Builds the level loader's own track base into the scene being built, with seven messages,
// and probes on the panels.
inline void buildTrackBase(engine::Engine& e, TrackScene& t, const content::LevelSetup& setup) {
  std::vector<std::string> messages;
  for (int i = 0; i < 7; ++i) messages.push_back("message " + std::to_string(i));
  content::TrackBase base = content::buildTrackBase(e, setup, messages, "track test");
  t.s = base.scaffold;
  t.gameOverProbe = t.s.gameOverPanel->addComponent<PanelProbe>();
  t.winProbe = t.s.winPanel->addComponent<PanelProbe>();
  t.moneyMgr = e.findComponent<game::MoneyMgr>();
  t.endTrigger = base.endTrigger;
  t.sparkleObject = base.sparkle;
  t.sparkle = base.sparkle->getComponent<engine::ParticleEffect>();
  t.barrage = base.barrage;
  for (auto& m : t.barrage->barrageList) t.messages.push_back(m.get());
  t.guide = base.guide;
  t.tipsTxt = t.guide->tipsTxt.get();
  t.leftHand = t.guide->leftHand.get();
  t.rightHand = t.guide->rightHand.get();
  t.leftArrow = t.guide->leftArrow.get();
  t.rightArrow = t.guide->rightArrow.get();
  t.characterCollider = t.s.character->getComponent<game::CharacterCollider>();
  t.shadowCollider = t.s.shadow->getComponent<game::ShadowCollider>();
}

// A fixture that owns an engine per scene load, with the recording store and sound helpers.
class TrackTest : public ::testing::Test {
 protected:
  engine::QuietConsole quiet_;  // first: lives through SetUp and TearDown

  void SetUp() override {
    engine::resetProcessState();
    store::setCurrent(std::make_unique<RecordingStore>(&writes));
  }
  void TearDown() override {
    eng.reset();
    engine::resetProcessState();
    store::setCurrent(nullptr);
  }

  // A fresh engine and game start on a track level; `items` runs inside the same build. Runs
  // the first frame (start steps), with the run not yet started.
  // `before` runs first in the build, before the scaffold's objects exist.
  void load(Items items = nullptr, content::LevelSetup setup = {}, Items before = nullptr) {
    eng.reset();
    engine::resetProcessState();
    writes.clear();
    store::setCurrent(std::make_unique<RecordingStore>(&writes));
    eng = std::make_unique<engine::Engine>();
    eng->registerScene("Track", [this, items, setup, before](engine::Engine& en) {
      t = TrackScene{};
      if (before) before(en, t);
      buildTrackBase(en, t, setup);
      if (items) items(en, t);
    });
    eng->loadScene("Track");
    frame();
  }
  engine::Engine& e() { return *eng; }
  void frame(int n = 1) {
    for (int i = 0; i < n; ++i) eng->frame(0.02f);
  }
  // Runs frames until `done` or `limit` frames; true when done.
  bool runUntil(const std::function<bool()>& done, int limit = 400) {
    for (int i = 0; i < limit; ++i) {
      if (done()) return true;
      frame();
    }
    return done();
  }
  void startRun() { game::GlobalValuesManager::isStart = true; }

  engine::RecordingAudioBackend& rec() { return *engine::AudioSystem::of(e()).recorder(); }
  // Sound ids of the effects played since the last clearSounds(), music left out.
  struct Played {
    int id;
    float volume;
  };
  std::vector<Played> sounds() {
    std::map<std::string, int> ids;
    const auto& list = game::MusicManager::instance->clipList;
    for (size_t i = 0; i < list.size(); ++i) ids[list[i]->name] = static_cast<int>(i);
    std::vector<Played> out;
    for (const auto& c : rec().plays())
      if (int id = ids.count(c.clip) ? ids[c.clip] : -1; id != game::kSoundMusic)
        out.push_back({id, c.volume});
    return out;
  }
  std::vector<int> soundIds() {
    std::vector<int> out;
    for (const Played& p : sounds()) out.push_back(p.id);
    return out;
  }
  void clearSounds() { rec().clear(); }

  std::vector<int32_t> coinWrites() const {
    std::vector<int32_t> out;
    for (const auto& w : writes)
      if (w.key == "Coin") out.push_back(w.value);
    return out;
  }
  int countObjects(const std::string& name) {
    int n = 0;
    for (const auto& o : e().objects())
      if (o->name() == name && !o->isDestroyPending()) ++n;
    return n;
  }
  std::vector<int> shownMessages() const {
    std::vector<int> out;
    for (size_t i = 0; i < t.messages.size(); ++i)
      if (t.messages[i]->activeSelf()) out.push_back(static_cast<int>(i));
    return out;
  }

  std::vector<RecordingStore::Write> writes;
  std::unique_ptr<engine::Engine> eng;
  TrackScene t;
};

// A small trigger object: a sphere of `radius` at world `pos`, optionally tagged.
inline engine::GameObject* sphereItem(engine::Engine& e, const std::string& name, engine::Vec3 pos,
                                      float radius, engine::Transform* parent = nullptr,
                                      const std::string& tag = "") {
  engine::GameObject* o = e.createObject(name, parent);
  o->transform().setPosition(pos);
  if (!tag.empty()) o->setTag(tag);
  o->addComponent<engine::SphereCollider>()->radius = radius;
  return o;
}

}  // namespace track_test
