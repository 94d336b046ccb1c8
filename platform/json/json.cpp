#include "platform/json/json.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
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

// Builds the document from the parser's events, counting the nesting as it goes. The members
// and elements of the open objects and arrays wait on two stacks, and each container is made
// once, at its closing bracket, with room for exactly what it holds: every value is moved into
// place once and no container grows step by step. A repeated name replaces the earlier value in
// place (as the library's own reader does), found through an index once an object has more than
// a few members, so that building costs one step per event whatever the document's shape. Stops
// at the first fault and keeps its offset and reason.
class BoundedBuilder {
 public:
  explicit BoundedBuilder(Json& root) : root_(root) { frames_.reserve(kMaxJsonDepth); }

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(Json::number_integer_t v) { return put(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(v); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return put(v); }
  bool string(Json::string_t& v) { return put(std::move(v)); }
  bool binary(Json::binary_t& v) { return put(Json::binary(std::move(v))); }
  bool start_object(size_t) { return open(true); }
  bool start_array(size_t) { return open(false); }
  bool key(Json::string_t& k) {
    key_ = std::move(k);
    return true;
  }
  bool end_object() {
    const Frame& top = frames_.back();
    Json object(Json::value_t::object);
    auto& list = static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>());
    list.reserve(members_.size() - top.first);
    for (size_t i = top.first; i < members_.size(); ++i)
      list.emplace_back(std::move(members_[i].first), std::move(members_[i].second));
    members_.resize(top.first);
    return close(std::move(object));
  }
  bool end_array() {
    const Frame& top = frames_.back();
    Json array(Json::value_t::array);
    auto& list = array.get_ref<Json::array_t&>();
    list.reserve(elements_.size() - top.first);
    for (size_t i = top.first; i < elements_.size(); ++i) list.push_back(std::move(elements_[i]));
    elements_.resize(top.first);
    return close(std::move(array));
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
  static constexpr size_t kRoot = static_cast<size_t>(-1);

  // Where a finished value goes: the root, or a slot of the enclosing container's stack.
  struct Slot {
    bool member = false;  // a slot of members_, else of elements_ (or the root)
    size_t at = kRoot;
  };

  struct Frame {
    bool object;
    size_t first;  // the container's first member or element on its stack
    Slot slot;     // where the container goes when it closes
    std::unordered_map<std::string, size_t> index;  // member positions, for large objects
  };

  // Makes room for a value where the parser is and answers where it is.
  Slot place() {
    if (frames_.empty()) return {};
    Frame& top = frames_.back();
    if (!top.object) {
      elements_.emplace_back();
      return {false, elements_.size() - 1};
    }
    std::optional<size_t> at;
    if (!top.index.empty()) {
      if (auto it = top.index.find(key_); it != top.index.end()) at = it->second;
    } else {
      for (size_t i = top.first; i < members_.size() && !at; ++i) {
        if (members_[i].first == key_) at = i;
      }
    }
    if (at) return {true, *at};
    const size_t count = members_.size() - top.first;
    if (count + 1 == kIndexFrom) {
      for (size_t i = top.first; i < members_.size(); ++i) top.index.emplace(members_[i].first, i);
      top.index.emplace(key_, members_.size());
    } else if (!top.index.empty()) {
      top.index.emplace(key_, members_.size());
    }
    members_.emplace_back(std::move(key_), Json());
    return {true, members_.size() - 1};
  }

  void fill(Slot slot, Json&& v) {
    if (slot.at == kRoot)
      root_ = std::move(v);
    else if (slot.member)
      members_[slot.at].second = std::move(v);
    else
      elements_[slot.at] = std::move(v);
  }

  bool put(Json&& v) {
    fill(place(), std::move(v));
    return true;
  }

  bool open(bool object) {
    if (frames_.size() >= static_cast<size_t>(kMaxJsonDepth)) {
      limit_ = true;
      reason_ = "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
      return false;
    }
    const Slot slot = place();
    frames_.push_back({object, object ? members_.size() : elements_.size(), slot, {}});
    return true;
  }

  bool close(Json&& container) {
    const Slot slot = frames_.back().slot;
    frames_.pop_back();
    fill(slot, std::move(container));
    return true;
  }

  Json& root_;
  std::vector<Frame> frames_;                          // one per open array or object
  std::vector<std::pair<std::string, Json>> members_;  // of the open objects, innermost last
  std::vector<Json> elements_;                         // of the open arrays, innermost last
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
  std::string out = escapeControls(text.substr(0, cut));
  if (cut < text.size()) out += "...";
  return out;
}

std::string escapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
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

namespace {
std::string describeBytes(size_t bytes) {
  constexpr size_t kMiB = size_t{1} << 20;
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}
}  // namespace

std::string fileRefusal(const std::string& path, size_t maxBytes) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec) return "cannot be read (" + ec.message() + ")";
  if (std::filesystem::is_directory(status)) return "is a folder, not a file";
  if (!std::filesystem::is_regular_file(status))
    return "is a device, a pipe or a socket, not a plain file";
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return "cannot be read (" + ec.message() + ")";
  if (size > maxBytes) return "is larger than " + describeBytes(maxBytes);
  return "";
}

WholeFileTarget wholeFileTarget(const std::string& path) {
  namespace fs = std::filesystem;
  WholeFileTarget t;
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (fs::exists(status) && !fs::is_regular_file(status)) {
    t.inPlace = true;
    t.file = path;
    return t;
  }
  // Through symbolic links to the file they name: the link stays a link, and a link such as
  // /dev/stdout to a file the output is redirected to keeps pointing at what is written.
  fs::path p = path;
  for (int hops = 0;; ++hops) {
    if (!fs::is_symlink(fs::symlink_status(p, ec))) break;
    if (hops == 40) {
      t.refusal = "too many levels of symbolic links";
      return t;
    }
    fs::path to = fs::read_symlink(p, ec);
    if (ec) {
      t.refusal = ec.message();
      return t;
    }
    p = to.is_absolute() ? to : p.parent_path() / to;
  }
  t.file = p.string();
  t.part = t.file + ".part";
  return t;
}

std::string writeWholeFile(const std::string& path, std::string_view bytes) {
  namespace fs = std::filesystem;
  const WholeFileTarget where = wholeFileTarget(path);
  if (!where.refusal.empty()) return where.refusal;
  const std::string& target = where.inPlace ? where.file : where.part;
  auto failure = [] { return errno != 0 ? std::string(std::strerror(errno)) : "the write failed"; };
  errno = 0;
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (out) {
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
  }
  std::string reason = out ? "" : failure();
  out.close();
  if (reason.empty() && out.fail()) reason = failure();
  std::error_code ec;
  if (!reason.empty() || where.inPlace) {
    if (!where.inPlace) fs::remove(target, ec);
    return reason;
  }
  fs::rename(target, where.file, ec);
  if (ec) {
    reason = ec.message();
    fs::remove(target, ec);
  }
  return reason;
}

std::optional<std::string> readTextFile(const std::string& path, std::string* error,
                                        size_t maxBytes) {
  auto fail = [&](const std::string& why) -> std::optional<std::string> {
    if (error) *error = path + ": " + why;
    return std::nullopt;
  };
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (std::filesystem::is_directory(status)) return fail("is a folder, not a file");
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot be read (" + std::string(std::strerror(errno)) + ")");
  std::string text;
  if (std::filesystem::is_regular_file(status)) {
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec) text.reserve(static_cast<size_t>(std::min<uintmax_t>(size, maxBytes)));
  }
  // A device or a pipe has no size to go by: it is read in pieces up to the limit.
  std::vector<char> piece(size_t{1} << 16);
  for (;;) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    const auto got = static_cast<size_t>(in.gcount());
    if (got > maxBytes - text.size()) return fail("is larger than " + describeBytes(maxBytes));
    text.append(piece.data(), got);
    if (!in) break;
  }
  if (in.bad()) return fail("cannot be read (" + std::string(std::strerror(errno)) + ")");
  return text;
}

}  // namespace pt
