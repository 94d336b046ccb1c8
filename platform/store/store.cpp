#include "platform/store/store.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/engine/log.h"
#include "platform/engine/process_state.h"

namespace store {
namespace {

std::unique_ptr<KeyValueStore>& slot() {
  static std::unique_ptr<KeyValueStore> s;
  return s;
}

// The home folder: $HOME, else the password database entry of this user.
std::string homeDir() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && *found->pw_dir) {
    return found->pw_dir;
  }
  return ".";
}

}  // namespace

std::string defaultDataDir() {
  // Relative values of XDG_DATA_HOME are invalid by the base-directory rules and are ignored.
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/posetrack";
  return homeDir() + "/.local/share/posetrack";
}

KeyValueStore& current() {
  auto& s = slot();
  if (!s) {
    engine::log::warning(
        "store: no saved-progress store was set up; progress is kept in memory only");
    s = makeMemoryStore();
  }
  return *s;
}

void setCurrent(std::unique_ptr<KeyValueStore> store) {
  slot() = std::move(store);
}

bool hasCurrent() {
  return slot() != nullptr;
}

namespace {
// Between games in one process (tests, benchmarks): a fresh memory store, so that no game
// sees what an earlier one saved.
[[maybe_unused]] const bool kProcessStateRegistered =
    engine::registerProcessStateReset("store", [] { setCurrent(makeMemoryStore()); });
}  // namespace

}  // namespace store
