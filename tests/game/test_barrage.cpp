// Barrage messages: ShowBarrage cycles through the indices 0..6 and wraps, each message hides
// itself 1.0 s after it was shown (a second showing while up keeps the first hide time), and
// HideBarrage hides only the message shown last while it is still up.
#include "tests/game/track_scene.h"

using track_test::TrackTest;

namespace {
class Barrage : public TrackTest {};
}  // namespace

TEST_F(Barrage, EightShowsCycleThroughTheSevenMessagesAndWrapToTheFirst) {
  load();
  std::vector<int> order;
  for (int i = 0; i < 8; ++i) {
    for (engine::GameObject* m : t.messages) m->setActive(false);
    t.barrage->ShowBarrage();
    std::vector<int> shown = shownMessages();
    ASSERT_EQ(shown.size(), 1u);
    order.push_back(shown[0]);
    frame();
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 0}));
  EXPECT_EQ(t.barrage->barragecount, 1);
}

TEST_F(Barrage, AMessageHidesItselfOneSecondAfterItsFirstShowing) {
  load();
  t.barrage->ShowBarrage();
  frame(49);  // 0.98 s
  EXPECT_TRUE(t.messages[0]->activeSelf());
  frame(2);
  EXPECT_FALSE(t.messages[0]->activeSelf());

  // Shown again while up: no new showing, so no second hide is scheduled. A real showing
  // after it hid then lasts its full second.
  load();
  t.barrage->barragecount = 6;
  t.barrage->ShowBarrage();  // message 6 at 0 s
  frame(25);
  t.barrage->barragecount = 6;
  t.barrage->ShowBarrage();  // again at 0.5 s, still up
  EXPECT_EQ(t.barrage->barragecount, 0);
  frame(26);  // 1.02 s
  EXPECT_FALSE(t.messages[6]->activeSelf());
  frame(9);
  t.barrage->barragecount = 6;
  t.barrage->ShowBarrage();  // a new showing at 1.2 s
  frame(25);                 // 1.7 s: a hide scheduled by the second call would have run
  EXPECT_TRUE(t.messages[6]->activeSelf());
  frame(26);  // 2.22 s
  EXPECT_FALSE(t.messages[6]->activeSelf());
}

TEST_F(Barrage, HideBarrageHidesTheLastMessageOnlyWhileItIsStillUp) {
  load();
  t.barrage->HideBarrage();  // nothing shown yet
  EXPECT_TRUE(shownMessages().empty());

  t.barrage->ShowBarrage();
  frame(10);
  t.barrage->ShowBarrage();
  frame(10);
  t.barrage->ShowBarrage();  // message 2, 0.2 s after message 1 and 0.4 s after message 0
  EXPECT_EQ(shownMessages(), (std::vector<int>{0, 1, 2}));
  t.barrage->HideBarrage();
  EXPECT_EQ(shownMessages(), (std::vector<int>{0, 1}));

  // One second after it was shown a message has hidden itself; HideBarrage then touches none.
  load();
  t.barrage->ShowBarrage();
  t.barrage->ShowBarrage();
  frame(40);
  t.barrage->ShowBarrage();  // message 2 at 0.8 s; 0 and 1 hide at 1.0 s
  frame(51);
  EXPECT_TRUE(shownMessages().empty());
  t.messages[1]->setActive(true);  // an older message up again by other means
  t.barrage->HideBarrage();
  EXPECT_EQ(shownMessages(), (std::vector<int>{1}));
}

TEST_F(Barrage, AfterTheWrapHideBarrageHidesNothing) {
  load();
  for (int i = 0; i < 7; ++i) t.barrage->ShowBarrage();
  ASSERT_EQ(t.barrage->barragecount, 0);
  t.barrage->HideBarrage();
  EXPECT_EQ(shownMessages().size(), 7u);
}

TEST_F(Barrage, TheDesignersStartIndexIsWhereTheCycleBegins) {
  load([](engine::Engine&, track_test::TrackScene& s) { s.barrage->barragecount = 5; });
  t.barrage->ShowBarrage();
  t.barrage->ShowBarrage();
  t.barrage->ShowBarrage();
  EXPECT_EQ(shownMessages(), (std::vector<int>{0, 5, 6}));
  EXPECT_EQ(t.barrage->barragecount, 1);
}
