#include "platform/json/json.h"

#include <algorithm>
#include <vector>

namespace pt {
namespace {

// The parser's own fault text without its prefix and without the characters it last read.
std::string faultText(const std::string& what) {
  std::string fault = what;
  if (size_t head = fault.find("parse error"); head != std::string::npos) {
    fault.erase(0, head);
    if (size_t colon = fault.find(": "); colon != std::string::npos) fault.erase(0, colon + 2);
  } else if (size_t bracket = fault.find("] "); bracket != std::string::npos) {
    fault.erase(0, bracket + 2);
  }
  if (size_t tail = fault.find("; last read"); tail != std::string::npos) fault.erase(tail);
  return fault;
}

// Builds the document as the library's own parser does, counting the nesting and the members
// of each open object as it goes: one step per event, so the limits cost nothing that grows
// with the document. Stops at the first fault and keeps its offset and reason.
class BoundedDomParser {
 public:
  using Dom = nlohmann::detail::json_sax_dom_parser<Json>;

  explicit BoundedDomParser(Json& root) : dom_(root, false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const Json::string_t& s) {
    return dom_.number_float(v, s);
  }
  bool string(Json::string_t& v) { return dom_.string(v); }
  bool binary(Json::binary_t& v) { return dom_.binary(v); }

  bool start_object(size_t n) { return open() && dom_.start_object(n); }
  bool key(Json::string_t& k) {
    if (++members_.back() > kMaxJsonMembers)
      return stop("an object of more than " + std::to_string(kMaxJsonMembers) + " members");
    return dom_.key(k);
  }
  bool end_object() {
    members_.pop_back();
    return dom_.end_object();
  }
  bool start_array(size_t n) { return open() && dom_.start_array(n); }
  bool end_array() {
    members_.pop_back();
    return dom_.end_array();
  }

  template <class Exception>
  bool parse_error(size_t position, const std::string& token, const Exception& e) {
    if (e.id == 406) {
      // Told at the number's first character; the number itself may be a secret.
      reason_ = "number out of range";
      offset_ = position >= token.size() ? position - token.size() : 0;
    } else {
      // The parser counts the characters read, the last one being the fault's.
      reason_ = faultText(e.what());
      offset_ = position > 0 ? position - 1 : 0;
    }
    return false;
  }

  // Set when a limit stopped the parse; the offset is then found again from the text.
  bool limitHit() const { return limit_; }
  const std::string& reason() const { return reason_; }
  size_t offset() const { return offset_; }

 private:
  bool open() {
    if (members_.size() >= static_cast<size_t>(kMaxJsonDepth))
      return stop("nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    members_.push_back(0);
    return true;
  }
  bool stop(std::string why) {
    limit_ = true;
    reason_ = std::move(why);
    return false;
  }

  Dom dom_;
  std::vector<size_t> members_;  // one per open array or object
  bool limit_ = false;
  std::string reason_;
  size_t offset_ = 0;
};

// The offset of the bracket that opens level kMaxJsonDepth + 1, or of the member that makes an
// object too big, found by walking the text as the parser read it (only after a refusal).
size_t limitOffset(std::string_view text) {
  std::vector<size_t> members;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        // A string that opens in an object right after '{' or ',' is a key.
        if (!members.empty() && members.back() != SIZE_MAX) {
          size_t j = i;
          while (j > 0 && (text[j - 1] == ' ' || text[j - 1] == '\t' || text[j - 1] == '\n' ||
                           text[j - 1] == '\r'))
            --j;
          if (j > 0 && (text[j - 1] == '{' || text[j - 1] == ',') &&
              ++members.back() > kMaxJsonMembers)
            return i;
        }
        break;
      case '{':
      case '[':
        if (members.size() >= static_cast<size_t>(kMaxJsonDepth)) return i;
        members.push_back(c == '{' ? 0 : SIZE_MAX);  // arrays count no members
        break;
      case '}':
      case ']':
        if (!members.empty()) members.pop_back();
        break;
      default:
        break;
    }
  }
  return text.size();
}

}  // namespace

std::optional<Json> parseJson(std::string_view text, std::string* error) {
  Json root;
  BoundedDomParser parser(root);
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &parser);
  } catch (const Json::exception& e) {
    // Not expected from a parse without exceptions; told like any other fault.
    if (error) *error = describePosition(text, text.size()) + ": " + faultText(e.what());
    return std::nullopt;
  }
  if (ok) return root;
  if (error) {
    const size_t at = parser.limitHit() ? limitOffset(text) : parser.offset();
    *error = describePosition(text, at) + ": " + parser.reason();
  }
  return std::nullopt;
}

bool isUtf8(std::string_view text) {
  try {
    (void)Json(std::string(text)).dump();
    return true;
  } catch (const Json::type_error&) {
    return false;
  }
}

std::string excerpt(std::string_view text, size_t max) {
  if (text.size() <= max) return std::string(text);
  size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "...";
}

std::string describePosition(std::string_view text, size_t offset) {
  const size_t at = std::min(offset, text.size());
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
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

std::string describeParseError(std::string_view text, const Json::parse_error& error) {
  // The offset counts from 1 and points at the last character read; past the end it stands for
  // the end of the text.
  return describePosition(text, error.byte > 0 ? error.byte - 1 : 0) + ": " +
         faultText(error.what());
}

}  // namespace pt
