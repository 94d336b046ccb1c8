// Every track behaviour by its type name, with its designer fields and a way to add it to an
// object: what the level-file loader needs to place a behaviour named in a level file and set
// its fields by name.
#pragma once

#include <string_view>
#include <vector>

#include "game/track/DesignerFields.h"
#include "platform/engine/object.h"

namespace game {

struct BehaviourType {
  const char* name;                                // the type name, as typeName() returns it
  const FieldTable& (*fields)();                   // its designer fields
  engine::Component* (*add)(engine::GameObject&);  // adds a fresh one to the object
};

// BarrageController, Barrage, Money, MoneyMgr, MoneySum, MoneyTxt, AlphaBaffle, Enemy,
// CharacterCollider, ShadowCollider, EnemyTips, Shadow, EnemySparkle, GuidePanel, GuideSlider,
// HandAnimController, CheckPoint, LevelEndPoint.
const std::vector<BehaviourType>& trackBehaviourTypes();
// The type of that name, or null.
const BehaviourType* findTrackBehaviourType(std::string_view name);

}  // namespace game
