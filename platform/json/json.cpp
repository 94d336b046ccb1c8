#include "platform/json/json.h"

#include <algorithm>
#include <unordered_map>
#include <utility>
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

// Builds the document from the parser's events, counting the nesting as it goes. Members go
// straight to the end of their object; a repeated name replaces the earlier value in place (as
// the library's own reader does), found through an index once an object has more than a few
// members, so that building costs one step per event whatever the document's shape. Stops at
// the first fault and keeps its offset and reason.
class BoundedBuilder {
 public:
  explicit BoundedBuilder(Json& root) : root_(root) {}

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(Json::number_integer_t v) { return put(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(v); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return put(v); }
  bool string(Json::string_t& v) { return put(std::move(v)); }
  bool binary(Json::binary_t& v) { return put(Json::binary(std::move(v))); }
  bool start_object(size_t) { return open(Json::object()); }
  bool start_array(size_t) { return open(Json::array()); }
  bool key(Json::string_t& k) {
    key_ = std::move(k);
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    return true;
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

  // Set when the depth limit stopped the parse; the offset is then found again from the text.
  bool limitHit() const { return limit_; }
  const std::string& reason() const { return reason_; }
  size_t offset() const { return offset_; }

 private:
  static constexpr size_t kIndexFrom = 8;

  struct Frame {
    Json* value;
    std::unordered_map<std::string, size_t> index;  // member positions, for large objects
  };

  // Places `v` where the parser is and answers where it went.
  Json* place(Json&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Frame& top = stack_.back();
    if (top.value->is_array()) {
      auto& array = top.value->get_ref<Json::array_t&>();
      array.push_back(std::move(v));
      return &array.back();
    }
    auto& list = static_cast<Json::object_t::Container&>(top.value->get_ref<Json::object_t&>());
    std::optional<size_t> at;
    if (!top.index.empty()) {
      if (auto it = top.index.find(key_); it != top.index.end()) at = it->second;
    } else {
      for (size_t i = 0; i < list.size() && !at; ++i) {
        if (list[i].first == key_) at = i;
      }
    }
    if (at) {
      list[*at].second = std::move(v);
      return &list[*at].second;
    }
    list.emplace_back(key_, std::move(v));
    if (!top.index.empty()) {
      top.index.emplace(key_, list.size() - 1);
    } else if (list.size() == kIndexFrom) {
      for (size_t i = 0; i < list.size(); ++i) top.index.emplace(list[i].first, i);
    }
    return &list.back().second;
  }

  bool put(Json&& v) {
    place(std::move(v));
    return true;
  }

  bool open(Json&& container) {
    if (stack_.size() >= static_cast<size_t>(kMaxJsonDepth)) {
      limit_ = true;
      reason_ = "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
      return false;
    }
    Json* at = place(std::move(container));
    stack_.push_back({at, {}});
    return true;
  }

  Json& root_;
  std::vector<Frame> stack_;  // one per open array or object
  std::string key_;
  bool limit_ = false;
  std::string reason_;
  size_t offset_ = 0;
};

// The offset of the bracket that opens level kMaxJsonDepth + 1, found by walking the text as
// the parser read it (only after a refusal).
size_t limitOffset(std::string_view text) {
  int depth = 0;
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
    if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      if (depth >= kMaxJsonDepth) return i;
      ++depth;
    } else if ((c == '}' || c == ']') && depth > 0) {
      --depth;
    }
  }
  return text.size();
}

}  // namespace

std::optional<Json> parseJson(std::string_view text, std::string* error) {
  Json root;
  BoundedBuilder parser(root);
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
    // The parser takes a NUL byte outside a string for the end of the text.
    const bool nul = !parser.limitHit() && at < text.size() && text[at] == '\0' &&
                     parser.reason().find("unexpected end of input") != std::string::npos;
    *error = describePosition(text, at) + ": " +
             (nul ? "syntax error - a NUL byte, which JSON text cannot hold" : parser.reason());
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
  size_t cut = text.size();
  if (cut > max) {
    cut = max;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  }
  // Control characters are written as escapes, so a quoted name never breaks the line.
  std::string out;
  out.reserve(cut + 3);
  for (const char ch : text.substr(0, cut)) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7f) {
      static const char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  if (cut < text.size()) out += "...";
  return out;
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
