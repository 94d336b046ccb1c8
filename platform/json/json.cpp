#include "platform/json/json.h"

#include <algorithm>

namespace pt {

std::optional<Json> parseJson(const std::string& text, std::string* error) {
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
}

std::string describeParseError(const std::string& text, const Json::parse_error& error) {
  // The offset counts from 1 and points at the last character read; past the end it stands for
  // the end of the text.
  const size_t at = std::min<size_t>(error.byte > 0 ? error.byte - 1 : 0, text.size());
  size_t line = 1;
  size_t column = 1;
  for (size_t i = 0; i < at; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++line;
      column = 1;
    } else if ((c & 0xC0) != 0x80) {  // UTF-8 continuation bytes belong to the character before
      ++column;
    }
  }
  std::string fault = error.what();
  if (size_t head = fault.find("parse error"); head != std::string::npos) {
    fault.erase(0, head);
    if (size_t colon = fault.find(": "); colon != std::string::npos) fault.erase(0, colon + 2);
  }
  if (size_t tail = fault.find("; last read"); tail != std::string::npos) fault.erase(tail);
  return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + fault;
}

}  // namespace pt
