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
#include "game/ui/SetPanel.h"
#include "game/ui/ShopPanel.h"
#include "game/ui/StartPanel.h"
#include "game/ui/WinPanel.h"
#include "kit/ads/QoNativeViews.h"

namespace content {

namespace {

using engine::Color;
using engine::GameObject;
using engine::Vec2;
using engine::Vec3;
using N = PanelNames;

constexpr Color kPanelBack{0.08f, 0.1f, 0.16f, 0.88f};
constexpr Color kButton{0.95f, 0.6f, 0.15f, 1};
constexpr Color kButtonDark{0.3f, 0.34f, 0.45f, 1};
constexpr Color kMessage{0, 0, 0, 0.8f};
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
// an interstitial was open, never covers an advert or its close button.
class AdvertsInFront : public engine::EngineSystem {
 public:
  explicit AdvertsInFront(engine::Engine& e) : e_(e) {}
  void endOfFrame() override {
    if (!canvas_) canvas_ = e_.find("Canvas");
    if (!canvas_) return;
    const std::vector<engine::Transform*>& children = canvas_->transform().children();
    std::array<std::vector<engine::Transform*>, 3> byKind;
    for (engine::Transform* ch : children) {
      GameObject& o = ch->gameObject();
      if (o.getComponent<qo::NativeBannerAd>())
        byKind[0].push_back(ch);
      else if (o.getComponent<qo::NativeIconAd>())
        byKind[1].push_back(ch);
      else if (o.getComponent<qo::NativeIntersititialAd>())
        byKind[2].push_back(ch);
    }
    std::vector<engine::Transform*> wanted;
    for (const auto& kind : byKind) wanted.insert(wanted.end(), kind.begin(), kind.end());
    if (wanted.empty() ||
        std::equal(wanted.begin(), wanted.end(), children.end() - static_cast<long>(wanted.size())))
      return;  // already in place: nothing is moved (moving marks the canvas's caches stale)
    for (engine::Transform* t : wanted) t->setAsLastSibling();
  }

 private:
  engine::Engine& e_;
  engine::Ref<GameObject> canvas_;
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
  image(*o, face);
  auto* b = o->addComponent<engine::Button>();
  b->onClick.addListener(owner, onClick);
  if (!caption.empty()) label(e, name + "Label", *o, caption, 40, size);
  return o;
}

// A hidden one-line message in `parent`, by default in its middle.
GameObject* message(engine::Engine& e, const std::string& name, GameObject& parent,
                    const std::string& text, bool selfClosing, Vec2 pos = {0, 0}) {
  GameObject* o = rect(e, name, parent, {760, 140}, pos);
  image(*o, kMessage);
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
  label(e, "StartHint", *start, "左右滑动开始游戏", 56, {900, 100}, {0, 250});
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
  image(*set, kButtonDark);
  set->addComponent<engine::Button>();
  label(e, "SetBtnLabel", *set, "设置", 40, {160, 120});
  p.setBtn = set->addComponent<game::SetBtn>();
}

void buildSettings(engine::Engine& e, GameObject& canvas, Panels& p) {
  GameObject* panel = fullScreen(e, N::SetPanel, canvas, kPanelBack);
  p.setPanel = panel->addComponent<game::SetPanel>();
  game::SetPanel* sp = p.setPanel;
  label(e, "SetTitle", *panel, "设置", 64, {600, 100}, {0, 500});
  GameObject* sound = button(e, N::SoundBtn, *panel, {360, 140}, {0, 250}, "音效", kButton, *sp,
                             [sp] { sp->SoundBtnClick(); });
  GameObject* music = button(e, N::MusicBtn, *panel, {360, 140}, {0, 50}, "音乐", kButton, *sp,
                             [sp] { sp->MusicBtnClick(); });
  // The marks are drawn over the toggles and are hidden as saved; the panel shows them.
  // Each mark: a red veil over its toggle that says the setting is off.
  auto banned = [&](const char* name, GameObject& toggle) {
    GameObject* mark = rect(e, name, toggle, {360, 140}, {0, 0});
    image(*mark, {0.8f, 0.1f, 0.1f, 0.6f}, false);
    label(e, std::string(name) + "Text", *mark, "已关闭", 30, {360, 40}, {0, -48});
    mark->setActive(false);
    return mark;
  };
  GameObject* soundBanned = banned(N::SoundBanned, *sound);
  GameObject* musicBanned = banned(N::MusicBanned, *music);
  sp->soundBanned = soundBanned;
  sp->musicBanned = musicBanned;
  auto* back = panel->addComponent<game::BackBtn>();
  button(e, N::BackBtn, *panel, {360, 140}, {0, -150}, "回到第一关", kButtonDark, *back,
         [back] { back->BackMainScene(); });
  button(e, N::SetCloseBtn, *panel, {200, 120}, {0, -400}, "关闭", kButtonDark, *sp,
         [sp] { sp->Close(); });
  p.setBtn->SetPanel = panel;
  panel->setActive(false);
}

void buildShop(engine::Engine& e, GameObject& canvas, Panels& p, game::SkinManager* skins) {
  GameObject* panel = fullScreen(e, N::ShopPanel, canvas, kPanelBack);
  auto* shop = panel->addComponent<game::ShopPanel>();
  p.shopPanel = shop;
  shop->skinMgr = skins;
  label(e, "ShopTitle", *panel, "皮肤商店", 64, {600, 100}, {0, 820});
  // The coin balance, which the shop panel hides on the level's counter.
  label(e, "ShopCoinLabel", *panel, "金币", 36, {220, 50}, {-420, 855});
  engine::Text* coins =
      label(e, "ShopCoinTxt", *panel, std::to_string(game::GlobalValuesManager::coin), 48,
            {220, 70}, {-420, 795}, {1, 0.85f, 0.3f, 1});
  coins->gameObject().addComponent<game::MoneyTxt>()->txt = coins;

  auto materials = skinMaterials(e);
  // The large previews, one per skin, all hidden; the shop shows one.
  for (int id = 0; id < kSkinCount; ++id) {
    GameObject* show = rect(e, N::SkinShow + std::to_string(id), *panel, {420, 520}, {0, 440});
    image(*show, materials[id]->color, false)->sprite = materials[id]->pattern;
    label(e, "SkinShowName" + std::to_string(id), *show, "皮肤 " + std::to_string(id), 44,
          {420, 80}, {0, -220}, Color::black());
    show->setActive(false);
    shop->skinShowList.emplace_back(show);
  }

  // The shared buy and video buttons with their labels, hidden until a locked cell is clicked.
  GameObject* buy = button(e, N::BuyBtn, *panel, {300, 120}, {-180, 80}, "", kButton, *shop,
                           [shop] { shop->Buy(); });
  engine::Text* buyTxt = label(e, N::BuyTxt, *buy, "0", 44, {300, 120});
  GameObject* video = button(e, N::VideoBtn, *panel, {300, 120}, {180, 80}, "", kButton, *shop,
                             [shop] { shop->WatchViedoToUnlock(); });
  engine::Text* videoTxt = label(e, N::VideoTxt, *video, "0/0", 44, {300, 120});
  buy->setActive(false);
  video->setActive(false);
  shop->buyBtn = buy;
  shop->videoBtn = video;

  // The grid: two rows of three cells, each with its chosen frame and (skins 1..5) a lock.
  for (int id = 0; id < kSkinCount; ++id) {
    Vec2 pos{-300.0f + 300.0f * static_cast<float>(id % 3), -200.0f - 300.0f * (id / 3)};
    GameObject* cell = rect(e, N::SkinCell + std::to_string(id), *panel, {240, 240}, pos);
    image(*cell, materials[id]->color)->sprite = materials[id]->pattern;
    auto* grid = cell->addComponent<game::SkinGrid>();
    cell->addComponent<engine::Button>()->onClick.addListener(*grid, [grid] { grid->ChoseSkin(); });
    GameObject* frame = rect(e, N::SkinFrame + std::to_string(id), *cell, {260, 260}, {0, 0});
    image(*frame, {1, 0.85f, 0.1f, 0.45f}, false);
    frame->setActive(false);
    grid->choseSkinFrame = frame;
    shop->skinChoseFrames.emplace_back(frame);
    if (id > 0) {
      GameObject* lock = rect(e, N::SkinLock + std::to_string(id), *cell, {240, 240}, {0, 0});
      image(*lock, {0.1f, 0.1f, 0.1f, 0.7f}, false);
      label(e, "SkinLockText" + std::to_string(id), *lock, "未解锁", 40, {240, 80});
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

  button(e, N::ShopCloseBtn, *panel, {200, 120}, {400, 820}, "关闭", kButtonDark, *shop,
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
  label(e, "GameOverTitle", panel, "挑战失败", 72, {700, 120}, {0, 600});
  GameObject* clock = rect(e, N::ClockImg, panel, {300, 300}, {0, 250});
  auto* face = image(*clock, {0.95f, 0.6f, 0.15f, 1}, false);
  face->sprite = "ClockCircle";  // a round face: the sweep reads as a clock
  face->type = engine::ImageType::Filled;
  face->fillMethod = engine::FillMethod::Radial360;
  over->clockMaskImg = face;
  over->timertxt = label(e, N::ClockTxt, *clock, "5", 120, {300, 300});
  button(e, N::ReviveBtn, panel, {420, 140}, {0, -150}, "看视频复活", kButton, *over,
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
  win->moneySumText = label(e, N::MoneySumTxt, panel, "0", 72, {400, 100}, {0, 30});

  button(e, N::RewardBtn, panel, {420, 140}, {0, -200}, "看视频领取", kButton, *win,
         [win] { win->RewardMoney(); });
  button(e, N::NextBtn, panel, {300, 120}, {0, -420}, "下一关", kButtonDark, *win,
         [win] { win->Next(); });
}

}  // namespace

Panels buildPanels(engine::Engine& e, LevelScaffold& s) {
  Panels p;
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
