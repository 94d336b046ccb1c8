/*
 * Builds the table that leads from a behaviour's type name to its designer fields and to a
 * function that adds it. One template makes every entry, and the lookup searches the list in
 * order. A behaviour missing from the list cannot be found by name.
 */
#include "game/track/TrackBehaviours.h"

#include "game/track/AlphaBaffle.h"
#include "game/track/Barrage.h"
#include "game/track/CheckPoint.h"
#include "game/track/Enemy.h"
#include "game/track/GuidePanel.h"
#include "game/track/Money.h"

namespace game {

namespace {
// T must be a component with a static fields(). The lambda captures nothing, which lets it convert
// to the plain function pointer in BehaviourType.
template <class T>
BehaviourType typeOf(const char* name) {
  return {name, &T::fields,
          [](engine::GameObject& o) -> engine::Component* { return o.addComponent<T>(); }};
}
}  // namespace

const std::vector<BehaviourType>& trackBehaviourTypes() {
  // Built on the first call and never changed, so pointers returned by findTrackBehaviourType()
  // stay valid.
  static const std::vector<BehaviourType> types = {
      typeOf<BarrageController>("BarrageController"),
      typeOf<Barrage>("Barrage"),
      typeOf<Money>("Money"),
      typeOf<MoneyMgr>("MoneyMgr"),
      typeOf<MoneySum>("MoneySum"),
      typeOf<MoneyTxt>("MoneyTxt"),
      typeOf<AlphaBaffle>("AlphaBaffle"),
      typeOf<Enemy>("Enemy"),
      typeOf<CharacterCollider>("CharacterCollider"),
      typeOf<ShadowCollider>("ShadowCollider"),
      typeOf<EnemyTips>("EnemyTips"),
      typeOf<Shadow>("Shadow"),
      typeOf<EnemySparkle>("EnemySparkle"),
      typeOf<GuidePanel>("GuidePanel"),
      typeOf<GuideSlider>("GuideSlider"),
      typeOf<HandAnimController>("HandAnimController"),
      typeOf<CheckPoint>("CheckPoint"),
      typeOf<LevelEndPoint>("LevelEndPoint"),
  };
  return types;
}

const BehaviourType* findTrackBehaviourType(std::string_view name) {
  for (const BehaviourType& t : trackBehaviourTypes())
    if (name == t.name) return &t;
  return nullptr;
}

}  // namespace game
