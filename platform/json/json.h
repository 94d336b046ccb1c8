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

// A parse error of `text` told for a person: "line L, column C: <fault>", the line and column
// (in characters, from 1) worked out from the error's byte offset in `text`. The characters
// the parser last read are left out, since they may be part of a secret.
std::string describeParseError(const std::string& text, const Json::parse_error& error);

}  // namespace pt
