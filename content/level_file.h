// Level files: one JSON data file per level under assets/levels/, named "Level" + number +
// ".json". A file holds the level's clip and its track items; content/level_loader.h turns it
// into the scene. Reading a file validates all of it up front, so a file is either used whole
// or refused with one line naming the file, the item and the field.
//
//   {
//     "clip": "anim1_1" | "anim2",            the character's clip (required)
//     "shadow": 40,                            the shadow figure's starting depth (default 40)
//     "barrage": ["...", ...],                 at least seven barrage messages (required)
//     "items": [                               track items, in any order (required)
//       {"kind": "AlphaBaffle", "id": "gate1", "position": [0, 0, 80],
//        "fields": {"aniFloat": 0.3, "moveAni": "anim2", "isEndPoint": false},
//        "coins": [{"position": [0, 1, -3], "fields": {"price": 10}}]},
//       {"kind": "Enemy", "id": "bar1", "position": [0, 0, 120],
//        "fields": {"moveDistance": 30},
//        "colliders": [{"shape": "box", "center": [0, 2, 0], "size": [6, 1, 2],
//                       "tipDirection": false}]},
//       ...
//     ]
//   }
//
// Kinds are the track behaviours an item carries: AlphaBaffle (colour gate with its red and
// green figures), Enemy (colliders tagged "Enemy", each optionally with EnemyTips'
// tipDirection), MoneySum, Shadow (an item that only scrolls, e.g. a row of coins), CheckPoint
// (a static trigger) and LevelEndPoint. "fields" are the behaviour's designer fields, set by
// name through its field table; a reference is the name of a scene object: a scaffold object
// ("Canvas", "SliderAnimation", "BarrageController", "GuidePanel", "EnemySparkle",
// "Character", "Shadow") or another item's id. Positions are world units; coin and collider
// positions are relative to their item. Box kinds accept an optional "size" [x, y, z].
// Bounds, so that every level that loads can be played: positions, the shadow's depth and an
// enemy's moveDistance from -10000 to 10000; sizes, radii and heights positive and up to 1000;
// at most 1000 items, 100 coins per item, 32 colliders per enemy and 100 barrage messages;
// texts (messages, ids, text fields) of at most 256 bytes; at most 1000 colliders in all (item
// triggers, coins, enemy colliders), of which at most 64 overlap one depth of the track.
// A level must be able to end: at least one LevelEndPoint or final enemy (isEndPoint) whose
// trigger or a collider crosses the end trigger's lane and lies ahead of it, or a final gate
// or a MoneySum holding uiManager that lies ahead of the character within its reach (the
// level loader then also asks that the body meets it in every pose of the level's clip).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "game/track/MoveAnimation.h"
#include "platform/engine/math.h"
#include "platform/engine/physics.h"
#include "platform/json/json.h"

namespace content {

struct ColliderRecord {
  enum class Shape { Box, Sphere, Capsule };
  Shape shape = Shape::Box;
  engine::Vec3 center{};
  engine::Vec3 size{1, 1, 1};            // box
  float radius = 0.5f;                   // sphere, capsule
  float height = 2.0f;                   // capsule
  int axis = 1;                          // capsule: 0 x, 1 y, 2 z
  std::optional<pt::Json> tipDirection;  // EnemyTips' field; none: no hint for this collider
};

struct CoinRecord {
  engine::Vec3 position{};               // relative to the item
  pt::Json fields = pt::Json::object();  // Money's designer fields
};

struct ItemRecord {
  int index = 0;     // position in the file's item list
  std::string kind;  // the behaviour's type name
  std::string id;    // the object's name (gates are always named "AlphaBaffle")
  engine::Vec3 position{};
  std::optional<engine::Vec3> size;      // box kinds
  pt::Json fields = pt::Json::object();  // the behaviour's designer fields, by name
  std::vector<CoinRecord> coins;
  std::vector<ColliderRecord> colliders;  // Enemy
};

struct LevelFile {
  std::string file;  // the file's name, for messages
  game::MoveAnimation clip = game::MoveAnimation::anim1_1;
  float shadowZ = 40;
  std::vector<std::string> barrage;
  std::vector<ItemRecord> items;
};

// The item kinds a level file may name.
const std::vector<std::string>& levelItemKinds();
// The scaffold objects a reference may name.
const std::vector<std::string>& scaffoldObjectNames();

// Parses and validates a level file's text. On refusal returns nullopt and sets `error` to one
// line: "<file>: item <n> (<id>): <field>: <reason>", or "<file>: <field>: <reason>" for the
// file's own members.
std::optional<LevelFile> parseLevelFile(const std::string& text, const std::string& fileName,
                                        std::string* error);
std::optional<LevelFile> loadLevelFile(const std::string& path, std::string* error);

// Writes a level as the text the reader takes back to the same records: the file's members,
// then one item per line with its coins and colliders on lines of their own. Numbers are
// written in the shortest form that reads back as the same float, integral ones without a
// fraction; an item's empty fields, coins and colliders are left out, and every item names
// its id.
std::string writeLevelFile(const LevelFile& level);
// A number as the writer writes it, for designer fields made in code.
pt::Json levelFileNumber(float v);

// An item that ends the level and reaches what ends it: the end trigger (a LevelEndPoint, a
// final enemy), or the character (a final gate, a MoneySum holding uiManager), which meets it
// only where the body is in the pose of the moment: `box` is then its trigger box in the world
// at the level's start.
struct LevelEnding {
  const ItemRecord* item = nullptr;
  bool atCharacter = false;
  engine::Aabb box{};
};
// The level's ending items, in file order. A file the reader accepts has at least one.
std::vector<LevelEnding> levelEndings(const LevelFile& level);

// The trigger box of a box kind when its item gives no "size": wide across the track, standing
// on the item's position (centred at mid height).
engine::Vec3 defaultTriggerSize(const std::string& kind);
// The pickup sphere of every coin.
inline constexpr float kCoinRadius = 0.35f;

// The level files in `dir`: level numbers 1..30 whose "Level<N>.json" exists, ascending.
std::vector<int> findLevelFiles(const std::string& dir);
std::string levelFileName(int level);

}  // namespace content
