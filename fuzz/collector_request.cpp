// The collector's request bodies: the first byte picks the endpoint (and whether the body is
// sent as a form), the rest is the body. Decoding never throws, answers a status it can send,
// and keeps no login code.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tools/collector/request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const endpoints[] = {collector::kLoginPath, collector::kLevelPath,
                                          collector::kEventPath, collector::kAdPath, "ae/none"};
  const std::string endpoint = endpoints[data[0] % 5];
  const std::string contentType =
      data[0] & 0x80 ? "text/plain" : "application/x-www-form-urlencoded";
  const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  collector::RequestLimits limits;
  limits.maxBatchEvents = 1000;
  const collector::Decoded d = collector::decodeRequest(endpoint, contentType, body, limits);
  if (d.status < 200 || d.status > 599) std::abort();
  // A body read as a request object is kept with its login code masked.
  if (d.status == 200) {
    auto kept = pt::parseJson(d.write.body);
    if (kept && kept->is_object() && kept->contains("wx_code") && (*kept)["wx_code"] != "***")
      std::abort();
  }
  return 0;
}
