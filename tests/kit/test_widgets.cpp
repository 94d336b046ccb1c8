// Promotion widgets: the placement rule, the switches and refusals of the more-games and
// privacy widgets, their clicks, the toast, and the cross-promotion icon's wobble and clicks.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kit/ads/QoAdManager.h"
#include "kit/ads/QoAdParame.h"
#include "kit/core/QoTimer.h"
#include "kit/core/QoUtils.h"
#include "kit/core/QoViewKit.h"
#include "kit/tools/QoPromotion.h"
#include "kit/tools/QoWidgets.h"
#include "platform/engine/engine.h"
#include "platform/engine/event_system.h"
#include "platform/engine/log.h"
#include "platform/engine/process_state.h"
#include "platform/engine/ui.h"
#include "platform/settings/settings.h"
#include "support/kit_fixture.h"

using qo::QoAdParame;
using qo::QoTimer;
using qo::QoUtils;
using P = engine::Platform;

namespace {

// Checks the promotion widgets, the toast and the cross-promotion icon on a desktop engine with a
// real canvas. The fixture's start() builds the engine, a panel, the kit facade and the templates,
// and a test calls it again when it needs another screen size or a fresh kit. Tests go through the
// static calls of QoUtils, then look at the objects in the scene, the captured log and this list.
// The list is global because the tool that writes to it is created by a factory, out of the test's
// reach. Time passes only through frames the test steps.
std::vector<std::string> g_toolCalls;

struct RecordingTool : testing_support::NullTool {
  // Reports the server as initialised straight away, so the kit's start-up finishes without a
  // login or a network.
  void init(const pt::Json&) override { QoUtils::instance->emitServerInit(); }
  void jumpMoreGame() override { g_toolCalls.push_back("jumpMoreGame"); }
  void jumpPravicy() override { g_toolCalls.push_back("jumpPravicy"); }
};

class Widgets : public ::testing::Test {
 protected:
  engine::QuietConsole quiet_;  // first: lives through SetUp and TearDown

  void SetUp() override {
    g_toolCalls.clear();
    engine::resetProcessState();
    // The factories are in place before start(), because the facade takes its tool and manager
    // from them. start() resets the process state once more, so that reset must leave the
    // factories alone.
    qo::QoAdManager::registerWithKit();
    QoUtils::setToolFactory([](qo::QoToolKind) { return std::make_shared<RecordingTool>(); });
    start(1080, 1920);
  }
  void TearDown() override {
    // The engine is destroyed while the factories are still set, so its objects do not outlive
    // what they were built with.
    eng.reset();
    engine::resetProcessState();
    QoUtils::setAdManagerFactory(nullptr);
    QoUtils::setToolFactory(nullptr);
    // Some tests install a reporter that refers to a local vector. That vector is gone when the
    // test body ends, so the reporter must not survive into the next test.
    qo::setCustomEventReporter(nullptr);
    engine::resetProcessState();
  }

  // A started desktop kit on a w x h screen with a canvas, a full-screen panel and the widget
  // templates; both widgets are switched on.
  void start(int w, int h) {
    // The old engine is destroyed before the new one is made. The pointers to canvas, panel,
    // facade and widgets die with it and are all assigned again below, so a copy taken before
    // start() must not be used after it.
    eng.reset();
    engine::resetProcessState();
    eng = testing_support::makeKitEngine(engine::EngineOptions{P::Editor, w, h});
    qo::registerPromotionResources(eng->resources());
    canvas = eng->createObject("Canvas");
    canvas->addComponent<engine::Canvas>();
    // The panel keeps this size whatever the screen is, so the placement numbers in the tests are
    // worked out from half sizes of 540 and 960.
    panel = qo::makeRect(*eng, "SetPanel", &canvas->transform(), 1080, 1920);
    facade = &testing_support::addFacade(*eng);
    qo::usePromotionTemplates(*facade);
    widgets = &qo::QoPromotionWidgets::on(*facade);
    // Drops timers left from the kit's start-up, so that those a test sees come from its own
    // calls.
    QoTimer::ClearTimers();
    // One switch is a JSON boolean and the other the text "true"; the widgets have to accept both
    // forms.
    useConfig(R"({"is_more_game": true, "is_privacy": "true"})");
  }
  void useConfig(const std::string& json) { QoUtils::configJsonData = pt::Json::parse(json); }
  int count(const std::string& name) {
    return static_cast<int>(
        eng->findAll([&](engine::GameObject& o) { return o.name() == name; }).size());
  }
  // The object needs a RectTransform that yields a canvas rectangle; neither is checked before it
  // is dereferenced.
  engine::Rect canvasRectOf(engine::GameObject& o) {
    return *o.getComponent<engine::RectTransform>()->canvasRect();
  }
  void frames(int n) {
    // A quarter of a second is exact in binary floating point, so sums of frames hit limits such
    // as 3 s or 5 s exactly and the tests can name the very frame in which something happens.
    for (int i = 0; i < n; ++i) eng->frame(0.25f);
  }

  std::unique_ptr<engine::Engine> eng;
  engine::GameObject* canvas = nullptr;
  engine::GameObject* panel = nullptr;
  QoUtils* facade = nullptr;
  qo::QoPromotionWidgets* widgets = nullptr;  // the facade's
};

}  // namespace

// ---------------------------------------------------------------- placement

TEST_F(Widgets, PlacementTable) {
  // For the four distances -1 means not set, while 0 is a real distance that makes the edges
  // touch. x and y are the expected local position, measured from centre to centre with y pointing
  // up.
  struct Case {
    float left, top, right, bottom, scale;
    float x, y;
  };
  // Worked for the first row: the 200 x 100 view at scale 0.6 covers 120 x 60. Its x is -540 + 0 +
  // 60 = -480 and its y is 960 - 150 - 30 = 780. The distances themselves are not scaled. In the
  // fifth row the scaled size is 100 x 50, so x = 540 - 40 - 50 = 450 and y = -960 + 20 + 25 =
  // -915.
  const Case cases[] = {
      {0, 150, -1, -1, 0.6f, -480, 780},  // left edge on the parent's, top edge 150 below
      {-1, 250, 0, -1, 0.6f, 480, 680},   // right edge on the parent's right edge
      {-1, -1, -1, -1, 0.8f, 0, 0},       // nothing set: centred
      {-1, -1, -1, 0, 1, 0, -910},        // bottom edge on the parent's bottom edge
      {-1, -1, 40, 20, 0.5f, 450, -915},  // right and bottom
      {10, 100, 10, 100, 1, -430, 810},   // top wins over bottom, left over right
  };
  for (const Case& c : cases) {
    // Made without a parent, so the parent check below proves that the placement attaches the view
    // itself.
    engine::GameObject* view = qo::makeRect(*eng, "View", nullptr, 200, 100);
    QoAdParame p(panel, c.left, c.top, c.right, c.bottom, c.scale);
    qo::setNodeTransform(*view, p);
    const std::string label = p.toString();
    EXPECT_EQ(view->transform().parent(), &panel->transform()) << label;
    EXPECT_FLOAT_EQ(view->transform().localPosition().x, c.x) << label;
    EXPECT_FLOAT_EQ(view->transform().localPosition().y, c.y) << label;
    EXPECT_EQ(view->transform().localScale(), (engine::Vec3{c.scale, c.scale, c.scale})) << label;
    eng->destroy(view);
  }
}

TEST_F(Widgets, PlacedEdgesTouchTheParentsEdges) {
  engine::GameObject* view = qo::makeRect(*eng, "View", nullptr, 200, 100);
  QoAdParame p(panel, -1, 250, 0, -1, 0.6f);
  qo::setNodeTransform(*view, p);
  // Measures the second row of the placement table through canvas rectangles instead of local
  // positions. The right edge is 480 + 60 = 540, the panel's own; the top edge is 680 + 30 = 710,
  // which is 250 below 960.
  const engine::Rect r = canvasRectOf(*view);
  const engine::Rect outer = canvasRectOf(*panel);
  EXPECT_NEAR(r.max().x, outer.max().x, 1e-3);
  EXPECT_NEAR(outer.max().y - r.max().y, 250, 1e-3);
  EXPECT_NEAR(r.width, 120, 1e-3);
}

TEST_F(Widgets, RecordWithoutAParentIsPlacedUnderTheCanvasAndKeepsIt) {
  engine::GameObject* view = qo::makeRect(*eng, "View", nullptr, 200, 100);
  // With no parent given, the placement falls back to the canvas and writes it into the record, so
  // using the same record again finds a parent already set. Both distances are 0 at full scale: x
  // = -540 + 100 = -440, y = 960 - 50 = 910.
  QoAdParame p(nullptr, 0, 0, -1, -1, 1);
  qo::setNodeTransform(*view, p);
  EXPECT_EQ(p.parent.get(), canvas) << "the caller's record is changed";
  EXPECT_EQ(view->transform().parent(), &canvas->transform());
  EXPECT_FLOAT_EQ(view->transform().localPosition().x, -440);
  EXPECT_FLOAT_EQ(view->transform().localPosition().y, 910);
}

// ---------------------------------------------------------------- more games and privacy

TEST_F(Widgets, ShowingAWidgetPlacesItUnderTheCallersPanel) {
  engine::LogCapture logs;
  QoAdParame p(panel, 0, 150, -1, -1, 0.6f);
  QoUtils::showMoreGamesWidget(&p);
  EXPECT_TRUE(
      logs.contains("showMoreGamesWidget #adParame=adParame: #location=0  "
                    "#parent=SetPanel #left=0 #top=150 #right=-1 #bottom=-1 #scale=0.6"));
  engine::GameObject* widget = widgets->_moreGamesWidget.get();
  ASSERT_NE(widget, nullptr);
  EXPECT_EQ(widget->transform().parent(), &panel->transform());
  // The same numbers as the first row of the placement table, so the widget made from the template
  // must measure 200 x 100 before scaling.
  EXPECT_FLOAT_EQ(widget->transform().localPosition().x, -480);
  EXPECT_FLOAT_EQ(widget->transform().localPosition().y, 780);

  QoAdParame q(panel, -1, 250, 0, -1, 0.6f);
  QoUtils::showPrivacyWidget(&q);
  EXPECT_TRUE(logs.contains("ShowPrivacyWidget #adParame=adParame:"));
  ASSERT_TRUE(widgets->_privacyWidget);
  EXPECT_FLOAT_EQ(widgets->_privacyWidget->transform().localPosition().x, 480);
}

TEST_F(Widgets, ShowingTwiceLeavesOneWidgetAndHidingRemovesIt) {
  QoAdParame p(panel, 0, 150, -1, -1, 0.6f);
  QoUtils::showMoreGamesWidget(&p);
  QoUtils::showMoreGamesWidget(&p);
  QoUtils::showPrivacyWidget(&p);
  QoUtils::showPrivacyWidget(&p);
  // A frame passes before the count so that the removal of a replaced widget can take effect.
  eng->frame(0.01f);
  EXPECT_EQ(count("MoreGameWidget"), 1);
  EXPECT_EQ(count("PrivacyWidget"), 1);

  engine::LogCapture logs;
  QoUtils::hideMoreGamesWidget();
  QoUtils::hidePrivacyWidget();
  // The second hide finds no widget left and must simply do nothing.
  QoUtils::hidePrivacyWidget();
  eng->frame(0.01f);
  EXPECT_TRUE(logs.contains("warn:隐藏更多游戏挂件！"));
  EXPECT_EQ(count("MoreGameWidget"), 0);
  EXPECT_EQ(count("PrivacyWidget"), 0);
}

TEST_F(Widgets, RefusalsAreLogLinesAndNoWidget) {
  struct Case {
    const char* name;
    std::string config;
    bool initialised;
    bool withRecord;
    bool withTemplates;
    std::vector<std::string> lines;
    // Rows that leave these out expect no widget at all, which holds for the last three.
    int moreGames = 0, privacy = 0;  // widgets shown
  };
  const Case cases[] = {
      {"privacy switch absent",
       R"({"is_more_game": true})",
       true,
       true,
       true,
       {"warn:用户协议挂件组件不显示！"},
       1,
       0},
      {"more-games switch off",
       R"({"is_more_game": false, "is_privacy": true})",
       true,
       true,
       true,
       {"warn:更多游戏挂件组件不显示！"},
       0,
       1},
      {"kit not initialised",
       R"({"is_more_game": true, "is_privacy": true})",
       false,
       true,
       true,
       {"组件未初始化成功！"}},
      {"no record",
       R"({"is_more_game": true, "is_privacy": true})",
       true,
       false,
       true,
       {"showMoreGamesWidget #adParame=null", "ShowPrivacyWidget #adParame=null",
        "erro , 传入节点的参数异常"}},
      {"templates missing",
       R"({"is_more_game": true, "is_privacy": true})",
       true,
       true,
       false,
       {"erro , 更多游戏挂件预制体不存在！", "erro , 隐私协议挂件预制体不存在！"}},
  };
  for (const Case& c : cases) {
    // Each row gets a fresh kit, because a row may leave widgets on the panel or spoil the
    // template names. The config and the flag follow after it, since start() loads a config of its
    // own.
    start(1080, 1920);
    useConfig(c.config);
    QoUtils::commonIsInit = c.initialised;
    if (!c.withTemplates) {
      // Two ways for a template to be missing: an empty name, and a name that nothing was
      // registered under. Each must end in its own error line.
      widgets->moreGamesWidgetTemplate.clear();
      widgets->privacyWidgetTemplate = "QoWidgets/NotRegistered";
    }
    QoAdParame p(panel, 0, 150, -1, -1, 0.6f);
    engine::LogCapture logs;
    // A null record is a valid call here: it is logged as null and then refused.
    QoUtils::showMoreGamesWidget(c.withRecord ? &p : nullptr);
    QoUtils::showPrivacyWidget(c.withRecord ? &p : nullptr);
    eng->frame(0.01f);
    for (const std::string& line : c.lines)
      EXPECT_TRUE(logs.contains(line)) << c.name << ": " << line;
    EXPECT_EQ(count("MoreGameWidget"), c.moreGames) << c.name;
    EXPECT_EQ(count("PrivacyWidget"), c.privacy) << c.name;
  }
}

TEST_F(Widgets, WidgetButtonsOpenThePlatformPages) {
  QoAdParame p(panel, 0, 150, -1, -1, 0.6f);
  QoUtils::showMoreGamesWidget(&p);
  QoUtils::showPrivacyWidget(&p);
  // The button is looked up by the name of the widget object, so the widget must be clickable
  // itself.
  ASSERT_TRUE(engine::clickButton(*eng, "MoreGameWidget"));
  ASSERT_TRUE(engine::clickButton(*eng, "PrivacyWidget"));
  EXPECT_EQ(g_toolCalls, (std::vector<std::string>{"jumpMoreGame", "jumpPravicy"}));
}

// ---------------------------------------------------------------- toast

TEST_F(Widgets, ToastIsSizedFromTheScreenAndGoneAfterThreeSeconds) {
  struct Case {
    int w, h;
    float panelWidth;
  };
  // The landscape screen gives a panel of 70 percent of the width, 1920 x 0.7 = 1344; the portrait
  // screen gives the full 1080.
  for (const Case& c : {Case{1920, 1080, 1344}, Case{1080, 1920, 1080}}) {
    start(c.w, c.h);
    QoUtils::showMsg("体力不足");
    engine::GameObject* toast = eng->find("QoMsg");
    ASSERT_NE(toast, nullptr);
    EXPECT_EQ(toast->transform().parent(), &canvas->transform());
    EXPECT_EQ(toast->transform().localPosition(), (engine::Vec3{0, 0, 0}));
    auto* rect = toast->getComponent<engine::RectTransform>();
    EXPECT_FLOAT_EQ(rect->width(), c.panelWidth) << c.w << "x" << c.h;
    EXPECT_FLOAT_EQ(rect->height(), 80);
    EXPECT_EQ(toast->getComponent<engine::Image>()->color, engine::Color(0, 0, 0, 122));

    auto* text = toast->getComponentInChildren<engine::Text>();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text, "体力不足");
    EXPECT_EQ(text->fontPath(), "Fonts/SIMHEI");
    EXPECT_EQ(text->fontSize, 45);
    EXPECT_EQ(text->color, engine::Color::white());
    EXPECT_EQ(text->horizontalAlign, engine::HorizontalAlign::Center);
    EXPECT_EQ(text->verticalAlign, engine::VerticalAlign::Middle);
    // The text is as wide as the screen, so in landscape it reaches beyond its own panel: 1920
    // against 1344.
    EXPECT_FLOAT_EQ(text->gameObject().getComponent<engine::RectTransform>()->width(),
                    static_cast<float>(c.w));
    EXPECT_FLOAT_EQ(text->gameObject().getComponent<engine::RectTransform>()->height(), 60);

    frames(11);  // 2.75 s
    EXPECT_NE(eng->find("QoMsg"), nullptr);
    // The twelfth frame brings the sum to exactly 3 s, and the toast must be gone within that same
    // frame.
    frames(1);
    EXPECT_EQ(eng->find("QoMsg"), nullptr);
  }
}

TEST_F(Widgets, ToastsCalledTogetherLieOnTopOfEachOther) {
  QoUtils::showMsg("a");
  QoUtils::showMsg("b");
  // The second message neither replaces nor delays the first, so two objects exist and both expire
  // on the twelfth frame.
  EXPECT_EQ(count("QoMsg"), 2);
  frames(12);
  EXPECT_EQ(count("QoMsg"), 0);
}

TEST_F(Widgets, AfterTheEngineIsGoneWidgetsAndToastsAreErrorLinesNotExceptions) {
  QoAdParame p(panel, 0, 150, -1, -1, 0.6f);
  QoUtils::showMoreGamesWidget(&p);
  ASSERT_TRUE(widgets->_moreGamesWidget);
  // From here on facade, widgets, canvas and panel point to destroyed objects, so only the static
  // calls and the record may be used.
  eng.reset();
  // A null parent would normally mean the canvas, but without an engine there is none to fall back
  // on.
  p.parent = nullptr;
  engine::LogCapture logs;
  EXPECT_NO_THROW(QoUtils::showMoreGamesWidget(&p));
  EXPECT_NO_THROW(QoUtils::showPrivacyWidget(&p));
  EXPECT_NO_THROW(QoUtils::hideMoreGamesWidget());
  EXPECT_NO_THROW(QoUtils::hidePrivacyWidget());
  EXPECT_NO_THROW(QoUtils::showMsg("体力不足"));
  // Two lines, one for each show call: hiding without an engine stays free of this message, and
  // the toast has a line of its own.
  EXPECT_EQ(logs.count("[QoCommon]:没有运行中的引擎，无法显示挂件"), 2);
  EXPECT_EQ(logs.count("[QoCommon]:没有运行中的引擎，无法显示消息 #msg=体力不足"), 1);
}

TEST_F(Widgets, KitFontFileComesFromTheSetting) {
  {
    // The inner block ends the changed setting and its engine together. The second engine has its
    // own resources and therefore builds the font anew, this time from the default file.
    settings::Scoped scoped;
    settings::set("font_file", "fonts/custom-cjk.ttf");
    engine::Engine e;
    EXPECT_EQ(qo::kitFont(e.resources())->file, "fonts/custom-cjk.ttf");
  }
  engine::Engine e;
  auto font = qo::kitFont(e.resources());
  EXPECT_EQ(font->file, qo::kDefaultCjkFontFile);
  EXPECT_EQ(font->path, "Fonts/SIMHEI");
  EXPECT_EQ(e.resources().load<engine::Font>("Fonts/SIMHEI"), font) << "registered once";
}

// ---------------------------------------------------------------- cross-promotion icon

namespace {

qo::RecommentIcon* makeIcon(engine::Engine& e, engine::Transform* parent, const std::string& id,
                            const std::string& title) {
  qo::RecommentIcon* icon = nullptr;
  // The id and title are set inside build(), which holds back the icon's start-up until the
  // function is done. Otherwise the icon would start with empty fields: the title test reads the
  // shown text without stepping a frame.
  e.build([&] {
    engine::GameObject* o = e.instantiate(qo::kRecommentIconTemplate, parent);
    icon = o->getComponent<qo::RecommentIcon>();
    icon->gameId = id;
    icon->gameTitle = title;
  });
  return icon;
}

}  // namespace

TEST_F(Widgets, IconWobblesInBurstsOfSixSwingsThenRestsFiveSeconds) {
  qo::RecommentIcon* icon = makeIcon(*eng, &canvas->transform(), "wx1", "跑酷");
  std::vector<float> angles;
  // The angle moves by 2 in each frame and turns round once it has passed 3 on either side, so it
  // reaches 4 and one full swing takes 8 frames. It is below -3 in frames 2, 10, 18, 26, 34 and
  // 42.
  for (int i = 0; i < 11; ++i) {
    eng->frame(0.25f);
    angles.push_back(icon->angle());
  }
  EXPECT_EQ(angles, (std::vector<float>{-2, -4, -2, 0, 2, 4, 2, 0, -2, -4, -2}));
  EXPECT_EQ(icon->backGround->transform().localEulerAngles(), (engine::Vec3{0, 0, -2}));

  // The sixth time below -3 ends the burst (frame 42); the icon settles upright.
  for (int i = 11; i < 42; ++i) eng->frame(0.25f);
  EXPECT_EQ(icon->angle(), -4);
  EXPECT_FALSE(icon->rotating());
  EXPECT_EQ(icon->swings(), 6);
  // The burst is over, but the icon still needs two frames to get from -4 back to 0. These count
  // towards the rest: 2 + 17 frames of 0.25 s make 4.75 s.
  eng->frame(0.25f);
  EXPECT_EQ(icon->angle(), -2);
  eng->frame(0.25f);
  EXPECT_EQ(icon->angle(), 0);
  frames(17);  // 4.75 s of rest since the burst ended
  EXPECT_EQ(icon->angle(), 0);
  EXPECT_FALSE(icon->rotating());
  // The 5 s rest is over; the timer node (made at start-up) steps before the icon in a frame,
  // so the burst starts again in this very frame, tilting up.
  frames(1);
  EXPECT_TRUE(icon->rotating());
  EXPECT_EQ(icon->swings(), 0);
  EXPECT_EQ(icon->angle(), 2);
  eng->frame(0.25f);
  EXPECT_EQ(icon->angle(), 4);
}

TEST_F(Widgets, IconShowsItsTitleAndCloseHidesTheBodyUntilReEnabled) {
  qo::RecommentIcon* icon = makeIcon(*eng, &canvas->transform(), "wx1", "跑酷达人");
  EXPECT_EQ(icon->txtTitle->text, "跑酷达人");
  ASSERT_TRUE(engine::clickButton(*eng, "BtnClose"));
  EXPECT_FALSE(icon->backGround->activeSelf());
  // Closing hides only the body, while the icon object stays active. It has to be switched off and
  // on to be enabled again, which brings the body back.
  icon->gameObject().setActive(false);
  icon->gameObject().setActive(true);
  EXPECT_TRUE(icon->backGround->activeSelf());
}

TEST_F(Widgets, IconWithoutAGameIdLogsAndOpensNothing) {
  std::vector<std::string> reported;
  qo::setCustomEventReporter([&](const std::string& name) { reported.push_back(name); });
  makeIcon(*eng, &canvas->transform(), "", "");
  engine::LogCapture logs;
  ASSERT_TRUE(engine::clickButton(*eng, "BtnDownLoad"));
  EXPECT_TRUE(logs.contains("点击了互推"));
  // This must be an ASSERT, as the next line reads the last captured line and needs one to exist.
  // The error being last shows that the click stops there, before it is reported or a game opened.
  ASSERT_TRUE(logs.contains("未设置跳转小游戏的appID"));
  EXPECT_EQ(logs.lines().back().level, engine::LogLevel::Error);
  EXPECT_FALSE(logs.contains("跳转到小游戏"));
  EXPECT_TRUE(reported.empty());
}

TEST_F(Widgets, IconWithAGameIdReportsTheClickAndOpensTheGame) {
  std::vector<std::string> reported;
  qo::setCustomEventReporter([&](const std::string& name) { reported.push_back(name); });
  qo::RecommentIcon* icon = makeIcon(*eng, &canvas->transform(), "wx42", "");
  engine::LogCapture logs;
  ASSERT_TRUE(engine::clickButton(*eng, "BtnDownLoad"));
  EXPECT_EQ(reported, std::vector<std::string>{"点击了互推"});
  EXPECT_TRUE(logs.contains("跳转到小游戏 #gameId：wx42"));

  // The listener tells its buttons apart by the name of the object selected in the event system. A
  // bare object with the right name is therefore enough, and the listener is called directly.
  engine::GameObject* other = eng->createObject("BtnHideDownLoad");
  engine::EventSystem::of(*eng).setSelectedGameObject(other);
  icon->OnBtnClickListener();
  EXPECT_EQ(reported.size(), 2u) << "the hidden download button counts too";
}

TEST_F(Widgets, CustomEventWithoutAnAnalyticsModuleIsOnlyLogged) {
  engine::LogCapture logs;
  // No reporter is installed at this point: SetUp sets none and TearDown removes any that an
  // earlier test left.
  qo::reportCustomEvent("点击了互推");
  EXPECT_TRUE(logs.contains("未接入统计模块，不上报自定义事件 #name=点击了互推"));
}
