// The kit's configuration file (Resources/QoConfig/configs.json): the kit starts from it on the
// editor, the desktop and WeChat, places its adverts by it and runs a few seconds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_kit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  fuzz::writeTemp("Resources/QoConfig/configs.json", text);
  for (engine::Platform platform :
       {engine::Platform::Editor, engine::Platform::Desktop, engine::Platform::Wechat}) {
    fuzz::resetKit();
    auto e = fuzz::startKit(platform, fuzz::tempFolder() + "/Resources");
    fuzz::pump(*e, 120);
  }
  fuzz::resetKit();
  return 0;
}
