#include "platform/engine/process_state.h"

namespace engine {

namespace {

struct Entry {
  const char* name;
  void (*reset)();
};

// Built on first use: modules register while the program's statics are initialised.
std::vector<Entry>& registry() {
  static std::vector<Entry> entries;
  return entries;
}

}  // namespace

bool registerProcessStateReset(const char* name, void (*reset)()) {
  registry().push_back({name, reset});
  return true;
}

void resetProcessState() {
  for (const Entry& e : registry()) e.reset();
}

std::vector<std::string> processStateResets() {
  std::vector<std::string> out;
  for (const Entry& e : registry()) out.push_back(e.name);
  return out;
}

}  // namespace engine
