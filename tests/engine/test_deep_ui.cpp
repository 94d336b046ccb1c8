// A user interface as deep as its elements are many: every element of a chain of 50,000 nested
// rectangles asks for its canvas, is hit by a touch that covers them all and is listed in the
// drawing order, as the interface pass and the event system do each frame. An answer that
// climbed the chain made each round take minutes at this depth. The answers follow the
// hierarchy and the canvases as they change between rounds.
#include <gtest/gtest.h>

#include <vector>

#include "platform/engine/engine.h"
#include "platform/engine/event_system.h"
#include "platform/engine/log.h"
#include "platform/engine/ui.h"

using namespace engine;

namespace {

constexpr int kUiDepth = 50000;
constexpr int kInner = kUiDepth / 2;  // the link that holds the inner canvas

struct DeepUi {
  explicit DeepUi(Engine& e) {
    e.build([&] {
      GameObject* top = e.createObject("Outer");
      outer = top->addComponent<Canvas>();
      Transform* parent = &top->transform();
      for (int i = 0; i < kUiDepth; ++i) {
        GameObject* o = e.createObject("Link", parent);
        o->addComponent<RectTransform>(200, 200);
        o->addComponent<Image>();
        if (i == kInner) inner = o->addComponent<Canvas>();
        links.push_back(o->getComponent<RectTransform>());
        parent = &o->transform();
      }
    });
  }
  // How many links answer each canvas (null: none).
  int answering(const Canvas* c) const {
    int n = 0;
    for (const RectTransform* rt : links) n += rt->canvas() == c;
    return n;
  }
  Canvas* outer = nullptr;
  Canvas* inner = nullptr;
  std::vector<RectTransform*> links;
};

}  // namespace

TEST(DeepUiCost, EveryElementOfAFiftyThousandDeepChainFindsItsCanvasInTime) {
  QuietConsole quiet;
  Engine e;
  DeepUi ui(e);
  auto& es = EventSystem::of(e);
  const Vec2 centre{540, 960};  // every link covers it

  // The links above the inner canvas answer the outer one, the rest the inner one; the inner
  // canvas is nested, so the outer one draws the whole chain.
  EXPECT_EQ(ui.answering(ui.outer), kInner);
  EXPECT_EQ(ui.answering(ui.inner), kUiDepth - kInner);
  EXPECT_EQ(uiDrawOrder(e).size(), static_cast<size_t>(kUiDepth + 1));
  std::vector<GameObject*> hits = es.raycastAll(centre);
  ASSERT_EQ(hits.size(), static_cast<size_t>(kUiDepth));
  EXPECT_EQ(hits.front(), &ui.links.back()->gameObject()) << "the deepest is in front";
  ASSERT_TRUE(ui.links.back()->screenRect());
  EXPECT_EQ(*ui.links.back()->screenRect(), (Rect{440, 860, 200, 200}));

  // The inner canvas destroyed: before the frame ends, its links answer the outer one.
  e.destroy(ui.inner);
  EXPECT_EQ(ui.answering(ui.outer), kUiDepth);
  e.frame(0.02f);
  EXPECT_EQ(ui.answering(ui.outer), kUiDepth);

  // The lower half taken out of the canvas: it answers none, is not drawn and is not hit.
  Transform& lower = ui.links[kInner]->transform();
  lower.setParent(nullptr, false);
  EXPECT_EQ(ui.answering(nullptr), kUiDepth - kInner);
  EXPECT_EQ(uiDrawOrder(e).size(), static_cast<size_t>(kInner + 1));
  EXPECT_EQ(es.raycastAll(centre).size(), static_cast<size_t>(kInner));

  // A canvas of its own on the lower half's top: it is a second root, drawn after the first.
  Canvas* own = lower.gameObject().addComponent<Canvas>();
  EXPECT_EQ(ui.answering(own), kUiDepth - kInner);
  std::vector<GameObject*> drawn = uiDrawOrder(e);
  ASSERT_EQ(drawn.size(), static_cast<size_t>(kUiDepth + 1));
  EXPECT_EQ(drawn[kInner + 1], &lower.gameObject());
  EXPECT_EQ(es.raycastAll(centre).size(), static_cast<size_t>(kUiDepth));

  // Back under the outer canvas's chain: nested again, the lower half still answers its own.
  lower.setParent(&ui.links[kInner - 1]->transform(), false);
  EXPECT_EQ(ui.answering(own), kUiDepth - kInner);
  EXPECT_EQ(ui.answering(ui.outer), kInner);
  EXPECT_EQ(uiDrawOrder(e).size(), static_cast<size_t>(kUiDepth + 1));
}
