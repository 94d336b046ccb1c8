/*
 * Holds the steps that track items share: scrolling, error lines, sounds and the outcome of
 * getting through an item. The sound calls go through music(), which logs and returns null when
 * there is no manager, so a contact loses its sound but still runs to its end.
 */
#include "game/track/TrackItem.h"

#include "game/audio/MusicManager.h"
#include "game/state/GlobalValuesManager.h"
#include "game/state/UIManager.h"
#include "game/track/Barrage.h"
#include "game/track/SliderAnimation.h"
#include "platform/engine/effects.h"
#include "platform/engine/log.h"

namespace game::track {

void scrollWithTrack(engine::Transform& item) {
  // No frame time enters here, so itemSpeed is a distance per physics step: at -0.5 an item moves
  // half a unit each call, and a different step rate would change the track's speed. A rotated
  // item follows its own z axis, not the world's.
  if (GlobalValuesManager::runIsLive())
    item.translate({0, 0, GlobalValuesManager::itemSpeed}, engine::Space::Self);
}

void missing(const char* who, const char* objectName, bool objectFound) {
  if (objectFound)
    engine::log::error(std::string(who) +
                       ": the scene object lacks the behaviour #name=" + objectName);
  else
    engine::log::error(std::string(who) + ": no scene object #name=" + objectName);
}

void unset(const char* who, const char* field) {
  engine::log::error(std::string(who) + ": reference not set #field=" + field);
}

namespace {
MusicManager* music() {
  MusicManager* m = MusicManager::instance.get();
  if (!m) engine::log::error("track: no MusicManager in the game");
  return m;
}
}  // namespace

void playSound(int32_t soundId, bool isLoop, float soundVolume) {
  if (MusicManager* m = music()) m->PlaySound(soundId, isLoop, soundVolume);
}

void playSparkleSound() {
  if (MusicManager* m = music()) m->PlaySparkleSound();
}

void playCharacterCheerSound() {
  if (MusicManager* m = music()) m->PlayCharacterCheerSound();
}

void moveAside(engine::Transform& t) {
  engine::Vec3 p = t.position();
  t.setPosition({-90.0f, p.y, p.z});
}

void passThrough(engine::GameObject& item, engine::ParticleEffect* sparkle,
                 BarrageController* barrage, UIManager* ui, SliderAnimation* shadow,
                 bool isEndPoint, int32_t moveDistance) {
  if (sparkle) sparkle->play();
  playSparkleSound();
  playCharacterCheerSound();
  // The final item returns early, so no new barrage message appears over the win and moveDistance
  // goes unused.
  if (isEndPoint) {
    if (barrage) barrage->HideBarrage();
    item.setActive(false);
    if (ui) ui->Win();
    if (shadow) shadow->CloseAnimator();
    return;
  }
  if (barrage) barrage->ShowBarrage();
  if (shadow) shadow->MoveAnimator(moveDistance);
  item.setActive(false);
}

}  // namespace game::track
