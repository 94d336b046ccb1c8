// Decoding of one kit request, apart from the network and the database: the form body, the JSON
// object in its "data" field, the members each endpoint needs and the events of an ad batch.
// Work grows linearly with the body: JSON is read through pt::parseJson, which refuses
// containers nested deeper than pt::kMaxJsonDepth before they are built. decodeRequest is a
// plain function of its arguments; it never throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/json/json.h"
#include "tools/collector/storage.h"

namespace collector {

inline constexpr const char* kLoginPath = "as/login/v2";
inline constexpr const char* kLevelPath = "ae/glevel";
inline constexpr const char* kEventPath = "ae/event";
inline constexpr const char* kAdPath = "ae/ad";

// The longest installation uuid taken (the kit's are 32 characters).
inline constexpr size_t kMaxUuidBytes = 1024;

// "wx_code" (the WeChat login code) of a request object replaced by "***".
pt::Json masked(pt::Json data);

struct RequestLimits {
  size_t maxBatchEvents = 50000;  // events of one ad batch
};

// What to answer and what to store for one request.
struct Decoded {
  // Accepted: store `write` and answer {"code":0} (a login with its uid). Otherwise answer
  // `status` with `answer` and store `write` as not accepted.
  int status = 200;
  std::string answer;
  std::string contentType = "application/json";
  std::string note;  // why it was not accepted, for the log
  Write write;       // outcome, endpoint, "data" text, uuid and decoded rows
};

// Decodes a request to `endpoint` (one of the paths above) with the Content-Type header
// `contentType` and the whole `body`.
Decoded decodeRequest(const std::string& endpoint, const std::string& contentType,
                      const std::string& body, const RequestLimits& limits = {});

}  // namespace collector
