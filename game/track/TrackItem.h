// What every track behaviour shares: how a contact is judged (the other collider's layer and
// tag), the track scroll, lookups of behaviours on named scene objects and the sound calls.
// Scene set-up the track relies on: the character's colliders sit on layer 8; enemy colliders
// carry the tag "Enemy"; the end trigger behind the character carries the tag "Destory". A
// behaviour whose colliders sit on child objects hears their contacts only when its own object
// carries an engine::Rigidbody (the body that gathers them); a coin riding on such an item
// needs a Rigidbody of its own so that its contacts stay its own.
#pragma once

#include <cstdint>
#include <string>

#include "platform/engine/engine.h"
#include "platform/engine/object.h"
#include "platform/engine/physics.h"

namespace engine {
class ParticleEffect;
}  // namespace engine

namespace game {
class BarrageController;
class SliderAnimation;
class UIManager;
}  // namespace game

namespace game::track {

inline constexpr int kCharacterLayer = 8;
inline constexpr const char* kEnemyTag = "Enemy";
inline constexpr const char* kEndTag = "Destory";

// Scene object names the track behaviours look up.
inline constexpr const char* kCanvasName = "Canvas";
inline constexpr const char* kSliderAnimationName = "SliderAnimation";
inline constexpr const char* kEnemySparkleName = "EnemySparkle";
inline constexpr const char* kBarrageControllerName = "BarrageController";
inline constexpr const char* kGuidePanelName = "GuidePanel";

inline bool onCharacterLayer(const engine::Collider& other) {
  return other.gameObject().layer() == kCharacterLayer;
}
inline bool isEnemy(const engine::Collider& other) {
  return other.gameObject().compareTag(kEnemyTag);
}
inline bool isEndTrigger(const engine::Collider& other) {
  return other.gameObject().compareTag(kEndTag);
}

// The track scroll: while the run is live, moves `item` by (0, 0, itemSpeed) along its own
// axes. Called once per physics step by every moving track item.
void scrollWithTrack(engine::Transform& item);

// Writes the error line for a missing scene object or behaviour.
void missing(const char* who, const char* objectName, bool objectFound);

// The behaviour C on the active scene object `objectName`, or null. `who` names the caller in
// the error line written when the object or the behaviour is missing (a scene set-up error).
template <class C>
C* lookUp(engine::Engine& e, const char* objectName, const char* who) {
  engine::GameObject* go = e.find(objectName);
  C* c = go ? go->getComponent<C>() : nullptr;
  if (!c) missing(who, objectName, go != nullptr);
  return c;
}

// Writes the error line for a reference that is needed but unset.
void unset(const char* who, const char* field);

// The reference's target, or null with an error line naming the caller and the field (a scene
// set-up error); the caller then skips the step that needs it.
template <class C>
C* need(const engine::Ref<C>& r, const char* who, const char* field) {
  C* c = r.get();
  if (!c) unset(who, field);
  return c;
}

// Sound calls through the audio manager; an error line when the game has none.
void playSound(int32_t soundId, bool isLoop, float soundVolume);
void playSparkleSound();
void playCharacterCheerSound();

// The character got through `item` (a matched gate, a cleared enemy): sparkle and cheer, then
// on the level's final item the barrage hides, the item goes, the level is won and the shadow's
// animator closes; on any other a barrage message shows, the shadow moves by `moveDistance` and
// the item goes. Null references skip their step.
void passThrough(engine::GameObject& item, engine::ParticleEffect* sparkle,
                 BarrageController* barrage, UIManager* ui, SliderAnimation* shadow,
                 bool isEndPoint, int32_t moveDistance);

// Sets the world position's x to -90, keeping y and z: where a failed item is moved aside.
void moveAside(engine::Transform& t);

}  // namespace game::track
