/*
 * Two set-up functions look up scene objects by name and hang small components on them; from then
 * on each component works alone in its own update. The components poll shared game state, such as
 * the run flags, the coin balance and a gate's isRight, and notice events by comparing it with
 * what they remembered from the frame before. Colour changes on meshes go to private copies of
 * materials, so other wearers of the same material keep their look. Animations are computed from a
 * stored start time instead of being accumulated, and run on scaled time except for the hit flash.
 */
#include "content/feedback.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "game/state/GlobalValuesManager.h"
#include "game/track/AlphaBaffle.h"
#include "game/track/Barrage.h"
#include "game/track/Money.h"
#include "game/track/TrackItem.h"
#include "platform/engine/camera.h"

namespace content {

namespace {

using engine::Color;
using engine::GameObject;
using engine::Vec2;
using G = game::GlobalValuesManager;

constexpr Color kGold{1.0f, 0.84f, 0.25f, 1};

// True only while the run is being played: started, not ended and not held by the settings flag.
// The hint and the coin pops wait for it.
bool liveRun() {
  return G::isStart && !G::isGameOver && !G::isSetting;
}

GameObject* uiRect(engine::Engine& e, const std::string& name, engine::Transform* parent, Vec2 size,
                   Vec2 pos) {
  GameObject* o = e.createObject(name, parent);
  o->addComponent<engine::RectTransform>(size.x, size.y)->setAnchoredPosition(pos);
  return o;
}

// raycastTarget is off here and in words(), so the added art does not take touches meant for the
// sliders and buttons beneath it.
engine::Image* paint(GameObject& o, Color c, const char* sprite) {
  auto* img = o.addComponent<engine::Image>();
  img->color = c;
  img->sprite = sprite;
  img->raycastTarget = false;
  return img;
}

engine::Text* words(engine::Engine& e, const std::string& name, GameObject& parent,
                    const std::string& text, int size, Vec2 box, Vec2 pos, Color c) {
  auto* t = uiRect(e, name, &parent.transform(), box, pos)->addComponent<engine::Text>();
  t->text = text;
  t->fontSize = size;
  t->color = c;
  t->horizontalAlign = engine::HorizontalAlign::Center;
  t->verticalAlign = engine::VerticalAlign::Middle;
  t->raycastTarget = false;
  return t;
}

// A null material gives a default one, so callers can write to the result without checking it.
std::shared_ptr<engine::Material> copyOf(const std::shared_ptr<engine::Material>& m,
                                         const char* name) {
  auto c = m ? std::make_shared<engine::Material>(*m) : std::make_shared<engine::Material>();
  c->name = name;
  return c;
}

// "第N关" over the level strip, from the level this scene is played as.
class LevelBadge : public engine::Component {
 public:
  engine::Ref<engine::Text> text;
  // Replaces the text given at set-up, because the level number is read when the scene starts and
  // not when the badge is built.
  void start() override {
    if (text) text->text = "第" + std::to_string(G::currentLevel) + "关";
  }
  const char* typeName() const override { return "LevelBadge"; }
};

}  // namespace

// ---------------------------------------------------------------- gate glow

void GateGlow::awake() {
  // Only the gate is looked up here. addLevelFeedback fills in pieces and pane after it has added
  // this component, so the materials have to wait for the first update.
  gate_ = gameObject().getComponent<game::AlphaBaffle>();
}

void GateGlow::update() {
  if (!gate_) return;
  if (!frame_) {  // the first frame: this gate's own materials, so gates glow apart
    // The first piece's material is the model for the whole frame. All pieces then share the one
    // copy, so a single colour write below recolours posts and lintel together.
    frame_ = copyOf(pieces.empty() || !pieces[0] ? nullptr : pieces[0]->sharedMaterial(),
                    "GateFrameGlow");
    for (auto& p : pieces)
      if (p) p->setSharedMaterial(frame_);
    if (pane) {
      paneLook_ = copyOf(pane->sharedMaterial(), "GatePaneGlow");
      pane->setSharedMaterial(paneLook_);
    }
  }
  const bool fits = gate_->isRight;
  // A slow pulse, brighter while the pose fits.
  float pulse = 0.88f + 0.12f * std::sin(static_cast<float>(engine().time().time) * 7.0f);
  Color c = fits ? kFits : kMisses;
  // The pulse runs between 0.76 and 1.0, about once every 0.9 s. The green channel of kFits thus
  // moves between 0.95 * 0.76 + 0.05 = 0.77 and 1.0; the red of kMisses would peak at 1.05, which
  // the min cuts to 1.
  frame_->color = {std::min(1.0f, c.r * pulse + 0.05f), std::min(1.0f, c.g * pulse + 0.05f),
                   std::min(1.0f, c.b * pulse + 0.05f), 1};
  if (paneLook_) paneLook_->color = {c.r, c.g, c.b, 0.22f};
}

// ---------------------------------------------------------------- gate hint

void GateHint::start() {
  // Without a canvas hint_ stays null and update does nothing. Otherwise the hint is built once,
  // hidden, and update only switches it on and off.
  GameObject* canvas = engine().find(game::track::kCanvasName);
  if (!canvas) return;
  engine::Engine& e = engine();
  // Below the character, over the steering slider the finger points at.
  GameObject* hint = uiRect(e, kHintName, &canvas->transform(), {960, 210}, {0, -545});
  paint(*hint, {0.05f, 0.07f, 0.18f, 0.78f}, "PanelCard");
  GameObject* finger = uiRect(e, "GateHintFinger", &hint->transform(), {120, 120}, {-390, 0});
  paint(*finger, Color::white(), "finger");
  words(e, "GateHintTitle", *hint, "模仿门里人物的姿势！", 56, {780, 90}, {50, 45}, kGold);
  words(e, "GateHintText", *hint, "左右滑动，门框变绿就能通过", 38, {780, 70}, {50, -45},
        Color::white());
  hint->setActive(false);
  hint_ = hint;
}

void GateHint::update() {
  if (!hint_) return;
  // Once shown, the hint is never searched for again: this branch times it out, keeps its second
  // line current while it is visible, and returns before the gate search.
  if (shownOnce_) {
    if (hint_->activeSelf() &&
        (G::isGameOver || engine().time().time - shownAt_ > static_cast<double>(kShowSeconds)))
      hint_->setActive(false);
    if (!hint_->activeSelf()) return;
    // The second line follows the match of the nearest gate.
    auto* gate = engine().findComponent<game::AlphaBaffle>();
    if (GameObject* t = engine().find("GateHintText"))
      if (auto* text = t->getComponent<engine::Text>()) {
        bool fits = gate && gate->isRight;
        text->text = fits ? "姿势对了，保持住！" : "左右滑动，门框变绿就能通过";
        text->color = fits ? GateGlow::kFits : Color::white();
      }
    return;
  }
  if (!liveRun()) return;
  GameObject* character = engine().find("Character");
  if (!character) return;
  const float z = character->transform().position().z;
  for (const auto& o : engine().objects()) {
    if (!o->activeInHierarchy() || !o->getComponent<game::AlphaBaffle>()) continue;
    float dz = o->transform().position().z - z;
    // Gates come towards the character along -z, so a positive dz is a gate still ahead. With the
    // character at z 0, a gate at 20 brings up the hint, while one at 30 is too far and one at -1
    // has passed.
    if (dz > 0 && dz < kShowDistance) {
      hint_->setActive(true);
      hint_->transform().setAsLastSibling();
      shownOnce_ = true;
      shownAt_ = engine().time().time;
      return;
    }
  }
}

// ---------------------------------------------------------------- hit flash and shake

void HitFeedback::update() {
  const bool over = G::isGameOver;
  auto* body = gameObject().getComponent<engine::SkinnedMeshRenderer>();
  // Reacts only to the frame in which isGameOver turns true; wasOver_ is updated after this test,
  // so later frames do not restart the flash.
  if (over && !wasOver_ && body) {
    worn_ = body->sharedMaterial();
    flash_ = copyOf(worn_, "HitFlash");
    flash_->color = {1.0f, 0.25f, 0.2f, 1};
    flash_->pattern.clear();
    flashing_ = true;
    // Unscaled time keeps the blinking going even if the game's time scale drops to zero at the
    // end of the run.
    from_ = engine().time().unscaledTime;
    if (auto* view = engine().findComponent<engine::ViewCamera>())
      view->shake(kShakeAmplitude, kShakeSeconds);
  }
  wasOver_ = over;
  if (!flashing_ || !body) return;
  double t = engine().time().unscaledTime - from_;
  if (t >= kFlashSeconds) {
    flashing_ = false;
    // Puts the worn material back only if the flash is still on the body; a skin put on meanwhile
    // must not be overwritten.
    if (body->sharedMaterial() == flash_) body->setSharedMaterial(worn_);
    return;
  }
  // Blinks: red, worn, red ... (a skin change meanwhile wins).
  bool red = static_cast<int>(t / 0.075) % 2 == 0;
  if (body->sharedMaterial() == flash_ || body->sharedMaterial() == worn_)
    body->setSharedMaterial(red ? flash_ : worn_);
}

// ---------------------------------------------------------------- coin pops

void CoinPops::start() {
  // Starts from the balance already held, so coins saved from earlier do not pop when the scene
  // opens.
  lastCoin_ = G::coin;
}

void CoinPops::update() {
  const double now = engine().time().time;
  for (Pop& p : pops_) {
    if (!p.o) continue;
    float k = static_cast<float>((now - p.from) / kSeconds);
    if (k >= 1) {
      engine().destroy(p.o.get());
      // Finished pops are only marked here and erased after the loop, which keeps the iteration
      // valid. The null test above also skips a pop whose object has gone.
      p.o = nullptr;
      continue;
    }
    // Fast at first, then slowing: at k = 0.5 ease is 0.75, so the pop has moved 247.5 across and
    // 600 up. It is opaque until k = 0.7 and fades from there to nothing at 1.
    float ease = 1 - (1 - k) * (1 - k);
    if (auto* rt = p.o->getComponent<engine::RectTransform>())
      rt->setAnchoredPosition({p.dx + 330 * ease, 40 + 800 * ease});
    float alpha = k < 0.7f ? 1.0f : 1.0f - (k - 0.7f) / 0.3f;
    for (auto* g : p.o->getComponentsInChildren<engine::Graphic>()) g->color.a = alpha;
  }
  pops_.erase(std::remove_if(pops_.begin(), pops_.end(), [](const Pop& p) { return !p.o; }),
              pops_.end());

  const int32_t coin = G::coin;
  if (liveRun() && coin > lastCoin_) {
    // As many pops as coins came (at most three); what the balance's limit let in of a coin,
    // when it took less than a whole one, pops as what it is.
    const int64_t credited = static_cast<int64_t>(coin) - lastCoin_;
    // With a coin value of 10, a credit of 50 gives three pops of "+10", and a credit of 4 divides
    // to 0, is raised to one pop and reads "+4".
    const int n = static_cast<int>(std::clamp<int64_t>(credited / game::Money::kCoinValue, 1, 3));
    const int64_t each = std::min<int64_t>(credited, game::Money::kCoinValue);
    for (int i = 0; i < n; ++i) {
      engine::Engine& e = engine();
      float dx = 60.0f + 50.0f * static_cast<float>(i);
      GameObject* pop = uiRect(e, "CoinPop", &transform(), {200, 90}, {dx, 40});
      GameObject* icon = uiRect(e, "CoinPopIcon", &pop->transform(), {70, 70}, {-50, 0});
      paint(*icon, Color::white(), "icon_coin");
      words(e, "CoinPopText", *pop, "+" + std::to_string(each), 52, {120, 80}, {40, 0}, kGold);
      pops_.push_back({pop, now, dx});
      ++shown_;
    }
  }
  // Updated on every frame, live or not, so a credit made outside the run is absorbed and does not
  // pop once play resumes.
  lastCoin_ = coin;
}

// ---------------------------------------------------------------- praise pop

void PraisePop::onEnable() {
  // Runs each time the word is shown again. The colour is saved the first time only, since update
  // lowers the alpha and a later reading would keep the faded value.
  from_ = engine().time().time;
  if (auto* t = gameObject().getComponent<engine::Text>()) {
    if (!colored_) {
      color_ = t->color;
      colored_ = true;
    }
    t->color = color_;
  }
  transform().setLocalScale({0.5f, 0.5f, 1});
}

void PraisePop::update() {
  float t = static_cast<float>(engine().time().time - from_);
  // Grows from 0.5 to 1.2 in 0.12 s, then settles to 1.0 by 0.26 s; at t = 0.19 the scale is 1.1.
  float s = t < 0.12f   ? 0.5f + 0.7f * t / 0.12f
            : t < 0.26f ? 1.2f - 0.2f * (t - 0.12f) / 0.14f
                        : 1.0f;
  transform().setLocalScale({s, s, 1});
  // The alpha is worked out from the saved colour, so the fade does not compound from frame to
  // frame. It starts at 0.7 s, is half at 0.85 s and stops at a fifth from 0.94 s on.
  if (auto* text = gameObject().getComponent<engine::Text>())
    text->color.a = color_.a * (t < 0.7f ? 1.0f : std::max(0.2f, 1.0f - (t - 0.7f) / 0.3f));
}

// ---------------------------------------------------------------- finger

void KnobFinger::update() {
  if (!slider) return;
  auto* rt = gameObject().getComponent<engine::RectTransform>();
  auto* srt = slider->gameObject().getComponent<engine::RectTransform>();
  if (!rt || !srt) return;
  Vec2 base = srt->anchoredPosition();
  // The slider's anchored position is taken as its middle, hence the 0.5. With a width of 400 and
  // a value of 0.75 the finger stands 100 right of the middle, plus the offset.
  rt->setAnchoredPosition(
      {base.x + (slider->normalizedValue() - 0.5f) * width + offset.x, base.y + offset.y});
}

// ---------------------------------------------------------------- set-up

void addLevelFeedback(engine::Engine& e) {
  GameObject* canvas = e.find(game::track::kCanvasName);
  GameObject* character = e.find("Character");
  if (character) character->addComponent<HitFeedback>();
  // This walk only adds components; new objects are created after it, so the list does not grow
  // while it is being read.
  for (const auto& o : e.objects()) {
    if (o->getComponent<game::AlphaBaffle>()) {
      auto* glow = o->addComponent<GateGlow>();
      for (engine::Transform* ch : o->transform().children()) {
        const std::string& n = ch->gameObject().name();
        auto* mr = ch->gameObject().getComponent<engine::MeshRenderer>();
        if (!mr) continue;
        if (n == "GatePostL" || n == "GatePostR" || n == "GateTop") glow->pieces.emplace_back(mr);
        if (n == "GatePane") glow->pane = mr;
      }
    }
    if (o->getComponent<game::Barrage>()) {
      if (auto* t = o->getComponent<engine::Text>()) {
        // Size and colour must be set before PraisePop is added, because it remembers the colour
        // it finds when first enabled.
        t->fontSize = std::max(t->fontSize, 84);
        t->color = kGold;
      }
      o->addComponent<PraisePop>();
    }
  }
  if (!canvas) return;
  canvas->addComponent<CoinPops>();

  // The coin counter on a light pill with the coin before it.
  if (GameObject* counter = e.find("MoneyTxt")) {
    paint(*counter, {1, 1, 1, 0.85f}, "Pill");
    GameObject* icon = uiRect(e, "MoneyTxtIcon", &counter->transform(), {64, 64}, {-112, 0});
    paint(*icon, Color::white(), "icon_coin");
  }
  // The level badge over the strip.
  if (e.find("LevelShowSlider")) {
    GameObject* badge = uiRect(e, "LevelBadge", &canvas->transform(), {220, 76}, {-40, 905});
    paint(*badge, {0.27f, 0.52f, 0.95f, 1}, "Pill");
    badge->addComponent<LevelBadge>()->text =
        words(e, "LevelBadgeText", *badge, "第1关", 44, {220, 76}, {0, 0}, Color::white());
  }
  // A finger on the demonstration slider's knob, showing the gesture.
  if (GameObject* demo = e.find("GuideSlider")) {
    if (auto* slider = demo->getComponent<engine::Slider>()) {
      // The finger shares the slider's parent, so both anchored positions are in the same space
      // and KnobFinger can copy one to the other.
      GameObject* finger = uiRect(e, "GuideFinger", demo->transform().parent(), {120, 120},
                                  demo->getComponent<engine::RectTransform>()->anchoredPosition());
      paint(*finger, Color::white(), "finger");
      auto* follow = finger->addComponent<KnobFinger>();
      follow->slider = slider;
      follow->width = demo->getComponent<engine::RectTransform>()->width();
      follow->offset = {18, -72};
    }
  }
}

// Kept apart from addLevelFeedback because only one level wants the hint. The panel itself is
// built later, in GateHint::start.
void addGateHint(engine::Engine& e) {
  if (GameObject* canvas = e.find(game::track::kCanvasName)) canvas->addComponent<GateHint>();
}

}  // namespace content
