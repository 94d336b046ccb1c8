/*
 * Logs input and application events with a time stamp, so that a run can be followed from its log
 * alone. Once the scene is loaded, DemoReporter polls the keyboard and the first touch each frame,
 * while the button logs through its own click listener. Both build their lines on the same time
 * prefix.
 */
#include "content/demo_scene.h"

#include <cstdio>

#include "platform/engine/log.h"
#include "platform/engine/ui.h"

namespace content {
namespace {

// Unscaled time keeps the stamps moving even if game time is slowed or stopped. At 1.5 s the
// prefix is "demo: t=1.50 ", with the trailing space that separates it from the message.
std::string at(const engine::Engine& e) {
  char b[48];
  std::snprintf(b, sizeof b, "demo: t=%.2f ", e.time().unscaledTime);
  return b;
}

class DemoReporter : public engine::Component {
 public:
  void start() override { engine::log::info(at(engine()) + "started"); }
  // The key is tested before the early return, so it is reported without a touch too. Only touch 0
  // is read; further fingers are ignored.
  void update() override {
    engine::Input& in = engine().input();
    if (in.getKeyDown(engine::Key::K)) engine::log::info(at(engine()) + "key K down");
    if (in.touchCount() == 0) return;
    const engine::Touch& t = in.getTouch(0);
    char b[96];
    switch (t.phase) {
      case engine::TouchPhase::Began:
        std::snprintf(b, sizeof b, "touch began at (%.0f, %.0f)", t.position.x, t.position.y);
        break;
      case engine::TouchPhase::Moved:
        // Sums signed horizontal movement: moves of 12.5 and -4 report 12.5 and then 8.5 in all.
        dragged_ += t.deltaPosition.x;
        std::snprintf(b, sizeof b, "drag moved by %.1f px (%.1f in all)", t.deltaPosition.x,
                      dragged_);
        break;
      case engine::TouchPhase::Ended:
        std::snprintf(b, sizeof b, "touch ended at (%.0f, %.0f)", t.position.x, t.position.y);
        dragged_ = 0;
        break;
      default:
        // Leaves before the log call, because `b` has not been filled for other phases.
        return;
    }
    engine::log::info(at(engine()) + b);
  }
  void onApplicationPause(bool paused) override {
    engine::log::info(at(engine()) + (paused ? "application paused" : "application resumed"));
  }

 private:
  float dragged_ = 0;
};

}  // namespace

void registerDemoScene(engine::Engine& e) {
  e.registerScene("Demo", [](engine::Engine& en) {
    en.createObject("DemoReporter")->addComponent<DemoReporter>();
    // One button, so a scripted click (or a tap on it) shows up as well.
    engine::GameObject* canvas = en.createObject("Canvas");
    canvas->addComponent<engine::Canvas>();
    engine::GameObject* button = en.createObject(kDemoButton, &canvas->transform());
    button->addComponent<engine::RectTransform>(400.0f, 160.0f)->setAnchoredPosition({0, 700});
    button->addComponent<engine::Image>();
    button->addComponent<engine::Button>()->onClick.addListener(
        [&en] { engine::log::info(at(en) + "button " + std::string(kDemoButton) + " clicked"); });
  });
}

}  // namespace content
