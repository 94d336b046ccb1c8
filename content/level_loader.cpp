#include "content/level_loader.h"

#include <algorithm>
#include <map>
#include <memory>

#include "content/effects_templates.h"
#include "content/feedback.h"
#include "content/pose_table.h"
#include "game/state/GlobalValuesManager.h"
#include "game/track/AlphaBaffle.h"
#include "game/track/Barrage.h"
#include "game/track/CheckPoint.h"
#include "game/track/Enemy.h"
#include "game/track/GuidePanel.h"
#include "game/track/Money.h"
#include "game/track/TrackBehaviours.h"
#include "game/track/TrackItem.h"
#include "game/ui/LevelShowSlider.h"
#include "game/ui/LoadPanel.h"
#include "platform/engine/effects.h"
#include "platform/engine/event_system.h"
#include "platform/engine/figure.h"
#include "platform/engine/log.h"
#include "platform/engine/physics.h"
#include "platform/engine/ui.h"

namespace content {

namespace {

using engine::GameObject;
using engine::Vec3;

GameObject* uiObject(engine::Engine& e, engine::Transform* parent, const std::string& name, float w,
                     float h, engine::Vec2 at) {
  GameObject* o = e.createObject(name, parent);
  auto* r = o->addComponent<engine::RectTransform>(w, h);
  r->setAnchoredPosition(at);
  return o;
}

// A text that never catches touches (decorations must not block the start gesture).
engine::Text* label(GameObject& o, const std::string& text, int size) {
  auto* t = o.addComponent<engine::Text>();
  t->text = text;
  t->fontSize = size;
  t->raycastTarget = false;
  t->horizontalAlign = engine::HorizontalAlign::Center;
  t->verticalAlign = engine::VerticalAlign::Middle;
  return t;
}

engine::Image* picture(GameObject& o, const std::string& sprite, engine::Color c) {
  auto* i = o.addComponent<engine::Image>();
  i->sprite = sprite;
  i->color = c;
  i->raycastTarget = false;
  return i;
}

// The looks of the track items, shared by every renderer that wears them.
std::shared_ptr<engine::Material> material(const char* name, engine::Color c,
                                           const char* pattern = "") {
  auto m = std::make_shared<engine::Material>();
  m->name = name;
  m->color = c;
  m->pattern = pattern;
  return m;
}

struct TrackLooks {
  std::shared_ptr<engine::Material> coin = material("Coin", {1.0f, 0.78f, 0.15f});
  std::shared_ptr<engine::Material> gateFrame = material("GateFrame", {0.93f, 0.95f, 1.0f});
  std::shared_ptr<engine::Material> gatePane = material("GatePane", {0.55f, 0.8f, 1.0f, 0.28f});
  std::shared_ptr<engine::Material> red = material("CharacterRed", {0.92f, 0.16f, 0.14f});
  std::shared_ptr<engine::Material> green = material("CharacterGreen", {0.16f, 0.82f, 0.3f});
  std::shared_ptr<engine::Material> enemy = material("Enemy", {0.55f, 0.1f, 0.45f}, "stripes");
  std::shared_ptr<engine::Material> board = material("MoneyBoard", {0.95f, 0.62f, 0.1f});
  std::shared_ptr<engine::Material> boardFace = material("MoneyBoardFace", {1.0f, 0.9f, 0.4f});
};

engine::MeshRenderer* wear(GameObject& o, const std::string& mesh,
                           std::shared_ptr<engine::Material> m) {
  auto* r = o.addComponent<engine::MeshRenderer>();
  r->mesh = mesh;
  r->setSharedMaterial(std::move(m));
  return r;
}

// A box-shaped look: a child named `name` scaled to `size`, centred at `center` (item space).
GameObject* block(engine::Engine& e, GameObject& parent, const std::string& name, Vec3 center,
                  Vec3 size, std::shared_ptr<engine::Material> m, const char* mesh = "Cube") {
  GameObject* o = e.createObject(name, &parent.transform());
  o->transform().setLocalPosition(center);
  o->transform().setLocalScale(size);
  wear(*o, mesh, std::move(m));
  return o;
}

engine::BoxCollider* boxTrigger(GameObject& o, Vec3 size) {
  auto* b = o.addComponent<engine::BoxCollider>();
  b->size = size;
  b->center = {0, size.y * 0.5f, 0};
  return b;
}

class Builder {
 public:
  Builder(engine::Engine& e, const LevelFile& f) : e_(e), f_(f) {}

  // Sets one designer field through the behaviour's table; a refusal is one error line.
  void set(engine::Component& c, const game::FieldTable& table, const ItemRecord* item,
           const std::string& name, const pt::Json& value) {
    game::FieldContext ctx;
    ctx.resolve = [this](const pt::Json& ref, std::string& err) -> GameObject* {
      if (!ref.is_string()) {
        err = "expected the name of a scene object";
        return nullptr;
      }
      const std::string& n = ref.get_ref<const std::string&>();
      if (auto it = named_.find(n); it != named_.end()) return it->second;
      if (GameObject* o = e_.find(n)) return o;
      err = "unknown object #ref=" + pt::excerpt(n);
      return nullptr;
    };
    std::string err = table.set(c, name, value, ctx);
    if (err.empty()) return;
    std::string where =
        item ? "item " + std::to_string(item->index) + " (" + pt::excerpt(item->id) + "): " : "";
    engine::log::error("level file " + f_.file + ": " + where + err);
  }
  void setAll(engine::Component& c, const game::FieldTable& table, const ItemRecord* item,
              const pt::Json& fields) {
    for (auto it = fields.begin(); it != fields.end(); ++it)
      set(c, table, item, it.key(), it.value());
  }
  void name(const std::string& n, GameObject* o) { named_[n] = o; }

  GameObject* item(const ItemRecord& s) {
    const game::BehaviourType* type = game::findTrackBehaviourType(s.kind);
    // Gates carry the name the steering looks up to take the level's clip.
    GameObject* o = e_.createObject(s.kind == "AlphaBaffle" ? "AlphaBaffle" : s.id);
    o->transform().setPosition(s.position);
    name(s.id, o);
    engine::Component* c = type->add(*o);
    const game::FieldTable& table = type->fields();

    if (s.kind == "AlphaBaffle") {
      Vec3 size = s.size.value_or(defaultTriggerSize(s.kind));
      boxTrigger(*o, size)->continuous = true;
      gateFrame(*o, size);
      GameObject* red = figure(*o, "CharacterRed", looks_.red);
      GameObject* green = figure(*o, "CharacterGreen", looks_.green);
      green->setActive(false);
      set(*c, table, &s, "characterRed", red->name());
      set(*c, table, &s, "characterGreen", green->name());
      set(*c, table, &s, "characterRedAni", red->name());
      set(*c, table, &s, "characterGreenAni", green->name());
      if (!s.fields.contains("moveAni"))
        set(*c, table, &s, "moveAni", game::moveAnimationStateName(f_.clip));
    } else if (s.kind == "Enemy") {
      o->addComponent<engine::Rigidbody>();
      for (size_t i = 0; i < s.colliders.size(); ++i) enemyCollider(*o, s, i);
    } else if (s.kind != "Shadow") {
      Vec3 size = s.size.value_or(defaultTriggerSize(s.kind));
      // A moving box, however thin, meets the character or the end trigger as it passes.
      boxTrigger(*o, size)->continuous = type->fields().itemKind()->moving;
      if (s.kind == "MoneySum") moneyBoard(*o, size);
    }
    setAll(*c, table, &s, s.fields);

    for (size_t i = 0; i < s.coins.size(); ++i) {
      GameObject* coin = e_.createObject(s.id + ".coin" + std::to_string(i), &o->transform());
      coin->transform().setLocalPosition(s.coins[i].position);
      coin->addComponent<engine::Rigidbody>();  // its contacts stay its own on any carrier
      coin->addComponent<engine::SphereCollider>()->radius = kCoinRadius;
      // A gold disc facing the character, a little wider than its pickup sphere.
      GameObject* disc = e_.createObject("CoinMesh", &coin->transform());
      disc->transform().setLocalScale({0.6f, 0.6f, 0.6f});
      wear(*disc, "Coin", looks_.coin);
      auto* money = coin->addComponent<game::Money>();
      setAll(*money, game::Money::fields(), &s, s.coins[i].fields);
    }
    return o;
  }

 private:
  GameObject* figure(GameObject& gate, const char* n, std::shared_ptr<engine::Material> m) {
    GameObject* fig = engine::buildHumanoid(e_, &gate.transform(), n, false);
    engine::attachFigureAnimator(e_, *fig);
    auto* body = fig->addComponent<engine::SkinnedMeshRenderer>();
    body->setSharedMaterial(std::move(m));
    name(n, fig);  // resolved for this gate only: the next gate renames them
    return fig;
  }

  // Two posts and a lintel around the trigger box, and a faint pane behind the figures.
  void gateFrame(GameObject& gate, Vec3 size) {
    const float post = 0.22f, depth = std::max(size.z, 0.3f);
    float hx = size.x * 0.5f;
    block(e_, gate, "GatePostL", {-hx, size.y * 0.5f, 0}, {post, size.y, depth}, looks_.gateFrame);
    block(e_, gate, "GatePostR", {hx, size.y * 0.5f, 0}, {post, size.y, depth}, looks_.gateFrame);
    block(e_, gate, "GateTop", {0, size.y, 0}, {size.x + post, post, depth}, looks_.gateFrame);
    block(e_, gate, "GatePane", {0, size.y * 0.5f, depth * 0.5f + 0.05f}, {size.x, size.y, 0.02f},
          looks_.gatePane);
  }

  // A golden board on two legs, its face a grid of coins: the money total's look.
  void moneyBoard(GameObject& item, Vec3 size) {
    float w = std::min(size.x, 4.0f), top = std::max(size.y, 2.6f);
    block(e_, item, "BoardLegL", {-w * 0.45f, top * 0.35f, 0}, {0.2f, top * 0.7f, 0.2f},
          looks_.board);
    block(e_, item, "BoardLegR", {w * 0.45f, top * 0.35f, 0}, {0.2f, top * 0.7f, 0.2f},
          looks_.board);
    float boardH = top * 0.4f, boardY = top * 0.7f + boardH * 0.5f;
    block(e_, item, "Board", {0, boardY, 0.05f}, {w, boardH, 0.15f}, looks_.board);
    for (int row = 0; row < 2; ++row)
      for (int col = 0; col < 5; ++col)
        block(e_, item, "BoardCoin",
              {(static_cast<float>(col) - 2.0f) * w * 0.18f,
               boardY + (row == 0 ? 0.22f : -0.22f) * boardH, -0.06f},
              {0.36f, 0.36f, 0.36f}, looks_.boardFace, "Coin");
  }

  void enemyCollider(GameObject& enemy, const ItemRecord& s, size_t i) {
    const ColliderRecord& part = s.colliders[i];
    GameObject* o = e_.createObject(s.id + ".collider" + std::to_string(i), &enemy.transform());
    o->setTag(game::track::kEnemyTag);
    switch (part.shape) {
      case ColliderRecord::Shape::Box: {
        auto* b = o->addComponent<engine::BoxCollider>();
        b->center = part.center;
        b->size = part.size;
        break;
      }
      case ColliderRecord::Shape::Sphere: {
        auto* sp = o->addComponent<engine::SphereCollider>();
        sp->center = part.center;
        sp->radius = part.radius;
        break;
      }
      case ColliderRecord::Shape::Capsule: {
        auto* cap = o->addComponent<engine::CapsuleCollider>();
        cap->center = part.center;
        cap->radius = part.radius;
        cap->height = part.height;
        cap->direction = static_cast<engine::CapsuleCollider::Axis>(part.axis);
        break;
      }
    }
    // However thin, it cannot pass the character between two physics steps unseen.
    o->getComponent<engine::Collider>()->continuous = true;
    // The collider's own shapes are its look (a renderer without a mesh draws them).
    wear(*o, "", looks_.enemy);
    if (part.tipDirection) {
      auto* tips = o->addComponent<game::EnemyTips>();
      set(*tips, game::EnemyTips::fields(), &s, "tipDirection", *part.tipDirection);
    }
  }

  engine::Engine& e_;
  const LevelFile& f_;
  TrackLooks looks_;
  std::map<std::string, GameObject*> named_;
};

game::BarrageController* buildBarrage(engine::Engine& e, Builder& b, GameObject& canvas,
                                      const std::vector<std::string>& barrage) {
  GameObject* ctrlObj =
      uiObject(e, &canvas.transform(), game::track::kBarrageControllerName, 1080, 300, {0, 450});
  auto* ctrl = ctrlObj->addComponent<game::BarrageController>();
  pt::Json list = pt::Json::array();
  for (size_t i = 0; i < barrage.size(); ++i) {
    std::string n = "Barrage" + std::to_string(i);
    GameObject* msg = uiObject(e, &ctrlObj->transform(), n, 900, 90,
                               {0, 100.0f - 40.0f * static_cast<float>(i % 3)});
    label(*msg, barrage[i], 56)->color = engine::Color::white();
    msg->addComponent<game::Barrage>();
    msg->setActive(false);
    b.name(n, msg);
    list.push_back(n);
  }
  b.set(*ctrl, game::BarrageController::fields(), nullptr, "barrageList", list);
  return ctrl;
}

game::GuidePanel* buildGuide(engine::Engine& e, Builder& b, GameObject& canvas) {
  GameObject* guide =
      uiObject(e, &canvas.transform(), game::track::kGuidePanelName, 1080, 1920, {0, 0});
  auto* panel = guide->addComponent<game::GuidePanel>();
  auto hidden = [&](const char* n, engine::Vec2 at, bool hand) {
    bool tips = std::string(n) == "TipsTxt";
    float w = tips ? 900.0f : hand ? 160.0f : 220.0f;
    GameObject* o = uiObject(e, &guide->transform(), n, w, 160, at);
    if (tips)
      label(*o, "滑动屏幕，躲开障碍！", 64)->color = engine::Color::white();
    else
      picture(*o, n, engine::Color::white());
    if (hand) o->addComponent<game::HandAnimController>();
    o->setActive(false);
    b.name(n, o);
    return o;
  };
  hidden("TipsTxt", {0, 300}, false);
  hidden("LeftHand", {-250, -300}, true);
  hidden("RightHand", {250, -300}, true);
  hidden("LeftArrow", {-250, -120}, false);
  hidden("RightArrow", {250, -120}, false);
  const game::FieldTable& t = game::GuidePanel::fields();
  b.set(*panel, t, nullptr, "tipsTxt", "TipsTxt");
  b.set(*panel, t, nullptr, "leftHand", "LeftHand");
  b.set(*panel, t, nullptr, "rightHand", "RightHand");
  b.set(*panel, t, nullptr, "leftArrow", "LeftArrow");
  b.set(*panel, t, nullptr, "rightArrow", "RightArrow");

  // The demonstration slider on the start screen; display only, it catches no touches. It
  // goes with the start screen when the run starts, so that only the steering slider is left.
  GameObject* startScreen = e.find(kStartPanelName);
  GameObject* demo = uiObject(e, startScreen ? &startScreen->transform() : &guide->transform(),
                              "GuideSlider", 500, 30, {0, -500});
  auto* slider = demo->addComponent<engine::Slider>();
  slider->setRange(0, 1);
  slider->setEnabled(false);
  auto* swing = demo->addComponent<game::GuideSlider>();
  b.name("GuideSlider", demo);
  b.set(*swing, game::GuideSlider::fields(), nullptr, "guideSlider", "GuideSlider");
  return panel;
}

void buildLevelStrip(engine::Engine& e, GameObject& canvas) {
  GameObject* strip = uiObject(e, &canvas.transform(), "LevelShowSlider", 800, 120, {0, 820});
  auto* show = strip->addComponent<game::LevelShowSlider>();
  GameObject* bar = uiObject(e, &strip->transform(), "LevelBar", 800, 20, {0, -40});
  auto* slider = bar->addComponent<engine::Slider>();
  slider->setRange(0, 5);
  slider->setEnabled(false);  // display only
  show->levelShowSlider = slider;
  // Label k of the group stands over the bar's k/5 point, where a bar value of about k puts
  // the marker.
  for (int i = 0; i < game::LevelShowSlider::kLabels; ++i) {
    GameObject* t = uiObject(e, &strip->transform(), "LevelTxt" + std::to_string(i), 120, 60,
                             {-240.0f + 160.0f * static_cast<float>(i), 20});
    show->levelTxtList[i] = label(*t, std::to_string(i + 1), 44);
  }
}

}  // namespace

void StartGesture::update() {
  engine::Input& in = engine().input();
  if (in.touchCount() == 0) return;
  if (in.getTouch(0).phase != engine::TouchPhase::Moved) return;
  if (game::GlobalValuesManager::isSetting || game::GlobalValuesManager::isStart ||
      engine::EventSystem::of(engine()).isPointerOverGameObject())
    return;
  engine::log::info("开始游戏");
  game::GlobalValuesManager::BeginRun();
  if (startPanel) startPanel->setActive(false);
}

void ensureMoneyMgr(engine::Engine& e) {
  if (!e.findComponent<game::MoneyMgr>())
    e.createObject("MoneyMgr")->addComponent<game::MoneyMgr>();
}

TrackBase buildTrackBase(engine::Engine& e, const LevelSetup& setup,
                         const std::vector<std::string>& barrage, const std::string& file) {
  registerEffectTemplates(e);
  createStartupObjects(e);
  ensureMoneyMgr(e);
  TrackBase out;
  out.scaffold = buildLevelScaffold(e, setup);
  LevelScaffold& s = out.scaffold;
  LevelFile named;  // the base's own fields are set by name and logged under the file's name
  named.file = file;
  Builder b(e, named);

  s.character->addComponent<game::CharacterCollider>();
  s.shadow->addComponent<game::ShadowCollider>();

  // The sparkle shown when an obstacle is cleared, carried by the character.
  out.sparkle = e.createObject(game::track::kEnemySparkleName, &s.character->transform());
  out.sparkle->addComponent<engine::ParticleEffect>()->duration = 1.0f;
  out.sparkle->addComponent<game::EnemySparkle>();

  GameObject& canvas = *s.canvas;
  out.barrage = buildBarrage(e, b, canvas, barrage);
  out.guide = buildGuide(e, b, canvas);
  buildLevelStrip(e, canvas);

  GameObject* coins = uiObject(e, &canvas.transform(), "MoneyTxt", 200, 60, {420, 910});
  coins->addComponent<game::MoneyTxt>()->txt = label(*coins, "0", 48);

  // The end trigger behind the character, wide enough that every track item reaches it, also
  // one moved aside to x = -90 after hitting the character: after a revive such an enemy is
  // cleared there like any other, and a final one still ends the level.
  out.endTrigger = e.createObject(kEndTriggerName);
  out.endTrigger->setTag(game::track::kEndTag);
  out.endTrigger->setDrawn(false);
  out.endTrigger->transform().setPosition({0, 0, kEndTriggerZ});
  boxTrigger(*out.endTrigger, {kEndTriggerWidth, kEndTriggerHeight, kEndTriggerDepth});
  return out;
}

BuiltLevel buildLevel(engine::Engine& e, const LevelFile& f) {
  LevelSetup setup;
  setup.moveAni = f.clip;
  setup.shadowPosition = {0, 0, f.shadowZ};
  BuiltLevel out;
  out.base = buildTrackBase(e, setup, f.barrage, f.file);

  // The start screen's own gesture comes with the menus; until a scene has them, a stand-in
  // starts the run on the first drag.
  if (!e.find(kStartPanelName)) {
    GameObject* startPanel =
        uiObject(e, &out.base.scaffold.canvas->transform(), kStartPanelName, 1080, 200, {0, -300});
    label(*startPanel, "左右滑动开始", 64);
    GameObject* gesture = e.createObject("StartGesture");
    gesture->addComponent<StartGesture>()->startPanel = startPanel;
  }

  Builder b(e, f);
  for (const ItemRecord& item : f.items) out.items[item.id] = b.item(item);
  addLevelFeedback(e);
  return out;
}

namespace {

// The level ends whatever the player does: an item of it reaches the end trigger, or the
// character meets one, a final gate or a winning money total, in every pose of the level's
// clip. (A final gate the body misses in its own pose lets a matched pass by unjudged; a money
// total out of the body's way in some poses lets a player holding one of them pass it.) None if
// so; otherwise the refusal, naming the first ending item and a pose that passes it.
// `tables` keeps the clips' pose tables between the levels of one registration that share a
// clip.
std::optional<std::string> checkEndsWhateverThePose(
    engine::Engine& e, const LevelFile& f, std::map<game::MoveAnimation, PoseTable>& tables) {
  std::vector<LevelEnding> endings = levelEndings(f);
  if (std::any_of(endings.begin(), endings.end(),
                  [](const LevelEnding& end) { return !end.atCharacter; }))
    return std::nullopt;
  ensureFigureClips(e);
  auto clip = engine::figureClip(e, game::moveAnimationStateName(f.clip));
  if (!clip || endings.empty()) return std::nullopt;  // a missing clip is its own error line
  auto table = tables.find(f.clip);
  if (table == tables.end() || !table->second.sampled(*clip, kEndingPoseStep, {})) {
    tables.erase(f.clip);
    table = tables.emplace(f.clip, PoseTable(*clip, kEndingPoseStep)).first;
  }
  const PoseTable& poses = table->second;
  std::optional<std::string> first;
  for (const LevelEnding& end : endings) {
    const engine::Aabb& b = end.box;
    std::vector<bool> met = poses.colliding({engine::Shape::box(b.center(), b.size() * 0.5f)}, 0);
    auto missed = std::find(met.begin(), met.end(), false);
    if (missed == met.end()) return std::nullopt;
    if (!first)
      first = "item " + std::to_string(end.item->index) + " (" + pt::excerpt(end.item->id) +
              "): position: the character passes it untouched in pose " +
              pt::Json(levelFileNumber(static_cast<float>(missed - met.begin()) * kEndingPoseStep))
                  .dump() +
              ", and no other item ends the level whatever the pose";
  }
  return first;
}

// The level files of one registration, each read and checked on the first ask for it and kept
// (null when refused), so that a run reads only the levels it plays.
class LevelShelf {
 public:
  LevelShelf(engine::Engine& e, std::string dir, std::vector<int> numbers)
      : e_(e), dir_(std::move(dir)), numbers_(std::move(numbers)) {}

  const LevelFile* file(int n) {
    auto [it, fresh] = read_.try_emplace(n);
    if (fresh) {
      std::string path = dir_ + "/" + levelFileName(n), err;
      if (auto lf = loadLevelFile(path, &err)) {
        if (auto never = checkEndsWhateverThePose(e_, *lf, poseTables_))
          engine::log::error("level file refused: " + path + ": " + *never);
        else
          it->second = std::make_unique<const LevelFile>(std::move(*lf));
      } else {
        engine::log::error("level file refused: " + err);
      }
    }
    return it->second.get();
  }

  // The first accepted level with a gate teaches it: `n` has one and no accepted level before
  // it does. Reads the earlier levels in order only until one has a gate.
  bool teachesGate(int n) {
    const LevelFile* own = file(n);
    if (!own || !hasGate(*own)) return false;
    for (int m : numbers_) {
      if (m >= n) break;
      if (const LevelFile* earlier = file(m); earlier && hasGate(*earlier)) return false;
    }
    return true;
  }

 private:
  static bool hasGate(const LevelFile& f) {
    return std::any_of(f.items.begin(), f.items.end(),
                       [](const ItemRecord& i) { return i.kind == "AlphaBaffle"; });
  }

  engine::Engine& e_;
  std::map<game::MoveAnimation, PoseTable> poseTables_;  // by clip, for the ending check
  std::string dir_;
  std::vector<int> numbers_;
  std::map<int, std::unique_ptr<const LevelFile>> read_;
};

}  // namespace

std::vector<int> registerLevelScenes(engine::Engine& e, const std::string& dir) {
  std::vector<int> found = findLevelFiles(dir);
  auto shelf = std::make_shared<LevelShelf>(e, dir, found);
  for (int n : found)
    e.registerScene(
        game::LoadPanel::levelSceneName(n),
        [shelf, n](engine::Engine& en) {
          buildLevel(en, *shelf->file(n));
          if (shelf->teachesGate(n)) addGateHint(en);
        },
        [shelf, n] { return shelf->file(n) != nullptr; });
  return found;
}

}  // namespace content
