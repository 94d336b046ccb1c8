/*
 * Registers the builders for the coin effects, each making one particle object under the parent it
 * is given. They differ in name, colour and looping.
 */
#include "content/effects_templates.h"

#include "game/track/Money.h"
#include "platform/engine/effects.h"

namespace content {

namespace {

// Duration is in seconds; with `loop` set it is the length of one cycle.
engine::GameObject* effectObject(engine::Engine& e, engine::Transform* parent, const char* name,
                                 float duration, bool loop, engine::Color color) {
  engine::GameObject* o = e.createObject(name, parent);
  auto* fx = o->addComponent<engine::ParticleEffect>();
  fx->duration = duration;
  fx->loop = loop;
  fx->playOnAwake = true;
  fx->color = color;
  return o;
}

}  // namespace

// A name that already has a template keeps it, so the first registration wins and repeated calls
// change nothing.
void registerEffectTemplates(engine::Engine& e) {
  engine::Resources& r = e.resources();
  if (!r.hasTemplate(game::kMoneyShineTemplate))
    r.addTemplate(game::kMoneyShineTemplate, [](engine::Engine& en, engine::Transform* parent) {
      return effectObject(en, parent, kMoneyShineObject, 1.0f, true, {1.0f, 0.95f, 0.6f, 1.0f});
    });
  if (!r.hasTemplate(game::kMoneySparkleTemplate))
    r.addTemplate(game::kMoneySparkleTemplate, [](engine::Engine& en, engine::Transform* parent) {
      return effectObject(en, parent, kMoneySparkleObject, 1.0f, false, {1.0f, 0.85f, 0.2f, 1.0f});
    });
}

}  // namespace content
