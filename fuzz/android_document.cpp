// The simulated Android host's document (android.config_file): the kit starts from it on
// Android, places its adverts by it and runs a few seconds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_kit.h"
#include "platform/settings/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path =
      fuzz::writeTemp("android.json", std::string_view(reinterpret_cast<const char*>(data), size));
  fuzz::resetKit();
  settings::set("android.config_file", path);
  settings::setJson("android.video_delay_seconds", 0);
  auto e = fuzz::startKit(engine::Platform::Android);
  fuzz::pump(*e, 120);
  e.reset();
  fuzz::resetKit();
  return 0;
}
