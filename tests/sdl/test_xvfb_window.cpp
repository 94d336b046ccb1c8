// A real window on a private X server (Xvfb, started and stopped by the test): it opens, shows
// the scene, maps the mouse onto the game's screen and saves what it shows.
#include <gtest/gtest.h>

#define SDL_MAIN_HANDLED
#include <SDL.h>
#include <SDL_image.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/engine/engine.h"
#include "platform/engine/ui.h"
#include "platform/sdl/window.h"

// posix_spawnp takes the child's environment as an argument, so Xvfb is handed this process's own.
extern char** environ;

using namespace engine;

namespace {

// An X server on a free display number, for the lifetime of the object.
class PrivateXServer {
 public:
  // Failure leaves a readable state instead of throwing: without a pipe or a spawned process pid_
  // stays -1, and a server that reports nothing leaves display_ empty. The test skips on the first
  // and fails on the second.
  PrivateXServer() {
    int fds[2];
    if (pipe(fds) != 0) return;
    std::string fd = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb",         "-displayfd", fd.c_str(), "-screen", "0",
                          "1080x1920x24", "-nolisten",  "tcp",      nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child drops its copy of the read end but inherits the write end under the same number,
    // which keeps the number passed after -displayfd valid.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end closed, a server that exits early gives end of file here;
    // otherwise poll would sit out its full timeout.
    close(fds[1]);
    if (rc != 0) {
      pid_ = -1;
      close(fds[0]);
      return;
    }
    // The server writes its display number once it accepts connections.
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    // The 15 seconds apply to each wait for a byte, not to the whole number. Reading "99" and a
    // newline makes display_ ":99".
    while (poll(&p, 1, 15000) > 0) {
      char c;
      if (read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~PrivateXServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      // Waiting after the signal reaps the child, so no zombie process is left behind.
      waitpid(pid_, nullptr, 0);
    }
  }
  bool spawned() const { return pid_ > 0; }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

TEST(XvfbWindow, ARealWindowShowsTheSceneAndMapsTheMouse) {
  PrivateXServer x;
  if (!x.spawned()) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not report a display";
  // SDL reads these variables when its video starts, so they must be set before the window opens;
  // the two removals keep it from choosing another driver or a Wayland session.
  setenv("DISPLAY", x.display().c_str(), 1);
  unsetenv("SDL_VIDEODRIVER");
  unsetenv("WAYLAND_DISPLAY");

  Engine e;
  GameObject* canvas = e.createObject("Canvas");
  canvas->addComponent<Canvas>();
  GameObject* panel = e.createObject("Panel", &canvas->transform());
  panel->addComponent<RectTransform>(400, 400);
  panel->addComponent<Image>()->color = {0, 0.8f, 0, 1};

  sdl::WindowOptions o;
  o.width = 540;
  o.height = 960;
  o.audio = false;
  std::string why;
  auto window = sdl::GameWindow::open(e, o, &why);
  ASSERT_TRUE(window) << why;
  for (int i = 0; i < 3; ++i) {
    window->pumpEvents();
    e.frame(1.0f / 60);
    window->present();
  }

  std::string path =
      (std::filesystem::temp_directory_path() / ("pt_xvfb_" + std::to_string(getpid()) + ".png"))
          .string();
  ASSERT_TRUE(window->saveScreenshot(path, &why)) << why;
  SDL_Surface* shot = IMG_Load(path.c_str());
  ASSERT_NE(shot, nullptr);
  SDL_Surface* rgba = SDL_ConvertSurfaceFormat(shot, SDL_PIXELFORMAT_RGBA32, 0);
  ASSERT_NE(rgba, nullptr);
  auto pixel = [&](int px, int py) {
    // pitch is the length of a row in bytes and may exceed w * 4, so rows are stepped by it.
    // RGBA32 puts red, green, blue and alpha in that byte order on any machine.
    const auto* p = static_cast<const Uint8*>(rgba->pixels) + py * rgba->pitch + px * 4;
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  auto mid = pixel(rgba->w / 2, rgba->h / 2);
  // The panel's green of 0.8 is about 204 of 255, which leaves a wide margin over 150.
  EXPECT_LT(mid[0], 60);
  EXPECT_GT(mid[1], 150);  // the green panel in the middle of the window
  auto corner = pixel(rgba->w / 2, 5);
  EXPECT_GT(corner[2], 150);  // sky above
  SDL_FreeSurface(rgba);
  SDL_FreeSurface(shot);
  std::filesystem::remove(path);

  SDL_Event ev{};
  ev.type = SDL_MOUSEBUTTONDOWN;
  ev.button.button = SDL_BUTTON_LEFT;
  // The expected touch is twice the window's scale with y counted from the bottom: 135 * 2 = 270,
  // and (960 - 720) * 2 = 480.
  ev.button.x = 135;
  ev.button.y = 720;
  SDL_PushEvent(&ev);
  window->pumpEvents();
  e.frame(1.0f / 60);
  ASSERT_EQ(e.input().touchCount(), 1);
  EXPECT_NEAR(e.input().getTouch(0).position.x, 270, 1);
  EXPECT_NEAR(e.input().getTouch(0).position.y, 480, 1);
}

}  // namespace
