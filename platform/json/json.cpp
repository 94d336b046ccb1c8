#include "platform/json/json.h"

namespace pt {

std::optional<Json> parseJson(const std::string& text, std::string* error) {
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
}

}  // namespace pt
