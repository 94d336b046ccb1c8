#include "game/state/GlobalValuesManager.h"

#include "platform/engine/engine.h"
#include "platform/engine/log.h"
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

// A switch setting: any saved value other than 0 is on; an absent key is written as 1 (on).
bool loadSwitch(store::KeyValueStore& s, const char* key) {
  if (s.hasKey(key)) return s.getInt(key) != 0;
  s.setInt(key, 1);
  return true;
}

}  // namespace

void GlobalValuesManager::awake() {
  store::KeyValueStore& s = store::current();
  musicOn = loadSwitch(s, SaveKeys::MusicOn);
  soundOn = loadSwitch(s, SaveKeys::SoundOn);
  shakeOn = loadSwitch(s, SaveKeys::ShakeOn);

  if (s.hasKey(SaveKeys::ChoseSkin)) {
    choseSkin = s.getInt(SaveKeys::ChoseSkin);
  } else {
    s.setInt(SaveKeys::ChoseSkin, 0);
    choseSkin = 0;
  }

  // A skin whose unlock key exists keeps its group as it is, even with a key missing.
  for (int n = 1; n <= SaveKeys::kSkinCount; ++n) {
    if (s.hasKey(SaveKeys::unlockSkin(n))) continue;
    s.setInt(SaveKeys::unlockSkin(n), 0);
    s.setInt(SaveKeys::unlockVideo(n), 0);
    s.setInt(SaveKeys::needUnlockVideo(n), SaveKeys::kNeedUnlockVideo[n]);
  }

  instance = this;

  canMove = false;
  isLastPoint = false;
  changeSkin = false;
  isGameOver = false;
  isStart = false;
  isSetting = false;
  isGame = false;
  itemSpeed = -0.5f;

  engine().dontDestroyOnLoad(&gameObject());
}

void GlobalValuesManager::start() {
  store::KeyValueStore& s = store::current();
  if (s.hasKey(SaveKeys::Coin)) {
    coin = s.getInt(SaveKeys::Coin);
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
  coin += num;
  store::current().setInt(SaveKeys::Coin, coin);
}

void GlobalValuesManager::ReduceCoin(int32_t num) {
  coin -= num;
  store::current().setInt(SaveKeys::Coin, coin);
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

}  // namespace game
