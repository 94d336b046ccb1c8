// Input scripts: any text is a script that parses (and then plays on an engine) or one line of
// refusal naming the script.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "play/script_player.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  engine::log::setConsoleEnabled(false);
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string error;
  auto events = play::parseScript(text, "script.json", &error);
  if (!events) {
    if (error.rfind("script.json", 0) != 0 || error.find('\n') != std::string::npos) std::abort();
    return 0;
  }
  // Played in quarter seconds up to its last event (at most a minute of it).
  engine::Engine e(engine::EngineOptions{});
  play::ScriptPlayer player(std::move(*events));
  const double end = std::min(player.lastEventTime(), 60.0) + 1.0;
  for (double t = 0.25; t <= end; t += 0.25) {
    player.beforeFrame(e, t);
    e.frame(0.25f);
  }
  return 0;
}
