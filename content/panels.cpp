#include "content/panels.h"

#include <algorithm>
#include <array>
#include <string>

#include "content/level_scaffold.h"
#include "content/skins.h"
#include "game/state/GlobalValuesManager.h"
#include "game/state/UIManager.h"
#include "game/track/Money.h"
#include "game/ui/GameOverPanel.h"
#include "game/ui/PanelKit.h"
#include "game/ui/SetPanel.h"
#include "game/ui/ShopPanel.h"
#include "game/ui/StartPanel.h"
#include "game/ui/WinPanel.h"
#include "kit/ads/QoNativeViews.h"
#include "platform/android/simulated_host.h"
#include "platform/engine/figure.h"
#include "platform/engine/figure_picture.h"
#include "platform/wechat/simulated_sdk.h"

namespace content {

namespace {

using engine::Color;
using engine::GameObject;
using engine::Vec2;
using engine::Vec3;
using N = PanelNames;

// The looks: a dimmed backdrop with a rounded card, bright rounded buttons (orange for the
// main action, green for a rewarded video, blue for the rest), each with a drop shadow. The
// sprites name the renderer's built-in pictures (no image files).
constexpr Color kPanelBack{0.04f, 0.05f, 0.12f, 0.72f};
constexpr Color kCard{0.2f, 0.27f, 0.5f, 1};
constexpr Color kCardEdge{0.36f, 0.5f, 0.9f, 1};
constexpr Color kButton{1.0f, 0.64f, 0.1f, 1};
constexpr Color kButtonVideo{0.2f, 0.76f, 0.34f, 1};
constexpr Color kButtonDark{0.27f, 0.52f, 0.95f, 1};
constexpr Color kOffGrey{0.5f, 0.53f, 0.6f, 1};
constexpr Color kGold{1, 0.85f, 0.3f, 1};
constexpr Color kShopBack{0.14f, 0.2f, 0.42f, 1};
constexpr Color kMessage{0.05f, 0.06f, 0.14f, 0.88f};
constexpr const char* kButtonSprite = "ButtonRound";
constexpr const char* kCardSprite = "PanelCard";
constexpr const char* kPillSprite = "Pill";
constexpr Color kWhite = Color::white();

// Brings its object in front of its siblings each time it is shown, so a panel or message
// opened over the level covers what the level added to the canvas after the panels.
class ComesToFront : public engine::Component {
 public:
  void onEnable() override { transform().setAsLastSibling(); }
  const char* typeName() const override { return "ComesToFront"; }
};

// The kit's self-drawn adverts are drawn over the game. At the end of every frame the banner,
// the icon and, topmost, an open interstitial are the canvas's last children, in that order:
// a panel that came to the front while an advert was up, or an icon the kit re-created while
// an interstitial was open, never covers an advert or its close button. The one exception is
// the floating icon while the shop or the settings panel is open: the panel covers it (the
// icon belongs to the start screen, and no advert sits over an open panel's controls).
class AdvertsInFront : public engine::EngineSystem {
 public:
  explicit AdvertsInFront(engine::Engine& e) : e_(e) {}
  void endOfFrame() override {
    if (!canvas_) canvas_ = e_.find("Canvas");
    if (!canvas_) return;
    const std::vector<engine::Transform*>& children = canvas_->transform().children();
    // The shown adverts (a hidden one is brought forward when it is shown again), from the
    // engine's index rather than a look at every child of the canvas; within a kind, as they
    // stand among the canvas's children.
    addShown<qo::NativeBannerAd>(byKind_[0]);
    addShown<qo::NativeIconAd>(byKind_[1]);
    addShown<qo::NativeIntersititialAd>(byKind_[2]);
    openPanels_.clear();
    for (engine::Transform* ch : children) {
      const std::string& n = ch->gameObject().name();
      if ((n == PanelNames::ShopPanel || n == PanelNames::SetPanel) &&
          ch->gameObject().activeSelf())
        openPanels_.push_back(ch);
    }
    std::vector<engine::Transform*>& wanted = wanted_;
    wanted.clear();
    if (openPanels_.empty()) {
      for (const auto& kind : byKind_) wanted.insert(wanted.end(), kind.begin(), kind.end());
    } else {
      wanted = byKind_[1];
      wanted.insert(wanted.end(), openPanels_.begin(), openPanels_.end());
      wanted.insert(wanted.end(), byKind_[0].begin(), byKind_[0].end());
      wanted.insert(wanted.end(), byKind_[2].begin(), byKind_[2].end());
    }
    if (wanted.empty() ||
        std::equal(wanted.begin(), wanted.end(), children.end() - static_cast<long>(wanted.size())))
      return;  // already in place: nothing is moved (moving marks the canvas's caches stale)
    for (engine::Transform* t : wanted) t->setAsLastSibling();
  }

 private:
  // The shown adverts of one kind that sit on the canvas, in their order among its children.
  template <class Kind>
  void addShown(std::vector<engine::Transform*>& out) {
    out.clear();
    for (Kind* ad : e_.enabledComponents<Kind>()) {
      engine::Transform& t = ad->transform();
      if (t.parent() == &canvas_->transform() && std::find(out.begin(), out.end(), &t) == out.end())
        out.push_back(&t);
    }
    if (out.size() > 1)
      std::sort(out.begin(), out.end(), [](engine::Transform* a, engine::Transform* b) {
        return a->siblingIndex() < b->siblingIndex();
      });
  }

  engine::Engine& e_;
  engine::Ref<GameObject> canvas_;
  // Kept between frames: no allocation per frame.
  std::array<std::vector<engine::Transform*>, 3> byKind_;
  std::vector<engine::Transform*> openPanels_;
  std::vector<engine::Transform*> wanted_;
};

// Puts the coin balance on the face of every money total's board, just before the level's
// first frame (when the track items exist): a text standing on the board in front of its face,
// kept up to date by a MoneyTxt, in place of the board's row of coins.
class MoneyBoardNumbers : public engine::Component {
 public:
  void start() override {
    std::vector<GameObject*> boards;
    for (const auto& o : engine().objects())
      if (o->getComponent<game::MoneySum>())
        for (engine::Transform* ch : o->transform().children())
          if (ch->gameObject().name() == "Board") boards.push_back(&ch->gameObject());
    for (GameObject* board : boards) addNumber(*board);
  }
  const char* typeName() const override { return "MoneyBoardNumbers"; }

 private:
  void addNumber(GameObject& board) {
    engine::Transform& item = *board.transform().parent();
    for (engine::Transform* ch : item.children())
      if (ch->gameObject().name() == "BoardCoin") ch->gameObject().setActive(false);
    const Vec3 at = board.transform().localPosition();
    const Vec3 size = board.transform().localScale();
    GameObject* number = engine().createObject("BoardNumber", &item);
    number->transform().setLocalPosition({0, at.y, at.z - size.z * 0.5f - 0.02f});
    auto* t = number->addComponent<engine::Text>();
    t->text = std::to_string(game::GlobalValuesManager::coin);
    t->fontSize = static_cast<int>(size.y * 70);  // a line of 0.7 of the board's height
    t->color = kWhite;
    t->raycastTarget = false;
    number->addComponent<game::MoneyTxt>()->txt = t;
  }
};

// A UI rectangle named `name` under `parent`, centred at `pos` (canvas units from the parent's
// centre).
GameObject* rect(engine::Engine& e, const std::string& name, GameObject& parent, Vec2 size,
                 Vec2 pos) {
  GameObject* o = e.createObject(name, &parent.transform());
  auto* r = o->addComponent<engine::RectTransform>(size.x, size.y);
  r->setAnchoredPosition(pos);
  return o;
}

engine::Image* image(GameObject& o, Color color, bool catchesTouches = true) {
  auto* img = o.addComponent<engine::Image>();
  img->color = color;
  img->raycastTarget = catchesTouches;
  return img;
}

// Text centred in its own rectangle; it never catches touches.
engine::Text* label(engine::Engine& e, const std::string& name, GameObject& parent,
                    const std::string& text, int size, Vec2 box, Vec2 pos = {0, 0},
                    Color color = kWhite) {
  GameObject* o = rect(e, name, parent, box, pos);
  auto* t = o->addComponent<engine::Text>();
  t->text = text;
  t->fontSize = size;
  t->color = color;
  t->horizontalAlign = engine::HorizontalAlign::Center;
  t->verticalAlign = engine::VerticalAlign::Middle;
  t->raycastTarget = false;
  return t;
}

// A button with a coloured face and a caption; `onClick` runs on each click while `owner`
// lives.
template <class Fn>
GameObject* button(engine::Engine& e, const std::string& name, GameObject& parent, Vec2 size,
                   Vec2 pos, const std::string& caption, Color face, const engine::Object& owner,
                   Fn onClick) {
  GameObject* o = rect(e, name, parent, size, pos);
  image(*o, face)->sprite = kButtonSprite;
  auto* b = o->addComponent<engine::Button>();
  b->onClick.addListener(owner, onClick);
  if (!caption.empty()) label(e, name + "Label", *o, caption, 44, size);
  return o;
}

// The bare figure the skin previews draw (see engine::FigurePicture), made once per scene.
GameObject* previewFigureFor(engine::Engine& e) {
  if (GameObject* f = e.find("SkinPreviewFigure")) return f;
  GameObject* f = engine::buildHumanoid(e, nullptr, "SkinPreviewFigure", false);
  f->transform().setPosition({0, -200, 0});
  return f;
}

// A picture that catches no touches: a built-in icon or shape named by `sprite`.
GameObject* icon(engine::Engine& e, const std::string& name, GameObject& parent,
                 const std::string& sprite, float size, Vec2 pos, Color tint = kWhite) {
  GameObject* o = rect(e, name, parent, {size, size}, pos);
  image(*o, tint, false)->sprite = sprite;
  return o;
}

// A rewarded-video button: green, a video icon before its caption.
template <class Fn>
GameObject* videoButton(engine::Engine& e, const std::string& name, GameObject& parent, Vec2 size,
                        Vec2 pos, const std::string& caption, const engine::Object& owner,
                        Fn onClick) {
  GameObject* o = button(e, name, parent, size, pos, "", kButtonVideo, owner, onClick);
  icon(e, name + "Icon", *o, "icon_video", size.y * 0.5f, {-size.x * 0.5f + size.y * 0.5f, 2});
  if (!caption.empty())
    label(e, name + "Label", *o, caption, 44, {size.x - size.y * 0.6f, size.y}, {size.y * 0.3f, 0});
  return o;
}

// The rounded card a panel's content sits on, with a title ribbon at its top edge.
void card(engine::Engine& e, const std::string& name, GameObject& panel, Vec2 size, Vec2 pos,
          float ribbonY) {
  GameObject* edge = rect(e, name + "Edge", panel, {size.x + 16, size.y + 16}, pos);
  image(*edge, kCardEdge, false)->sprite = kCardSprite;
  GameObject* c = rect(e, name, panel, size, pos);
  image(*c, kCard, false)->sprite = kCardSprite;
  GameObject* ribbon = rect(e, name + "Ribbon", panel, {520, 120}, {pos.x, ribbonY});
  image(*ribbon, kButton, false)->sprite = kPillSprite;
}

// A hidden one-line message in `parent`, by default in its middle.
GameObject* message(engine::Engine& e, const std::string& name, GameObject& parent,
                    const std::string& text, bool selfClosing, Vec2 pos = {0, 0}) {
  GameObject* o = rect(e, name, parent, {760, 140}, pos);
  image(*o, kMessage)->sprite = kPillSprite;
  label(e, name + "Text", *o, text, 44, {740, 120});
  o->addComponent<ComesToFront>();
  if (selfClosing) o->addComponent<game::VideoMsg>();
  o->setActive(false);
  return o;
}

GameObject* fullScreen(engine::Engine& e, const std::string& name, GameObject& parent, Color back) {
  GameObject* o = rect(e, name, parent, {1080, 1920}, {0, 0});
  image(*o, back);
  o->addComponent<ComesToFront>();
  return o;
}

void buildStartScreen(engine::Engine& e, GameObject& canvas, Panels& p) {
  // The start panel itself catches no touches: a drag anywhere off its buttons starts the run.
  GameObject* start = rect(e, N::StartPanel, canvas, {1080, 1920}, {0, 0});
  p.startPanel = start->addComponent<game::StartPanel>();
  GameObject* hintBack = rect(e, "StartHintBack", *start, {760, 110}, {0, 250});
  image(*hintBack, {0.05f, 0.07f, 0.18f, 0.45f}, false)->sprite = kPillSprite;
  label(e, "StartHint", *start, "左右滑动开始游戏", 60, {900, 100}, {0, 250});
  game::StartPanel* sp = p.startPanel;
  button(e, N::ShopBtn, *start, {220, 120}, {-400, 580}, "皮肤", kButton, *sp,
         [sp] { sp->ShowShop(); });
  auto* decorate = start->addComponent<game::DecorateBtn>();
  button(e, N::DecorateBtn, *start, {220, 120}, {-400, 420}, "装扮", kButton, *decorate,
         [decorate] { decorate->LoadDecorateScene(); });

  // The settings button binds its own click in its awake(). It sits below the places of the
  // start screen's icon advert (top 300 at the right edge) and privacy widget (top 250), which
  // would otherwise cover it.
  GameObject* set = rect(e, N::SetBtn, canvas, {160, 120}, {420, 400});
  image(*set, kButtonDark)->sprite = kButtonSprite;
  set->addComponent<engine::Button>();
  icon(e, "SetBtnIcon", *set, "icon_settings", 58, {0, 18});
  label(e, "SetBtnLabel", *set, "设置", 30, {160, 40}, {0, -36});
  p.setBtn = set->addComponent<game::SetBtn>();
}

void buildSettings(engine::Engine& e, GameObject& canvas, Panels& p) {
  GameObject* panel = fullScreen(e, N::SetPanel, canvas, kPanelBack);
  p.setPanel = panel->addComponent<game::SetPanel>();
  game::SetPanel* sp = p.setPanel;
  card(e, "SetCard", *panel, {760, 1180}, {0, 60}, 650);
  label(e, "SetTitle", *panel, "设置", 64, {600, 100}, {0, 650});
  // Each toggle says its state in words and with its icon: green "已开启" while on; the mark
  // that the panel shows while off covers it in grey with the crossed icon and "已关闭".
  auto toggle = [&](const char* name, const char* caption, const char* sprite, Vec2 pos,
                    auto onClick) {
    GameObject* t = button(e, name, *panel, {460, 150}, pos, "", kButtonVideo, *sp, onClick);
    icon(e, std::string(name) + "Icon", *t, std::string(sprite) + "_on", 84, {-150, 4});
    label(e, std::string(name) + "Label", *t, caption, 48, {200, 80}, {10, 0});
    label(e, std::string(name) + "State", *t, "已开启", 32, {120, 60}, {160, 0});
    return t;
  };
  GameObject* sound =
      toggle(N::SoundBtn, "音效", "icon_sound", {0, 380}, [sp] { sp->SoundBtnClick(); });
  GameObject* music =
      toggle(N::MusicBtn, "音乐", "icon_music", {0, 180}, [sp] { sp->MusicBtnClick(); });
  // The marks are drawn over the toggles and are hidden as saved; the panel shows them.
  auto banned = [&](const char* name, GameObject& t, const char* caption, const char* sprite) {
    GameObject* mark = rect(e, name, t, {460, 150}, {0, 0});
    image(*mark, kOffGrey, false)->sprite = kButtonSprite;
    icon(e, std::string(name) + "Icon", *mark, std::string(sprite) + "_off", 84, {-150, 4});
    label(e, std::string(name) + "Label", *mark, caption, 48, {200, 80}, {10, 0});
    label(e, std::string(name) + "Text", *mark, "已关闭", 32, {120, 60}, {160, 0});
    mark->setActive(false);
    return mark;
  };
  GameObject* soundBanned = banned(N::SoundBanned, *sound, "音效", "icon_sound");
  GameObject* musicBanned = banned(N::MusicBanned, *music, "音乐", "icon_music");
  sp->soundBanned = soundBanned;
  sp->musicBanned = musicBanned;
  auto* back = panel->addComponent<game::BackBtn>();
  button(e, N::BackBtn, *panel, {460, 140}, {0, -60}, "回到当前关卡", kButtonDark, *back,
         [back] { back->BackMainScene(); });
  button(e, N::SetCloseBtn, *panel, {300, 130}, {0, -360}, "关闭", kButton, *sp,
         [sp] { sp->Close(); });
  p.setBtn->SetPanel = panel;
  panel->setActive(false);
}

void buildShop(engine::Engine& e, GameObject& canvas, Panels& p, game::SkinManager* skins) {
  // Opaque: nothing of the level (its strip, its counter) shows through the shop.
  GameObject* panel = fullScreen(e, N::ShopPanel, canvas, kShopBack);
  auto* shop = panel->addComponent<game::ShopPanel>();
  p.shopPanel = shop;
  shop->skinMgr = skins;
  GameObject* ribbon = rect(e, "ShopTitleRibbon", *panel, {520, 120}, {0, 820});
  image(*ribbon, kButton, false)->sprite = kPillSprite;
  label(e, "ShopTitle", *panel, "皮肤商店", 64, {600, 100}, {0, 820});
  // The coin balance, which the shop panel hides on the level's counter.
  GameObject* purse = rect(e, "ShopCoinPill", *panel, {250, 84}, {-380, 700});
  image(*purse, {0.05f, 0.07f, 0.18f, 0.7f}, false)->sprite = kPillSprite;
  icon(e, "ShopCoinIcon", *purse, "icon_coin", 64, {-88, 0});
  label(e, "ShopCoinLabel", *panel, "金币", 30, {220, 44}, {-380, 770});
  engine::Text* coins =
      label(e, "ShopCoinTxt", *purse, std::to_string(game::GlobalValuesManager::coin), 44,
            {170, 70}, {28, 0}, kGold);
  coins->gameObject().addComponent<game::MoneyTxt>()->txt = coins;

  auto materials = skinMaterials(e);
  // The figure the previews draw: far below the track, with no renderer of its own, so the
  // world never shows it.
  GameObject* previewFigure = previewFigureFor(e);
  // The large previews, one per skin, all hidden; the shop shows one.
  for (int id = 0; id < kSkinCount; ++id) {
    // A light card with the character in this skin turning on it, its name below.
    GameObject* show = rect(e, N::SkinShow + std::to_string(id), *panel, {420, 520}, {0, 440});
    image(*show, {0.93f, 0.95f, 1.0f, 1}, false)->sprite = kCardSprite;
    GameObject* view = rect(e, "SkinShowFigure" + std::to_string(id), *show, {400, 440}, {0, 30});
    auto* picture = view->addComponent<engine::FigurePicture>();
    picture->figure = previewFigure;
    picture->material = materials[id];
    label(e, "SkinShowName" + std::to_string(id), *show, "皮肤 " + std::to_string(id), 40,
          {420, 70}, {0, -222}, {0.2f, 0.24f, 0.4f, 1});
    show->setActive(false);
    shop->skinShowList.emplace_back(show);
  }

  // The shared buy and video buttons with their labels, hidden until a locked cell is clicked:
  // the price after a coin, the videos watched after a video icon.
  GameObject* buy = button(e, N::BuyBtn, *panel, {300, 120}, {-180, 80}, "", kButton, *shop,
                           [shop] { shop->Buy(); });
  icon(e, "BuyIcon", *buy, "icon_coin", 64, {-96, 2});
  engine::Text* buyTxt = label(e, N::BuyTxt, *buy, "0", 44, {200, 120}, {36, 0});
  GameObject* video = videoButton(e, N::VideoBtn, *panel, {300, 120}, {180, 80}, "", *shop,
                                  [shop] { shop->WatchViedoToUnlock(); });
  engine::Text* videoTxt = label(e, N::VideoTxt, *video, "0/0", 44, {200, 120}, {36, 0});
  buy->setActive(false);
  video->setActive(false);
  shop->buyBtn = buy;
  shop->videoBtn = video;

  // The grid: two rows of three cells, each with its chosen frame and (skins 1..5) a lock.
  for (int id = 0; id < kSkinCount; ++id) {
    Vec2 pos{-300.0f + 300.0f * static_cast<float>(id % 3), -200.0f - 300.0f * (id / 3)};
    GameObject* tile = rect(e, "SkinTile" + std::to_string(id), *panel, {264, 264}, pos);
    image(*tile, {1, 1, 1, 1}, false)->sprite = kCardSprite;
    GameObject* cell = rect(e, N::SkinCell + std::to_string(id), *panel, {240, 240}, pos);
    image(*cell, materials[id]->color)->sprite = materials[id]->pattern;
    auto* grid = cell->addComponent<game::SkinGrid>();
    cell->addComponent<engine::Button>()->onClick.addListener(*grid, [grid] { grid->ChoseSkin(); });
    GameObject* frame = rect(e, N::SkinFrame + std::to_string(id), *cell, {276, 276}, {0, 0});
    image(*frame, {1, 0.8f, 0.1f, 1}, false)->sprite = "FrameRound";
    frame->setActive(false);
    grid->choseSkinFrame = frame;
    shop->skinChoseFrames.emplace_back(frame);
    if (id > 0) {
      // The lock: a veil with the padlock, the price after a coin and the videos needed after
      // a video icon; all of it goes with the lock once the skin is owned.
      GameObject* lock = rect(e, N::SkinLock + std::to_string(id), *cell, {240, 240}, {0, 0});
      image(*lock, {0.06f, 0.07f, 0.16f, 0.62f}, false);
      icon(e, "SkinLockIcon" + std::to_string(id), *lock, "icon_lock", 80, {0, 50});
      label(e, "SkinLockText" + std::to_string(id), *lock, "未解锁", 30, {240, 40}, {0, -8});
      GameObject* tag = rect(e, "SkinPriceTag" + std::to_string(id), *lock, {230, 56}, {0, -84});
      image(*tag, {0.05f, 0.06f, 0.14f, 0.85f}, false)->sprite = kPillSprite;
      icon(e, "SkinPriceIcon" + std::to_string(id), *tag, "icon_coin", 40, {-88, 0});
      label(e, "SkinPriceText" + std::to_string(id), *tag,
            std::to_string(game::ShopPanel::kPrices[id]), 30, {110, 50}, {-24, 0}, kGold);
      icon(e, "SkinVideoIcon" + std::to_string(id), *tag, "icon_video", 36, {50, 0});
      label(e, "SkinVideoText" + std::to_string(id), *tag,
            "x" + std::to_string(game::SaveKeys::kNeedUnlockVideo[id]), 28, {50, 50}, {88, 0});
      grid->lockSkinGo = lock;
    }
    grid->skinId = id;
    grid->price = game::ShopPanel::kPrices[id];
    grid->needWatchVideoNumber = id == 0 ? 0 : game::SaveKeys::kNeedUnlockVideo[id];
    grid->buyBtn = buy;
    grid->videoBtn = video;
    grid->buytxt = buyTxt;
    grid->videotxt = videoTxt;
    grid->shopPanelCtrl = shop;
  }

  button(e, N::ShopCloseBtn, *panel, {180, 110}, {410, 820}, "关闭", kButtonDark, *shop,
         [shop] { shop->Close(); });
  // The messages show over the large preview, clear of the shared buttons below it, which the
  // player may press again while a message is up.
  constexpr Vec2 kShopMsgPos{0, 440};
  shop->notEnoughMsg = message(e, N::NotEnoughMsg, *panel, "金币不足", false, kShopMsgPos);
  shop->buySuccessMsg = message(e, N::BuySuccessMsg, *panel, "购买成功", false, kShopMsgPos);
  shop->videoFailMsg = message(e, N::ShopVideoFailMsg, *panel, "视频播放失败", true, kShopMsgPos);
  shop->videoSuccessMsg =
      message(e, N::ShopVideoSuccessMsg, *panel, "视频观看完成", true, kShopMsgPos);
  p.startPanel->ShopPanel = panel;
  panel->setActive(false);
}

void buildGameOver(engine::Engine& e, GameObject& panel, Panels& p) {
  image(panel, kPanelBack);
  panel.addComponent<ComesToFront>();
  auto* over = panel.addComponent<game::GameOverPanel>();
  p.gameOverPanel = over;
  card(e, "GameOverCard", panel, {760, 1060}, {0, 120}, 600);
  label(e, "GameOverTitle", panel, "挑战失败", 72, {700, 120}, {0, 600});
  // The clock: a dark disc with a ring under the draining pie, and the seconds on a disc of
  // their own in the middle, so the number reads whatever share of the pie is left.
  GameObject* dial = rect(e, "ClockDial", panel, {330, 330}, {0, 250});
  image(*dial, {0.08f, 0.1f, 0.22f, 1}, false)->sprite = "ClockCircle";
  icon(e, "ClockRing", *dial, "Ring", 330, {0, 0}, {1, 1, 1, 0.9f});
  GameObject* clock = rect(e, N::ClockImg, panel, {300, 300}, {0, 250});
  auto* face = image(*clock, {0.95f, 0.6f, 0.15f, 1}, false);
  face->sprite = "ClockCircle";  // a round face: the sweep reads as a clock
  face->type = engine::ImageType::Filled;
  face->fillMethod = engine::FillMethod::Radial360;
  over->clockMaskImg = face;
  GameObject* hub = rect(e, "ClockHub", *clock, {190, 190}, {0, 0});
  image(*hub, {0.08f, 0.1f, 0.22f, 1}, false)->sprite = "ClockCircle";
  over->timertxt = label(e, N::ClockTxt, *clock, "5", 120, {300, 300});
  videoButton(e, N::ReviveBtn, panel, {460, 150}, {0, -150}, "看视频复活", *over,
              [over] { over->Revive(); });
  GameObject* skip = button(e, N::SkipBtn, panel, {300, 120}, {0, -400}, "跳过", kButtonDark, *over,
                            [over] { over->Skip(); });
  skip->setActive(false);
  over->skipBtnGo = skip;
}

// The bar's five zones, drawn under the slider (the slider keeps its own look with the knob).
void multiplierZones(engine::Engine& e, GameObject& parent, Vec2 pos, float width) {
  struct Zone {
    const char* name;
    double from, to;
    const char* text;
    Color color;
  };
  const std::array<Zone, 5> zones = {{
      {"ZoneLeftEnd", 0.0, 0.123, "x2", {0.3f, 0.6f, 0.95f, 1}},
      {"ZoneLeftMiddle", 0.123, 0.332, "x3", {0.3f, 0.85f, 0.4f, 1}},
      {"ZoneCentre", 0.332, 0.669, "x5", {0.95f, 0.3f, 0.3f, 1}},
      {"ZoneRightMiddle", 0.669, 0.868, "x3", {0.3f, 0.85f, 0.4f, 1}},
      {"ZoneRightEnd", 0.868, 1.0, "x2", {0.3f, 0.6f, 0.95f, 1}},
  }};
  GameObject* bar = rect(e, "MoneyBarZones", parent, {width, 60}, pos);
  for (const Zone& z : zones) {
    float w = static_cast<float>(z.to - z.from) * width;
    float x = static_cast<float>((z.from + z.to) * 0.5) * width - width * 0.5f;
    GameObject* o = rect(e, z.name, *bar, {w, 60}, {x, 0});
    image(*o, z.color, false);
    label(e, std::string(z.name) + "Text", *o, z.text, 36, {w, 60});
  }
}

void buildWin(engine::Engine& e, GameObject& panel, LevelScaffold& s, Panels& p) {
  image(panel, kPanelBack);
  panel.addComponent<ComesToFront>();
  auto* win = panel.addComponent<game::WinPanel>();
  p.winPanel = win;
  win->sliderAnimation = s.steering;
  // Tall enough that the next-level button under the reward button sits inside it.
  card(e, "WinCard", panel, {900, 1160}, {0, 70}, 600);
  label(e, "WinTitle", panel, "挑战成功", 72, {700, 120}, {0, 600});
  label(e, "MoneyLevelLabel", panel, "本关金币", 44, {400, 80}, {-200, 400});
  win->moneyLevelTxt = label(e, N::MoneyLevelTxt, panel, "0", 56, {300, 80}, {200, 400});

  constexpr float kBarWidth = 800;
  multiplierZones(e, panel, {0, 160}, kBarWidth);
  GameObject* bar = rect(e, N::MoneyBar, panel, {kBarWidth, 40}, {0, 230});
  auto* slider = bar->addComponent<engine::Slider>();
  slider->setRange(0, 1);
  slider->setValueWithoutNotify(0);
  slider->interactable = false;
  win->moneySlider = slider;
  icon(e, "MoneySumIcon", panel, "icon_coin", 80, {-150, 30});
  win->moneySumText = label(e, N::MoneySumTxt, panel, "0", 72, {400, 100}, {40, 30}, kGold);

  videoButton(e, N::RewardBtn, panel, {460, 150}, {0, -200}, "看视频领取", *win,
              [win] { win->RewardMoney(); });
  button(e, N::NextBtn, panel, {300, 120}, {0, -420}, "下一关", kButtonDark, *win,
         [win] { win->Next(); });
}

}  // namespace

namespace {

// What covers the game on each platform: the self-drawn interstitial of the desktop, the
// Android host's interstitial and videos, the WeChat video.
bool fullScreenAdCovers(engine::Engine& e) {
  if (e.find("NativeIntersititialAd")) return true;
  if (auto* host = dynamic_cast<android::SimulatedAndroidHost*>(android::host()))
    for (const android::HostAd& ad : host->visibleAds())
      if (ad.kind != android::HostAd::Kind::Banner && ad.kind != android::HostAd::Kind::Icon)
        return true;
  if (auto* sdk = wechat::simulatedSdk(); sdk && sdk->videoOverlay()) return true;
  return false;
}

}  // namespace

Panels buildPanels(engine::Engine& e, LevelScaffold& s) {
  Panels p;
  game::setFullScreenAdProbe(&fullScreenAdCovers);
  // The start screen's adverts, unless something else (a test) holds the hook already.
  if (!game::UIManager::onStartScreen) game::installStartScreenAds();
  GameObject& canvas = *s.canvas;
  e.system<AdvertsInFront>();
  p.skinManager = dressFigure(e, *s.character);
  canvas.addComponent<MoneyBoardNumbers>();

  buildStartScreen(e, canvas, p);
  buildSettings(e, canvas, p);
  buildShop(e, canvas, p, p.skinManager);
  buildGameOver(e, *s.gameOverPanel, p);
  buildWin(e, *s.winPanel, s, p);

  // The result messages of the game-over and win panels sit under the canvas itself: the
  // success message must outlive the game-over panel, whose revive it resumes. They show below
  // the win panel's buttons and above the steering, leaving the multiplied sum in view.
  constexpr Vec2 kResultMsgPos{0, -570};
  GameObject* success = message(e, N::VideoSuccessMsg, canvas, "视频观看完成", true, kResultMsgPos);
  GameObject* fail = message(e, N::VideoFailMsg, canvas, "视频播放失败", true, kResultMsgPos);
  p.gameOverPanel->videoSuccessMsg = success;
  p.gameOverPanel->videoFailMsg = fail;
  p.winPanel->videoSuccessMsg = success;
  p.winPanel->videoFailMsg = fail;
  return p;
}

}  // namespace content
