// Designer fields of the track behaviours: every behaviour is registered under its type name
// with its field table; fields are set by name from JSON values (references through the
// loader's resolver), unknown names and values of the wrong kind are refused and leave the
// field as it was, and a dump reads the values back.
#include <set>

#include "game/track/TrackBehaviours.h"
#include "tests/game/track_scene.h"

using game::FieldContext;
using game::FieldTable;
using track_test::TrackScene;
using track_test::TrackTest;

namespace {

// References are object names in these tests; hidden objects (messages, hints) count too.
FieldContext byName(engine::Engine& e) {
  // The resolver holds the engine by reference and searches it at each call, so the context must
  // not outlive that engine. It reports failure by returning null with `error` filled; the texts
  // set here come back out of FieldTable::set, where the refusal test looks for them.
  return {[&e](const pt::Json& ref, std::string& error) -> engine::GameObject* {
    if (!ref.is_string()) {
      error = "a reference is an object name";
      return nullptr;
    }
    std::string name = ref.get<std::string>();
    // Object names need not be unique: with duplicates, the first match in the engine's order is
    // taken.
    auto found = e.findAll([&](engine::GameObject& o) { return o.name() == name; });
    if (found.empty()) error = "no object " + name;
    return found.empty() ? nullptr : found.front();
  }};
}

// Keeps the table's own order, so comparing the result with a list checks the order of the fields
// as well as their names.
std::vector<std::string> names(const FieldTable& t) {
  std::vector<std::string> out;
  for (const auto& f : t.fields()) out.push_back(f.name);
  return out;
}

class Fields : public TrackTest {};

}  // namespace

TEST_F(Fields, EveryTrackBehaviourIsRegisteredWithItsDesignerFields) {
  using V = std::vector<std::string>;
  // An empty list still demands a registered type, just one with no field to set by name.
  const std::map<std::string, V> want = {
      {"BarrageController", {"barrageList", "barragecount"}},
      {"Barrage", {}},
      {"Money", {"price"}},
      {"MoneyMgr", {}},
      {"MoneySum", {"uiManager"}},
      {"MoneyTxt", {"txt"}},
      {"AlphaBaffle",
       {"characterRed", "characterGreen", "characterRedAni", "characterGreenAni", "isEndPoint",
        "aniFloat", "moveAni", "aniName"}},
      {"Enemy", {"sliderAnimation", "isEndPoint", "uiManager", "moveDistance"}},
      {"CharacterCollider", {}},
      {"ShadowCollider", {}},
      {"EnemyTips", {"tipDirection"}},
      {"Shadow", {}},
      {"EnemySparkle", {}},
      {"GuidePanel", {"tipsTxt", "leftHand", "rightHand", "leftArrow", "rightArrow"}},
      {"GuideSlider", {"guideSlider", "isBack"}},
      {"HandAnimController", {}},
      {"CheckPoint", {}},
      {"LevelEndPoint", {"sliderAnimation", "uiManager", "barrageCtrl"}},
  };
  // Equal sizes, each registered name found in `want`, and a lookup that returns the very same
  // entry together make the match one to one: a type registered twice could not hide a missing
  // one, because both entries would have to be the lookup's result.
  ASSERT_EQ(game::trackBehaviourTypes().size(), want.size());
  engine::Engine e;
  engine::GameObject* holder = e.createObject("Holder");
  holder->setActive(false);  // added behaviours do not run
  for (const auto& type : game::trackBehaviourTypes()) {
    SCOPED_TRACE(type.name);
    // Has to stop the test on failure, since want.at() below throws for a name that is not in the
    // map.
    ASSERT_TRUE(want.count(type.name));
    EXPECT_EQ(names(type.fields()), want.at(type.name));
    EXPECT_EQ(type.fields().behaviour(), type.name);
    // Compares addresses, so the lookup must return the registry's own entry and not a copy of it.
    EXPECT_EQ(game::findTrackBehaviourType(type.name), &type);
    engine::Component* c = type.add(*holder);
    EXPECT_STREQ(c->typeName(), type.name);
  }
  EXPECT_EQ(game::findTrackBehaviourType("Coin"), nullptr);
}

TEST_F(Fields, FieldsAreSetByNameFromJsonAndReadBack) {
  game::AlphaBaffle* gate = nullptr;
  game::Enemy* enemy = nullptr;
  engine::GameObject* red = nullptr;
  load([&](engine::Engine& e, TrackScene&) {
    engine::GameObject* g = e.createObject("Gate");
    g->setActive(false);
    gate = g->addComponent<game::AlphaBaffle>();
    red = e.createObject("Red");
    red->addComponent<engine::Animator>();
    engine::GameObject* en = e.createObject("Foe");
    // Kept inactive so that the start step does not run: it would fill the empty references and
    // turn a moveDistance of 0 into 90, hiding what the table itself wrote.
    en->setActive(false);
    enemy = en->addComponent<game::Enemy>();
  });
  FieldContext ctx = byName(e());
  const FieldTable& gf = game::AlphaBaffle::fields();
  // An empty string from set() means the value was stored; otherwise it is the error text.
  EXPECT_EQ(gf.set(*gate, "aniFloat", 0.52, ctx), "");
  EXPECT_EQ(gf.set(*gate, "isEndPoint", true, ctx), "");
  // An enum field takes the clip's name, as here, or its number: 0 further down gives anim1_1.
  EXPECT_EQ(gf.set(*gate, "moveAni", "anim2", ctx), "");
  EXPECT_EQ(gf.set(*gate, "aniName", "custom", ctx), "");
  EXPECT_EQ(gf.set(*gate, "characterRed", "Red", ctx), "");
  // The same object name serves both kinds of reference: characterRed stores the object,
  // characterRedAni the Animator found on it.
  EXPECT_EQ(gf.set(*gate, "characterRedAni", "Red", ctx), "");
  EXPECT_FLOAT_EQ(gate->aniFloat, 0.52f);
  EXPECT_TRUE(gate->isEndPoint);
  EXPECT_EQ(gate->moveAni, game::MoveAnimation::anim2);
  EXPECT_EQ(gate->aniName, "custom");
  EXPECT_EQ(gate->characterRed.get(), red);
  EXPECT_EQ(gate->characterRedAni.get(), red->getComponent<engine::Animator>());
  EXPECT_EQ(gf.set(*gate, "moveAni", 0, ctx), "");
  EXPECT_EQ(gate->moveAni, game::MoveAnimation::anim1_1);

  const FieldTable& ef = game::Enemy::fields();
  EXPECT_EQ(ef.set(*enemy, "uiManager", "Canvas", ctx), "");
  EXPECT_EQ(ef.set(*enemy, "sliderAnimation", "SliderAnimation", ctx), "");
  EXPECT_EQ(ef.set(*enemy, "moveDistance", 60, ctx), "");
  EXPECT_EQ(enemy->uiManager.get(), t.s.uiManager);
  EXPECT_EQ(enemy->sliderAnimation.get(), t.s.sliderAnimation);
  // The dump writes a component reference as the name of its object, and includes isEndPoint
  // although nothing set it. It has to be read before the reference is cleared below.
  EXPECT_EQ(ef.dump(*enemy), pt::Json::parse(R"({"sliderAnimation": "SliderAnimation",
      "isEndPoint": false, "uiManager": "Canvas", "moveDistance": 60})"));
  EXPECT_EQ(ef.set(*enemy, "uiManager", nullptr, ctx), "");  // null clears a reference
  EXPECT_FALSE(enemy->uiManager);

  const FieldTable& bf = game::BarrageController::fields();
  // Setting a list replaces the old one and keeps the JSON order: two entries remain, and
  // "Barrage2", given first, lands at index 0.
  EXPECT_EQ(bf.set(*t.barrage, "barrageList", pt::Json::array({"Barrage2", "Barrage0"}), ctx), "");
  ASSERT_EQ(t.barrage->barrageList.size(), 2u);
  EXPECT_EQ(t.barrage->barrageList[0].get(), t.messages[2]);
  EXPECT_EQ(bf.dump(*t.barrage)["barrageList"], pt::Json::array({"Barrage2", "Barrage0"}));
}

TEST_F(Fields, UnknownNamesAndValuesOfTheWrongKindAreRefusedAndChangeNothing) {
  game::Enemy* enemy = nullptr;
  load([&](engine::Engine& e, TrackScene&) {
    engine::GameObject* en = e.createObject("Foe");
    // An active Enemy would get its empty references filled at the start step, and the checks for
    // empty references at the end would fail.
    en->setActive(false);
    enemy = en->addComponent<game::Enemy>();
    // Differs from what a lenient conversion of the values below could leave: 1 from 1.5, 60 from
    // "60", or 0 from 4294967296 cut to 32 bits.
    enemy->moveDistance = 7;
    enemy->isEndPoint = true;
  });
  FieldContext ctx = byName(e());
  const FieldTable& ef = game::Enemy::fields();
  // `says` is only a part of the expected message, searched for anywhere in the returned text.
  struct Case {
    const char* field;
    pt::Json value;
    const char* says;
  };
  // The reference cases fail at different stages: 3 is not a name, NoSuchObject names nothing, and
  // EnemySparkle is found but lacks the component the field needs.
  const Case cases[] = {
      {"speed", 1, "Enemy has no field #name=speed"},
      {"enemySpakle", "EnemySparkle", "has no field"},  // looked up, not designer-set
      {"moveDistance", 1.5, "Enemy.moveDistance: expected an integer"},
      {"moveDistance", "60", "expected an integer"},
      {"moveDistance", 4294967296LL, "32-bit"},
      {"isEndPoint", 1, "Enemy.isEndPoint: expected true or false"},
      {"uiManager", "NoSuchObject", "no object NoSuchObject"},
      {"uiManager", "EnemySparkle", "has no UIManager"},
      {"sliderAnimation", 3, "a reference is an object name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    std::string err = ef.set(*enemy, c.field, c.value, ctx);
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
  }
  // All cases ran against the same enemy, so one check here covers the whole series.
  EXPECT_EQ(enemy->moveDistance, 7);
  EXPECT_TRUE(enemy->isEndPoint);
  EXPECT_FALSE(enemy->uiManager);
  EXPECT_FALSE(enemy->sliderAnimation);

  // A behaviour attached to no object is enough here, as the table works directly on the instance
  // it is given.
  game::AlphaBaffle gateProbe;
  const FieldTable& gf = game::AlphaBaffle::fields();
  EXPECT_NE(gf.set(gateProbe, "moveAni", "anim3", ctx), "");
  EXPECT_NE(gf.set(gateProbe, "aniFloat", "half", ctx), "");
  // A single name is not taken as a list of one.
  EXPECT_NE(game::BarrageController::fields().set(*t.barrage, "barrageList", "Barrage0", ctx), "");
  // The first name resolves and the second does not, so the whole list must be resolved before the
  // field is touched; storing entries one by one would leave a partial list instead of the old
  // seven.
  EXPECT_NE(game::BarrageController::fields().set(*t.barrage, "barrageList",
                                                  pt::Json::array({"Barrage0", "Nope"}), ctx),
            "");
  EXPECT_EQ(t.barrage->barrageList.size(), 7u);  // a refused list leaves the old one
}
