// Level files: the shipped levels read and build into scenes with every object the track
// expects and the designer fields set through the behaviours' tables; the shadow of each
// level previews the next enemy; a malformed file is refused with one line naming the file,
// the item and the field, when its scene is first asked for, and its scene is not offered; the
// first accepted level with a gate teaches it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>

#include "content/feedback.h"
#include "content/level_file.h"
#include "content/level_loader.h"
#include "content/scenes.h"
#include "game/audio/MusicManager.h"
#include "game/state/GlobalValuesManager.h"
#include "game/state/UIManager.h"
#include "game/track/AlphaBaffle.h"
#include "game/track/Barrage.h"
#include "game/track/Enemy.h"
#include "game/track/GuidePanel.h"
#include "game/track/Money.h"
#include "game/track/SliderAnimation.h"
#include "game/ui/LoadPanel.h"
#include "platform/engine/effects.h"
#include "platform/engine/figure.h"
#include "platform/engine/log.h"
#include "platform/engine/physics.h"
#include "platform/engine/process_state.h"
#include "platform/store/store.h"
#include "support/game_fixture.h"

namespace {

// PT_SOURCE_DIR is joined in at compile time, so the tests find the shipped levels whatever
// directory they are run from.
std::string levelsDir() {
  return std::string(PT_SOURCE_DIR) + "/assets/levels";
}

// Returns a fresh, empty directory. The process id keeps two test processes running at once apart;
// within one process the same name gives the same path, and what an earlier call left there is
// deleted first. The caller removes the directory when it is done.
std::string tempDir(const std::string& name) {
  auto d = std::filesystem::temp_directory_path() /
           ("pt_levels_" + name + "_" + std::to_string(::getpid()));
  std::filesystem::remove_all(d);
  std::filesystem::create_directories(d);
  return d.string();
}

// A small valid level; each malformed case changes one thing.
pt::Json validLevel() {
  // The tests reach into this document by index, so the order of the items matters: 0 gate1, 1
  // bar1, 2 row1, 3 sum1, 4 check1, 5 end. The seven barrage messages are the fewest the parser
  // accepts, and there is no "shadow" member. A new item belongs at the end, or the indices in the
  // cases below must move with it.
  return pt::Json::parse(R"({
    "clip": "anim2",
    "barrage": ["a", "b", "c", "d", "e", "f", "g"],
    "items": [
      {"kind": "AlphaBaffle", "id": "gate1", "position": [0, 0, 50],
       "fields": {"aniFloat": 0.3, "moveAni": "anim2"}},
      {"kind": "Enemy", "id": "bar1", "position": [0, 0, 90], "fields": {"moveDistance": 30},
       "colliders": [{"shape": "box", "center": [0, 2, 0], "size": [6, 1, 2], "tipDirection": false}]},
      {"kind": "Shadow", "id": "row1", "position": [0, 0, 70], "coins": [{"position": [0, 1, 0]}]},
      {"kind": "MoneySum", "id": "sum1", "position": [0, 0, 110], "fields": {"uiManager": "Canvas"}},
      {"kind": "CheckPoint", "id": "check1", "position": [0, 0, 38]},
      {"kind": "LevelEndPoint", "id": "end", "position": [0, 0, 130],
       "fields": {"sliderAnimation": "SliderAnimation", "uiManager": "Canvas",
                  "barrageCtrl": "BarrageController"}}
    ]
  })");
}

class LevelFiles : public testing_support::FreshGameTest {};

TEST_F(LevelFiles, AValidFileReadsWhole) {
  std::string err;
  // The parser takes text, not a Json value, so the document is dumped first; the name is used for
  // the message in err.
  auto lf = content::parseLevelFile(validLevel().dump(), "Good.json", &err);
  ASSERT_TRUE(lf) << err;
  EXPECT_EQ(lf->clip, game::MoveAnimation::anim2);
  // The document has no "shadow" member, so 40 is the value the parser supplies when it is left
  // out.
  EXPECT_FLOAT_EQ(lf->shadowZ, 40);
  ASSERT_EQ(lf->items.size(), 6u);
  EXPECT_EQ(lf->items[1].colliders.size(), 1u);
  EXPECT_EQ(lf->items[2].coins.size(), 1u);
  EXPECT_EQ(lf->items[4].id, "check1");
}

TEST_F(LevelFiles, MalformedFilesAreRefusedWithOneLineNamingFileItemAndField) {
  // An edit changes a new copy of the valid level, so a case cannot be refused for what an earlier
  // one did. The expected text is a part of the message: where it stops at "expected", the rest of
  // the wording is free to change.
  struct Case {
    const char* what;
    std::function<void(pt::Json&)> edit;
    const char* expect;
  };
  // The cases depend on the rest of the level staying valid, since one message is reported per
  // file. Clearing the wrong member, or breaking two at once, could bring up a different line from
  // the one expected. A message names an item by its index and, where the id has been read, by the
  // id in brackets: "item 0 (gate1)", but "item 0" for an unknown kind.
  std::vector<Case> cases = {
      {"clip missing", [](pt::Json& d) { d.erase("clip"); }, "Bad.json: clip: missing"},
      {"clip unknown", [](pt::Json& d) { d["clip"] = "anim9"; }, "Bad.json: clip: expected"},
      {"top-level member unknown", [](pt::Json& d) { d["speed"] = 2; },
       "Bad.json: speed: unknown member"},
      {"too few barrage messages",
       [](pt::Json& d) {
         // Three plain strings in braces make a JSON array, four messages short of the seven
         // needed.
         d["barrage"] = {"a", "b", "c"};
       },
       "Bad.json: barrage: expected at least 7"},
      {"items missing", [](pt::Json& d) { d.erase("items"); }, "Bad.json: items: missing"},
      {"kind unknown", [](pt::Json& d) { d["items"][0]["kind"] = "Spinner"; },
       "Bad.json: item 0: kind: unknown kind #kind=Spinner"},
      {"kind missing", [](pt::Json& d) { d["items"][3].erase("kind"); },
       "Bad.json: item 3: kind: missing"},
      {"field unknown", [](pt::Json& d) { d["items"][0]["fields"]["colour"] = 1; },
       "Bad.json: item 0 (gate1): fields.colour: AlphaBaffle has no such field"},
      {"required field missing", [](pt::Json& d) { d["items"][0]["fields"].erase("aniFloat"); },
       "Bad.json: item 0 (gate1): fields.aniFloat: missing"},
      {"field of the wrong kind",
       [](pt::Json& d) { d["items"][1]["fields"]["moveDistance"] = "far"; },
       "Bad.json: item 1 (bar1): fields.moveDistance: expected an integer"},
      {"integer out of range",
       [](pt::Json& d) { d["items"][1]["fields"]["moveDistance"] = 5000000000LL; },
       "Bad.json: item 1 (bar1): fields.moveDistance: integer out of the 32-bit range"},
      {"gate clip differs", [](pt::Json& d) { d["items"][0]["fields"]["moveAni"] = "anim1_1"; },
       "Bad.json: item 0 (gate1): fields.moveAni: differs from the level's clip"},
      {"loader's own field",
       [](pt::Json& d) { d["items"][0]["fields"]["characterRed"] = "Canvas"; },
       "Bad.json: item 0 (gate1): fields.characterRed: set by the loader"},
      {"enemy without colliders", [](pt::Json& d) { d["items"][1].erase("colliders"); },
       "Bad.json: item 1 (bar1): colliders: missing"},
      {"collider shape unknown",
       [](pt::Json& d) { d["items"][1]["colliders"][0]["shape"] = "cone"; },
       "Bad.json: item 1 (bar1): colliders[0].shape: expected"},
      {"box without size", [](pt::Json& d) { d["items"][1]["colliders"][0].erase("size"); },
       "Bad.json: item 1 (bar1): colliders[0].size: missing"},
      {"tip of the wrong kind",
       [](pt::Json& d) { d["items"][1]["colliders"][0]["tipDirection"] = "left"; },
       "Bad.json: item 1 (bar1): colliders[0].tipDirection: expected true or false"},
      {"coin field unknown",
       [](pt::Json& d) {
         // A list made up of name and value pairs becomes a JSON object, so this is {"value": 5}
         // and not a nested array.
         d["items"][2]["coins"][0]["fields"] = {{"value", 5}};
       },
       "Bad.json: item 2 (row1): coins[0].fields.value: Money has no such field"},
      {"coin on a static item",
       [](pt::Json& d) { d["items"][4]["coins"] = pt::Json::parse(R"([{"position":[0,1,0]}])"); },
       "Bad.json: item 4 (check1): coins: coins ride on moving items only"},
      {"reference to an unknown object",
       [](pt::Json& d) { d["items"][3]["fields"]["uiManager"] = "Nowhere"; },
       "Bad.json: item 3 (sum1): fields.uiManager: unknown object #ref=Nowhere"},
      {"reference to an object without the behaviour",
       [](pt::Json& d) { d["items"][3]["fields"]["uiManager"] = "SliderAnimation"; },
       "Bad.json: item 3 (sum1): fields.uiManager: object SliderAnimation has no UIManager"},
      {"end point without its barrage",
       [](pt::Json& d) { d["items"][5]["fields"].erase("barrageCtrl"); },
       "Bad.json: item 5 (end): fields.barrageCtrl: missing"},
      {"position missing", [](pt::Json& d) { d["items"][2].erase("position"); },
       "Bad.json: item 2 (row1): position: missing"},
      {"position malformed",
       [](pt::Json& d) {
         // Two numbers make an array of length two, so the type is right and the count of
         // coordinates is what gets refused.
         d["items"][2]["position"] = {0, 1};
       },
       "Bad.json: item 2 (row1): position: expected [x, y, z]"},
      {"id used twice", [](pt::Json& d) { d["items"][1]["id"] = "gate1"; },
       "Bad.json: item 1 (gate1): id: used twice"},
      {"gate target outside the clip",
       [](pt::Json& d) { d["items"][0]["fields"]["aniFloat"] = 1.2; },
       "Bad.json: item 0 (gate1): fields.aniFloat: expected a pose from 0 to 1"},
      {"number beyond a float",
       [](pt::Json& d) {
         // 1e39 is an ordinary double but lies beyond the largest float, about 3.4e38. The JSON
         // reads without error, and the refusal has to come from the check on the position.
         d["items"][2]["position"] = {0, 0, 1e39};
       },
       "Bad.json: item 2 (row1): position: expected [x, y, z]"},
      {"collider radius beyond a float",
       [](pt::Json& d) {
         // The whole collider is replaced, because a sphere is described by its radius and not by
         // the box's size. The radius again fits a double but not a float.
         d["items"][1]["colliders"][0] = {{"shape", "sphere"}, {"radius", 1e39}};
       },
       "Bad.json: item 1 (bar1): colliders[0].radius: expected a positive number"},
      {"float field beyond a float",
       [](pt::Json& d) { d["items"][0]["fields"]["aniFloat"] = -1e39; },
       "Bad.json: item 0 (gate1): fields.aniFloat: number out of the 32-bit float range"},
      {"collider not an object", [](pt::Json& d) { d["items"][1]["colliders"][0] = 3; },
       "Bad.json: item 1 (bar1): colliders[0]: expected an object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pt::Json doc = validLevel();
    c.edit(doc);
    std::string err;
    EXPECT_FALSE(content::parseLevelFile(doc.dump(), "Bad.json", &err));
    // A search rather than a comparison, as several cases give only the front of the message.
    EXPECT_NE(err.find(c.expect), std::string::npos) << err;
    EXPECT_EQ(err.find('\n'), std::string::npos) << err;
  }
  std::string err;
  // The text breaks off after nine characters, the last of them the space behind the colon, so the
  // parser meets the end of the input at column 10.
  EXPECT_FALSE(content::parseLevelFile("{\"clip\": ", "Bad.json", &err));
  EXPECT_NE(err.find("Bad.json: not valid JSON at line 1, column 10: syntax error"),
            std::string::npos)
      << err;
}

// Hostile files: nesting that a copy would follow to the bottom of the stack, numbers past a
// double, and sizes, positions and counts that would leave a level to be waited out rather
// than played. Each is refused with one line; none of them throws or crawls.
TEST_F(LevelFiles, HostileFilesAreRefusedWithOneLineAndNeverCrawl) {
  const std::string deep = std::string(150000, '[') + std::string(150000, ']');
  const std::string good = validLevel().dump();
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  auto edited = [](std::function<void(pt::Json&)> edit) {
    pt::Json doc = validLevel();
    edit(doc);
    return doc.dump();
  };
  struct Case {
    const char* what;
    std::string text;
    const char* expect;
  };
  const std::vector<Case> cases = {
      {"nested deep in a field", replaced("\"aniFloat\":0.3", "\"aniFloat\":" + deep),
       "Bad.json: not valid JSON at line 1, column "},
      {"nested deep at the top", deep, "nested deeper than 64 levels"},
      {"shadow past a double", replaced("\"clip\"", "\"shadow\":1e400,\"clip\""),
       "Bad.json: not valid JSON at line 1, column 11: number out of range"},
      {"position past a double", replaced("[0,0,50]", "[0,0,-1e999]"), "number out of range"},
      {"shadow far away", edited([](pt::Json& d) { d["shadow"] = 1e30; }),
       "Bad.json: shadow: expected a number from -10000 to 10000"},
      {"position far away", edited([](pt::Json& d) {
         d["items"][5]["position"] = {0, 0, 1e6};
       }),
       "item 5 (end): position: expected [x, y, z] of numbers from -10000 to 10000"},
      {"coin far away", edited([](pt::Json& d) {
         d["items"][2]["coins"][0]["position"] = {1e30, 0, 0};
       }),
       "item 2 (row1): coins[0].position: expected [x, y, z] of numbers"},
      {"collider far away", edited([](pt::Json& d) {
         d["items"][1]["colliders"][0]["center"] = {0, 1e7, 0};
       }),
       "item 1 (bar1): colliders[0].center: expected [x, y, z] of numbers"},
      {"huge collider", edited([](pt::Json& d) {
         d["items"][1]["colliders"][0]["size"] = {1e6, 1, 1};
       }),
       "item 1 (bar1): colliders[0].size: expected [x, y, z] of positive numbers up to 1000"},
      {"huge item", edited([](pt::Json& d) {
         d["items"][3]["size"] = {1, 1, 1e30};
       }),
       "item 3 (sum1): size: expected [x, y, z] of positive numbers up to 1000"},
      {"huge radius", edited([](pt::Json& d) {
         d["items"][1]["colliders"][0] = {{"shape", "capsule"}, {"radius", 1}, {"height", 5e5}};
       }),
       "item 1 (bar1): colliders[0].height: expected a positive number up to 1000"},
      {"enemy moving far",
       edited([](pt::Json& d) { d["items"][1]["fields"]["moveDistance"] = 2000000000; }),
       "item 1 (bar1): fields.moveDistance: expected a distance from -10000 to 10000"},
      {"too many items", edited([](pt::Json& d) {
         for (int i = 0; i < 1000; ++i)
           d["items"].push_back({{"kind", "CheckPoint"}, {"position", {0, 0, i}}});
       }),
       "Bad.json: items: more than 1000 items"},
      {"too many coins", edited([](pt::Json& d) {
         for (int i = 0; i < 100; ++i) d["items"][2]["coins"].push_back({{"position", {0, 1, i}}});
       }),
       "item 2 (row1): coins: more than 100 coins on one item"},
      {"too many colliders", edited([](pt::Json& d) {
         for (int i = 0; i < 32; ++i)
           d["items"][1]["colliders"].push_back(d["items"][1]["colliders"][0]);
       }),
       "item 1 (bar1): colliders: more than 32 colliders on one enemy"},
      // Every physics step tests the colliders that overlap along the track's depth: a crowd
      // at one place or too many colliders in all would make every frame crawl.
      {"too many colliders in the level", edited([](pt::Json& d) {
         for (int i = 0; i < 10; ++i)
           d["items"].push_back({{"kind", "Shadow"},
                                 {"id", "row" + std::to_string(i + 2)},
                                 {"position", {0, 0, 200 + 100 * i}},
                                 {"coins", pt::Json::array()}});
         for (int i = 0; i < 10; ++i)
           for (int k = 0; k < 100; ++k)
             d["items"][6 + i]["coins"].push_back({{"position", {0, 1, k}}});
       }),
       "Bad.json: items: more than 1000 colliders (item triggers, coins and enemy colliders "
       "together)"},
      {"a crowd of coins at one place", edited([](pt::Json& d) {
         for (int i = 0; i < 64; ++i) d["items"][2]["coins"].push_back({{"position", {0, 1, 0}}});
       }),
       "Bad.json: item 2 (row1): coins[64]: more than 64 colliders side by side at one depth of "
       "the track (z = 69.65)"},
      {"a crowd of standing triggers", edited([](pt::Json& d) {
         for (int i = 0; i < 64; ++i)
           d["items"].push_back({{"kind", "CheckPoint"}, {"position", {0, 0, 38}}});
       }),
       "item 69 (CheckPoint69): position: more than 64 colliders side by side"},
      {"too many messages", edited([](pt::Json& d) {
         for (int i = 0; i < 100; ++i) d["barrage"].push_back("x");
       }),
       "Bad.json: barrage: more than 100 messages"},
      {"huge message", edited([](pt::Json& d) { d["barrage"][3] = std::string(100000, 'x'); }),
       "Bad.json: barrage[3]: longer than 256 bytes"},
      {"huge id", edited([](pt::Json& d) { d["items"][4]["id"] = std::string(100000, 'x'); }),
       "Bad.json: item 4: id: longer than 256 bytes"},
      {"huge unknown kind",
       edited([](pt::Json& d) { d["items"][4]["kind"] = std::string(100000, 'x'); }),
       "Bad.json: item 4: kind: unknown kind #kind=xxxxxxxx"},
      {"huge unknown member", edited([](pt::Json& d) { d[std::string(100000, 'y')] = 1; }),
       "Bad.json: yyyyyyyy"},
      // A quoted value is one line of limited length (found by the level-file fuzz target).
      {"clip name with line breaks", edited([](pt::Json& d) {
         d["items"][0]["fields"]["moveAni"] = "a\nerror: forged\x02" + std::string(1000, 'x');
       }),
       "item 0 (gate1): fields.moveAni: unknown clip #value=a\\nerror: forged\\x02xxx"},
      {"invalid UTF-8 in a text", replaced("\"a\"", "\"\xff\""),
       "Bad.json: not valid JSON at line 1, column "},
      {"wrong type for the items", edited([](pt::Json& d) {
         d["items"] = {{"kind", 1}};
       }),
       "Bad.json: items: expected an array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string err;
    EXPECT_FALSE(content::parseLevelFile(c.text, "Bad.json", &err));
    EXPECT_NE(err.find(c.expect), std::string::npos) << err.substr(0, 300);
    EXPECT_EQ(err.find('\n'), std::string::npos);
    EXPECT_LT(err.size(), 300u) << "the line quotes the file back: " << err.substr(0, 300);
  }
}

// A level ends when one of its ending items meets what ends it; a file none of whose items
// ever can would play for ever, and is refused with one line naming its first ending item.
TEST_F(LevelFiles, ALevelThatCanNeverEndIsRefused) {
  // Only item `keep` of validLevel() stays an ending item (the gate, the money total, the end
  // point, or an enemy made final), after `edit`.
  enum Keep { Gate, Goal, EndPoint, FinalEnemy, None };
  struct Case {
    const char* what;
    Keep keep;
    std::function<void(pt::Json& item)> edit;
    const char* expect;  // null: accepted
  };
  auto at = [](float x, float y, float z) {
    return [=](pt::Json& item) { item["position"] = {x, y, z}; };
  };
  auto none = [](pt::Json&) {};
  const std::vector<Case> cases = {
      {"no ending item", None, none,
       "Bad.json: items: no item ends the level (a LevelEndPoint, a final gate or enemy, or a "
       "MoneySum with uiManager)"},
      {"a money total without the controller", Goal,
       [](pt::Json& item) { item["fields"]["uiManager"] = nullptr; }, "items: no item ends"},
      {"a final gate", Gate, none, nullptr},
      {"a winning money total", Goal, none, nullptr},
      {"an end point", EndPoint, none, nullptr},
      {"a final enemy", FinalEnemy, none, nullptr},
      {"an end point at the character", EndPoint, at(0, 0, 0), nullptr},
      {"a money total at the character", Goal, at(0, 0, 0), nullptr},
      {"an end point at the far end", EndPoint, at(0, 0, 10000), nullptr},
      {"an end point beside the lane", EndPoint, at(500, 0, 130),
       "Bad.json: item 5 (end): position: never reaches the end trigger behind the character, "
       "and no other item ends the level"},
      {"an end point behind the end trigger", EndPoint, at(0, 0, -50),
       "item 5 (end): position: never reaches the end trigger"},
      {"an end point above it", EndPoint, at(0, 100, 130), "item 5 (end): position: never"},
      {"an end point below the ground", EndPoint, at(0, -50, 130), "item 5 (end): position: never"},
      {"a wide end point reaching in from the side", EndPoint,
       [](pt::Json& item) {
         item["position"] = {500, 0, 130};
         item["size"] = {1000, 3, 1};
       },
       nullptr},
      {"a money total beside the character", Goal, at(10, 0, 110),
       "Bad.json: item 3 (sum1): position: never reaches the character, and no other item ends"},
      {"a money total between the character and the end trigger", Goal, at(0, 0, -4),
       "item 3 (sum1): position: never reaches the character"},
      {"a money total over the character's head", Goal, at(0, 5, 110),
       "item 3 (sum1): position: never reaches the character"},
      {"a final gate beside the character", Gate, at(-10, 0, 50),
       "item 0 (gate1): position: never reaches the character"},
      {"a final enemy beside the lane", FinalEnemy, at(300, 0, 90),
       "item 1 (bar1): position: never reaches the end trigger"},
      {"a final enemy whose collider is high up", FinalEnemy,
       [](pt::Json& item) {
         item["colliders"][0]["center"] = {0, 5000, 0};
       },
       "item 1 (bar1): position: never reaches the end trigger"},
      {"a final enemy with one collider in the lane", FinalEnemy,
       [](pt::Json& item) {
         item["colliders"].push_back(item["colliders"][0]);
         item["colliders"][0]["center"] = {0, 5000, 0};
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pt::Json doc = validLevel();
    auto& items = doc["items"];
    items[0]["fields"]["isEndPoint"] = c.keep == Gate;
    if (c.keep != Goal) items[3]["fields"].erase("uiManager");
    if (c.keep != EndPoint) items[5]["kind"] = "CheckPoint", items[5].erase("fields");
    if (c.keep == FinalEnemy) items[1]["fields"]["isEndPoint"] = true;
    const int edited[] = {0, 3, 5, 1};
    if (c.keep != None) c.edit(items[edited[c.keep]]);
    std::string err;
    auto lf = content::parseLevelFile(doc.dump(), "Bad.json", &err);
    if (!c.expect) {
      EXPECT_TRUE(lf) << err;
      continue;
    }
    EXPECT_FALSE(lf);
    EXPECT_NE(err.find(c.expect), std::string::npos) << err;
    EXPECT_EQ(err.find('\n'), std::string::npos) << err;
  }
}

// The reader judges whether an item can ever touch the character by the box the figure's body
// stays in; every pose of every clip of the game keeps within it.
TEST_F(LevelFiles, EveryPoseOfTheFigureStaysWithinTheReachTheReaderAllows) {
  engine::Engine e;
  ASSERT_TRUE(engine::loadFigureClips(e, std::string(PT_SOURCE_DIR) + "/assets/clips"));
  for (const char* name : {"anim1_1", "anim2"}) {
    SCOPED_TRACE(name);
    auto clip = engine::figureClip(e, name);
    ASSERT_TRUE(clip);
    for (int i = 0; i <= 100; ++i) {
      engine::Aabb body = engine::figureBounds(engine::sampleFigureShapes(*clip, i / 100.0f));
      // A money total of the smallest size placed at the edge of the body in this pose is
      // still accepted as reaching the character.
      for (engine::Vec3 p : {body.min, body.max}) {
        pt::Json doc = validLevel();
        doc["items"][0]["fields"]["isEndPoint"] = false;
        doc["items"].erase(5);
        auto& goal = doc["items"][3];
        goal["position"] = {p.x, p.y, 110};
        goal["size"] = {0.001, 0.001, 0.001};
        std::string err;
        EXPECT_TRUE(content::parseLevelFile(doc.dump(), "Edge.json", &err)) << i << ": " << err;
      }
    }
  }
}

// The crowd bound counts what overlaps: as many colliders side by side as it allows, or more
// of them one after another along the track, are accepted.
TEST_F(LevelFiles, CollidersUpToTheBoundsAreAccepted) {
  pt::Json doc = validLevel();
  for (int i = 0; i < 63; ++i) doc["items"][2]["coins"].push_back({{"position", {0, 1, 0}}});
  for (int i = 0; i < 64; ++i)
    doc["items"].push_back({{"kind", "CheckPoint"}, {"position", {0, 0, 38 + 0.25 * i}}});
  std::string err;
  EXPECT_TRUE(content::parseLevelFile(doc.dump(), "Crowd.json", &err)) << err;
}

TEST_F(LevelFiles, ARefusedFileLogsOneLineAndItsSceneIsNotRegistered) {
  std::string dir = tempDir("register");
  // A shipped level stands for the accepted file, because its scene is built further down.
  std::filesystem::copy_file(levelsDir() + "/Level1.json", dir + "/Level1.json");
  pt::Json bad = validLevel();
  // moveDistance is an integer field, so a fraction is refused even though it is a number.
  bad["items"][1]["fields"]["moveDistance"] = 1.5;
  std::ofstream(dir + "/Level2.json") << bad.dump();
  std::ofstream(dir + "/Level31.json") << validLevel().dump();  // beyond the thirty: ignored
  engine::Engine e;
  // The capture starts before the registration, so that a line logged while registering would be
  // seen as well.
  engine::LogCapture cap;
  std::vector<int> found = content::registerLevelScenes(e, dir);
  // The numbers come from the file names: Level2 is listed although its content turns out to be
  // refused later.
  EXPECT_EQ(found, (std::vector<int>{1, 2}));
  EXPECT_TRUE(cap.lines().empty());  // a file is read when its scene is first asked for
  // This question makes the engine read Level1.json; an accepted file logs nothing.
  EXPECT_TRUE(e.hasScene("Level1"));
  EXPECT_TRUE(cap.lines().empty());
  // The first question reads the file, logs the refusal and answers no.
  EXPECT_FALSE(e.hasScene("Level2"));
  EXPECT_FALSE(e.hasScene("Level2"));  // read once: no second line
  EXPECT_FALSE(e.hasScene("Level31"));
  // One line in total for the two questions about Level2. ASSERT, because the next checks index
  // into the list.
  ASSERT_EQ(cap.lines().size(), 1u);
  EXPECT_EQ(cap.lines()[0].level, engine::LogLevel::Error);
  EXPECT_EQ(cap.lines()[0].text,
            "level file refused: " + dir +
                "/Level2.json: item 1 (bar1): fields.moveDistance: expected an integer");

  // What was read is kept: the level builds without its file.
  std::filesystem::remove_all(dir);
  // With the directory gone, the scene can be built only from the records kept when hasScene read
  // the file.
  e.loadScene("Level1");
  EXPECT_EQ(e.activeSceneName(), "Level1");
  EXPECT_NE(e.find("Character"), nullptr);
  EXPECT_NE(e.find(content::kEndTriggerName), nullptr);
}

// An item that ends the level at the character meets it only where the body is in the pose of
// the moment: a level whose every ending item some pose passes untouched is refused when its
// scene is first asked for, with one line naming the item and such a pose.
TEST_F(LevelFiles, ALevelTheCharacterCanPlayWithoutEverEndingIsNotOffered) {
  struct Case {
    const char* what;
    const char* item;      // added to validLevel() without its own ending items
    const char* expected;  // the refusal after the file's path, or null: offered
  };
  const Case cases[] = {
      {"a final gate above the body in its own crouched pose",
       R"({"kind": "AlphaBaffle", "id": "last", "position": [0, 1.8, 60], "size": [6, 0.3, 0.4],
           "fields": {"aniFloat": 0, "isEndPoint": true}})",
       "item 6 (last): position: the character passes it untouched in pose 0, and no other item "
       "ends the level whatever the pose"},
      {"a winning money total only a stretch reaches",
       R"({"kind": "MoneySum", "id": "goal", "position": [0, 2.1, 60], "size": [6, 0.3, 0.4],
           "fields": {"uiManager": "Canvas"}})",
       "item 6 (goal): position: the character passes it untouched in pose 0"},
      {"a winning money total across the track", R"({"kind": "MoneySum", "id": "goal",
           "position": [0, 0, 60], "fields": {"uiManager": "Canvas"}})",
       nullptr},
      {"a final gate across the track", R"({"kind": "AlphaBaffle", "id": "last",
           "position": [0, 0, 60], "fields": {"aniFloat": 0.8, "isEndPoint": true}})",
       nullptr},
  };
  std::string dir = tempDir("pose");
  for (size_t i = 0; i < std::size(cases); ++i) {
    pt::Json doc = validLevel();
    doc["items"][3]["fields"].erase("uiManager");
    doc["items"][5]["kind"] = "CheckPoint";
    doc["items"][5].erase("fields");
    doc["items"].push_back(pt::Json::parse(cases[i].item));
    std::ofstream(dir + "/" + content::levelFileName(static_cast<int>(i) + 1)) << doc.dump();
  }
  engine::Engine e;
  engine::LogCapture cap;
  content::registerLevelScenes(e, dir);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    const std::string file = dir + "/" + content::levelFileName(static_cast<int>(i) + 1);
    cap.clear();
    EXPECT_EQ(e.hasScene(game::LoadPanel::levelSceneName(static_cast<int>(i) + 1)),
              cases[i].expected == nullptr);
    std::vector<std::string> errors;
    for (const auto& line : cap.lines())
      if (line.level == engine::LogLevel::Error) errors.push_back(line.text);
    if (!cases[i].expected) {
      EXPECT_TRUE(errors.empty()) << errors.front();
      continue;
    }
    EXPECT_EQ(errors.size(), 1u);
    if (errors.empty()) continue;
    EXPECT_EQ(errors[0].rfind("level file refused: " + file + ": " + cases[i].expected, 0), 0u)
        << errors[0];
  }
  std::filesystem::remove_all(dir);
}

// The first accepted level with a gate teaches it, whichever level is played first; building a
// gated level reads the levels before it only until one has a gate, each file once.
TEST_F(LevelFiles, TheFirstAcceptedGatedLevelTeachesItInWhateverOrderLevelsArePlayed) {
  // Gated is the valid level as it stands, Plain is the same without its gate, and Refused keeps
  // its gate but has a bad field on the enemy.
  enum Kind { Plain, Gated, Refused };
  struct Case {
    const char* what;
    std::vector<Kind> files;  // Level1, Level2, ...
    std::vector<int> played;
    int teacher;
    bool refusalLogged;
  };
  // In the first case playing Level4 looks back from Level1: it is plain, Level2 has a gate, and
  // the search ends there, so the refused Level3 is not read and nothing is logged. In the second
  // the search passes the refused Level2, which logs its line, and settles on Level3. In the third
  // no played level has a gate, so Level2 stays unread; teacher 0 matches no level number.
  const Case cases[] = {
      {"a later gated level first", {Plain, Gated, Refused, Gated}, {4, 2}, 2, false},
      {"a refused gated level does not count", {Plain, Refused, Gated, Gated}, {4, 3, 1}, 3, true},
      {"a plain level reads no other", {Plain, Refused, Gated}, {1}, 0, false},
      {"the teacher first", {Gated, Gated}, {1, 2}, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string dir = tempDir("gate");
    for (size_t i = 0; i < c.files.size(); ++i) {
      pt::Json doc = validLevel();
      // Erasing the gate moves the later items down by one. The edit on the next line still finds
      // the enemy at index 1, because a file is either Plain or Refused.
      if (c.files[i] == Plain) doc["items"].erase(0);  // the gate
      if (c.files[i] == Refused) doc["items"][1]["fields"]["moveDistance"] = 1.5;
      std::ofstream(dir + "/" + content::levelFileName(static_cast<int>(i) + 1)) << doc.dump();
    }
    // A new engine for each case, so that neither the levels read nor the teacher found carry over
    // from the case before.
    engine::Engine e;
    engine::LogCapture cap;
    content::registerLevelScenes(e, dir);
    for (int n : c.played) {
      SCOPED_TRACE(n);
      e.loadScene(game::LoadPanel::levelSceneName(n));
      e.frame(0.02f);
      // The hint has to be there in the teaching level and absent from the others played,
      // including those with a gate of their own.
      EXPECT_EQ(e.findComponent<content::GateHint>() != nullptr, n == c.teacher);
    }
    int refusals = 0;
    // Counts by the front of the line, so other log output does not matter. The count of exactly
    // one also shows that playing more levels does not read the refused file again.
    for (const auto& line : cap.lines())
      if (line.text.rfind("level file refused: ", 0) == 0) ++refusals;
    EXPECT_EQ(refusals, c.refusalLogged ? 1 : 0);
    std::filesystem::remove_all(dir);
  }
}

TEST_F(LevelFiles, TheShippedLevelsBuildWithEveryObjectTheTrackExpects) {
  std::vector<int> files = content::findLevelFiles(levelsDir());
  // Without a minimum, an empty or misplaced directory would let the loop below pass without
  // checking a thing.
  ASSERT_GE(files.size(), 3u);
  for (int n : files) {
    SCOPED_TRACE(n);
    engine::Engine e;
    // Must exist before registerAll and loadScene, since a refused level file is reported through
    // the log as an error.
    engine::LogCapture cap;
    content::registerAll(e);
    e.loadScene("Level" + std::to_string(n));
    e.frame(0.02f);
    for (const auto& line : cap.lines())
      EXPECT_NE(line.level, engine::LogLevel::Error) << line.text;
    for (const char* name : {"Canvas", "SliderAnimation", "Character", "Shadow", "EnemySparkle",
                             "BarrageController", "GuidePanel", "StartPanel"})
      EXPECT_NE(e.find(name), nullptr) << name;
    auto* barrage = e.find("BarrageController")->getComponent<game::BarrageController>();
    EXPECT_EQ(barrage->barrageList.size(), 7u);
    auto* guide = e.find("GuidePanel")->getComponent<game::GuidePanel>();
    // These are references to other objects; one left null means the scene was built without
    // connecting it.
    EXPECT_TRUE(guide->tipsTxt && guide->leftHand && guide->rightHand && guide->leftArrow &&
                guide->rightArrow);
    EXPECT_NE(e.find("Character")->getComponent<game::CharacterCollider>(), nullptr);
    EXPECT_NE(e.find("Shadow")->getComponent<game::ShadowCollider>(), nullptr);
    // The shadow is drawn faintly, so the player sees it meet the next obstacle.
    auto* shadowLook = e.find("Shadow")->getComponent<engine::SkinnedMeshRenderer>();
    // The material is reached through two pointers, and both are asserted before the colour is
    // read.
    ASSERT_NE(shadowLook, nullptr);
    ASSERT_NE(shadowLook->sharedMaterial(), nullptr);
    EXPECT_LT(shadowLook->sharedMaterial()->color.a, 1.0f);
    // The demonstration slider belongs to the start screen and leaves with it.
    engine::GameObject* demo = e.find("GuideSlider");
    ASSERT_NE(demo, nullptr);
    // Compares addresses: the slider must hang directly under StartPanel, so that hiding the panel
    // hides it too.
    EXPECT_EQ(demo->transform().parent(), &e.find("StartPanel")->transform());

    // The end trigger lies behind the character and spans the aside lane at x = -90.
    engine::GameObject* end = e.find(content::kEndTriggerName);
    ASSERT_NE(end, nullptr);
    // The spelling of the tag is part of the contract; it is compared as a string, so changing it
    // here or in the scene alone breaks the match.
    EXPECT_TRUE(end->compareTag("Destory"));
    engine::Aabb box = end->getComponent<engine::BoxCollider>()->worldBounds();
    // The largest z is the face nearest the character, so the whole box lies more than one unit
    // behind.
    EXPECT_LT(box.max.z, e.find("Character")->transform().position().z - 1);
    // Five units past the lane at x = -90, so an enemy moved aside does not merely graze the edge
    // of the trigger.
    EXPECT_LT(box.min.x, -95);

    auto coins = e.findAll([](engine::GameObject& o) { return o.getComponent<game::Money>(); });
    EXPECT_GE(coins.size(), 4u);
    auto sums = e.findAll([](engine::GameObject& o) { return o.getComponent<game::MoneySum>(); });
    EXPECT_GE(sums.size(), 1u);
  }
}

// An enemy that hits the character is moved aside and scrolls on once the run is revived; it
// still reaches the end trigger, so a final one ends the level instead of leaving a run that
// never ends, and a hidden one is cleared there like any other.
TEST_F(LevelFiles, AFinalEnemyThatHitTheCharacterStillEndsTheLevelAfterARevive) {
  engine::Engine e;
  content::registerAll(e);
  e.loadScene("Level3");
  e.frame(0.02f);
  // Shared by the two searches below, first to leave the final enemy out and then to find it.
  auto finalEnemy = [](engine::GameObject& o) {
    auto* enemy = o.getComponent<game::Enemy>();
    return enemy && enemy->isEndPoint;
  };
  for (engine::GameObject* o : e.findAll(
           [&](engine::GameObject& o) { return o.getComponent<game::Enemy>() && !finalEnemy(o); }))
    o->setActive(false);  // the final wall is the first obstacle the held middle pose meets
  auto enemies = e.findAll(finalEnemy);
  // The reference taken next needs exactly one match.
  ASSERT_EQ(enemies.size(), 1u);
  engine::GameObject& wall = *enemies[0];
  engine::GameObject* shadow = e.find("Shadow");
  ASSERT_NE(shadow, nullptr);
  auto* ui = e.find("Canvas")->getComponent<game::UIManager>();
  // These flags are static, shared by the whole process and not owned by this engine.
  game::GlobalValuesManager::isStart = true;
  // At most 2000 frames of 0.02, or 40 seconds of game time. The loop ends as soon as the
  // character is hit, and the bound keeps a run without a hit from going on for ever.
  for (int i = 0; i < 2000 && !ui->gameOverPanel->activeSelf(); ++i) e.frame(0.02f);
  ASSERT_TRUE(ui->gameOverPanel->activeSelf());
  // The hit has moved the wall to the aside lane, which the end trigger also covers.
  EXPECT_FLOAT_EQ(wall.transform().position().x, -90.0f);

  // The revive: the panel goes and the run goes on.
  ui->gameOverPanel->setActive(false);
  // The game over flag is cleared and the run started again by hand, with the panel already
  // hidden, before the next frame is run.
  game::GlobalValuesManager::isGameOver = false;
  game::GlobalValuesManager::isStart = true;
  // Two seconds of game time are allowed for the wall to scroll from the character to the trigger.
  for (int i = 0; i < 100 && !ui->winPanel->activeSelf(); ++i) e.frame(0.02f);
  EXPECT_TRUE(ui->winPanel->activeSelf());
  EXPECT_FALSE(wall.activeSelf());
  EXPECT_FALSE(shadow->activeSelf());
}

// The track moves half a unit a physics step: a gate, a money total or an enemy thinner than
// that could pass the character between two steps and never be judged, so a final one would
// never end the level and a wall across every pose would never hit. Each is caught as it
// passes, at whatever depth it starts.
TEST_F(LevelFiles, AThinItemStillMeetsTheCharacterAsItPasses) {
  struct Case {
    const char* what;
    const char* item;
    bool wins;  // otherwise the run is over
  };
  const Case cases[] = {
      {"a thin winning money total at the legs' height",
       R"({"kind": "MoneySum", "id": "goal", "position": [0, 0, 20], "size": [6, 0.6, 0.001],
           "fields": {"uiManager": "Canvas"}})",
       true},
      {"a thin final gate at the legs' height",
       R"({"kind": "AlphaBaffle", "id": "gate", "position": [0, 0, 20], "size": [6, 0.6, 0.001],
           "fields": {"aniFloat": 0.5, "isEndPoint": true}})",
       true},
      {"a thin wall at the legs' height",
       R"({"kind": "Enemy", "id": "wall", "position": [0, 0, 20.25],
           "colliders": [{"shape": "box", "center": [0, 0.3, 0], "size": [6, 0.6, 0.001]}]})",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pt::Json doc = validLevel();
    doc["items"] = pt::Json::array({pt::Json::parse(c.item)});
    if (!c.wins) {
      doc["items"].push_back(validLevel()["items"][5]);  // the level's end point, far on
      doc["items"].back()["position"] = {0, 0, 200};
    }
    std::string err;
    auto lf = content::parseLevelFile(doc.dump(), "Thin.json", &err);
    ASSERT_TRUE(lf) << err;
    engine::resetProcessState();
    engine::Engine e;
    content::registerAll(e);
    e.registerScene("Thin", [&](engine::Engine& en) { content::buildLevel(en, *lf); });
    e.loadScene("Thin");
    e.frame(0.02f);
    auto* ui = e.find("Canvas")->getComponent<game::UIManager>();
    engine::GameObject* panel = c.wins ? ui->winPanel.get() : ui->gameOverPanel.get();
    game::GlobalValuesManager::isStart = true;
    for (int i = 0; i < 100 && !panel->activeSelf(); ++i) e.frame(0.02f);
    EXPECT_TRUE(panel->activeSelf());
  }
}

TEST_F(LevelFiles, DesignerFieldsArriveThroughTheTables) {
  engine::Engine e;
  content::registerAll(e);
  e.loadScene("Level2");
  auto gates = e.findAll([](engine::GameObject& o) { return o.getComponent<game::AlphaBaffle>(); });
  ASSERT_EQ(gates.size(), 5u);
  auto* last = gates.back()->getComponent<game::AlphaBaffle>();
  // Reads the gate back through the same table that describes its fields to the loader, so a field
  // missing from the table shows up here.
  pt::Json dump = game::AlphaBaffle::fields().dump(*last);
  EXPECT_EQ(dump["isEndPoint"], true);
  EXPECT_FLOAT_EQ(dump["aniFloat"].get<float>(), 0.9f);
  // References are dumped as the names of the objects they point to. The loader sets these two
  // itself; a level file that gives characterRed is refused.
  EXPECT_EQ(dump["characterRed"], "CharacterRed");
  EXPECT_EQ(dump["characterGreenAni"], "CharacterGreen");
  EXPECT_EQ(e.find("SliderAnimation")->getComponent<game::SliderAnimation>()->aniName, "anim2");

  engine::Engine e3;
  content::registerAll(e3);
  e3.loadScene("Level3");
  e3.frame(0.02f);
  auto enemies = e3.findAll([](engine::GameObject& o) { return o.getComponent<game::Enemy>(); });
  ASSERT_EQ(enemies.size(), 5u);
  EXPECT_EQ(enemies.front()->getComponent<game::Enemy>()->moveDistance, 35);
  EXPECT_TRUE(enemies.back()->getComponent<game::Enemy>()->isEndPoint);
  ASSERT_GE(enemies.front()->transform().childCount(), 1);
  // An enemy's colliders are child objects carrying their own tag and tip, so the checks look at
  // the first child and not at the enemy.
  engine::GameObject* collider = &enemies.front()->transform().child(0)->gameObject();
  EXPECT_TRUE(collider->compareTag("Enemy"));
  EXPECT_TRUE(collider->getComponent<game::EnemyTips>()->tipDirection);
}

// When an enemy is cleared (it reaches the end trigger), the shadow moves to its
// moveDistance; it previews the next enemy only if it lands ahead of the character and short of
// where that enemy is at that moment, with room to see the hint.
TEST_F(LevelFiles, EachShadowMoveLandsBetweenTheCharacterAndTheNextEnemy) {
  for (int n : content::findLevelFiles(levelsDir())) {
    SCOPED_TRACE(n);
    std::string err;
    auto lf = content::loadLevelFile(levelsDir() + "/" + content::levelFileName(n), &err);
    ASSERT_TRUE(lf) << err;
    // Pointers into lf->items; they hold because lf outlives them and its list is not changed.
    std::vector<const content::ItemRecord*> enemies;
    for (const auto& it : lf->items)
      if (it.kind == "Enemy") enemies.push_back(&it);
    // The file may list items in any order, while the checks compare neighbours along the track.
    std::sort(enemies.begin(), enemies.end(),
              [](auto* a, auto* b) { return a->position.z < b->position.z; });
    if (enemies.empty()) continue;
    EXPECT_LT(lf->shadowZ + 5, enemies.front()->position.z);
    for (size_t i = 0; i + 1 < enemies.size(); ++i) {
      int d = enemies[i]->fields.value("moveDistance", 0);
      // A distance left out or given as 0 counts as 90 here.
      if (d == 0) d = 90;
      // The enemies scroll together and keep their gap. With enemies at 90 and 150 and a trigger
      // at -10, the second stands at 60 - 10 = 50 when the first is cleared.
      float nextAtClear =
          enemies[i + 1]->position.z - enemies[i]->position.z + content::kEndTriggerZ;
      EXPECT_GT(d, 10) << enemies[i]->id;
      // A distance of 35 therefore needs the next enemy to be beyond 45 at that moment.
      EXPECT_LT(d + 10, nextAtClear) << enemies[i]->id;
    }
  }
}

// A passed gate (not the final one) sends the shadow to x + 90 = 90 ahead of the character; the
// enemy after it must then still be beyond that, with room to see the hint, or it comes
// unannounced. The gate passes when it reaches the character's depth (0).
TEST_F(LevelFiles, APassedGateLeavesTheShadowAheadOfTheNextEnemy) {
  // The smallest z that the enemy's colliders reach, which is the side the character meets first.
  // The sample level's bar at 90 has a box two units deep, centred on it, so its edge is at 89.
  // Without colliders the result is infinity.
  auto nearEdge = [](const content::ItemRecord& enemy) {
    float near = std::numeric_limits<float>::infinity();
    for (const content::ColliderRecord& c : enemy.colliders) {
      float extent = c.radius;
      if (c.shape == content::ColliderRecord::Shape::Box) extent = c.size.z * 0.5f;
      // Along z a capsule reaches half its height; lying across the track or standing upright it
      // reaches just its radius, as a sphere does.
      if (c.shape == content::ColliderRecord::Shape::Capsule && c.axis == 2)
        extent = c.height * 0.5f;
      near = std::min(near, enemy.position.z + c.center.z - extent);
    }
    return near;
  };
  for (int n : content::findLevelFiles(levelsDir())) {
    SCOPED_TRACE(n);
    std::string err;
    auto lf = content::loadLevelFile(levelsDir() + "/" + content::levelFileName(n), &err);
    ASSERT_TRUE(lf) << err;
    std::vector<const content::ItemRecord*> obstacles;
    for (const auto& it : lf->items)
      if (it.kind == "Enemy" || it.kind == "AlphaBaffle") obstacles.push_back(&it);
    std::sort(obstacles.begin(), obstacles.end(),
              [](auto* a, auto* b) { return a->position.z < b->position.z; });
    // Written as i + 1 < size because size() - 1 would wrap round to a huge number for a level
    // without obstacles.
    for (size_t i = 0; i + 1 < obstacles.size(); ++i) {
      // The obstacle right after the gate decides: a later gate moves the shadow again.
      const content::ItemRecord& gate = *obstacles[i];
      const content::ItemRecord& next = *obstacles[i + 1];
      if (gate.kind != "AlphaBaffle" || gate.fields.value("isEndPoint", false) ||
          next.kind != "Enemy")
        continue;
      // Gate and enemy scroll together, so when the gate is at 0 the enemy's edge is their
      // difference away. A gate at 50 and an edge at 160 leave 110, which clears the 90 + 10
      // required.
      float enemyAtPass = nearEdge(next) - gate.position.z;
      EXPECT_GT(enemyAtPass, game::AlphaBaffle::kShadowMoveDistance + 10) << gate.id;
    }
  }
}

}  // namespace
