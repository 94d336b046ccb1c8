// The login answer (with its app_data, the configuration the server hands out): the kit logs in
// on the desktop and on WeChat, reads the answer, and runs on with what it took.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_kit.h"
#include "kit/analytics/QoGameAnalytics.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (engine::Platform platform : {engine::Platform::Desktop, engine::Platform::Wechat}) {
    fuzz::resetKit();
    auto transport = fuzz::answerWith("/as/login/v2", text);
    auto e = fuzz::startKit(platform);
    for (int i = 0; i < 600 && transport->answered() == 0; ++i) fuzz::pump(*e, 1);
    qo::QoGameAnalytics::GameStart(1);
    fuzz::pump(*e, 60);
  }
  fuzz::resetKit();
  return 0;
}
