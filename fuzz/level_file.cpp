// Level files: any text is a level that validates whole, or one line of refusal naming the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "content/level_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string error;
  auto level = content::parseLevelFile(text, "Level1.json", &error);
  if (!level && (error.rfind("Level1.json", 0) != 0 || error.find('\n') != std::string::npos))
    std::abort();
  return 0;
}
