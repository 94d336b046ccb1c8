// The JSON document model used everywhere: objects keep their members in insertion order and
// dump() gives compact text. Parse errors raise json::parse_error; use parseJson() to get an
// empty optional and the reason instead.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace pt {

using Json = nlohmann::ordered_json;

// Parses text; on failure returns nullopt and, when `error` is given, the parser's reason.
std::optional<Json> parseJson(const std::string& text, std::string* error = nullptr);

}  // namespace pt
