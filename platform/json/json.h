// The JSON document model used everywhere: objects keep their members in insertion order and
// dump() gives compact text. Text from outside the program (files, answers, command lines) is
// read through parseJson() only: it never throws, refuses documents nested deeper than
// kMaxJsonDepth (a deep copy, dump or comparison would recurse that deep), reads objects of any
// size in linear time, and tells a fault by line and column without quoting the text.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace pt {

using Json = nlohmann::ordered_json;

// The deepest nesting of arrays and objects a document from outside may have: the top-level
// value's own brackets count as level 1.
constexpr int kMaxJsonDepth = 64;

// Parses text from outside. On failure returns nullopt and, when `error` is given, sets it to
// "line L, column C: <fault>", the line and column (in characters, from 1) of the fault. The
// fault never quotes the text, since it may hold a secret: "syntax error while parsing value -
// invalid literal", "number out of range", "nested deeper than 64 levels", "invalid string:
// ill-formed UTF-8 byte", ... The cost is linear in the text's length, whatever its shape.
std::optional<Json> parseJson(std::string_view text, std::string* error = nullptr);

// Whether `text` is valid UTF-8, the only text a JSON document can hold.
bool isUtf8(std::string_view text);

// At most `max` bytes of `text` for a message, cut at a character boundary, with "..." when
// cut, and control characters written as escapes (\n, \t, \x01): a name or value quoted back
// in an error line stays one readable line.
std::string excerpt(std::string_view text, size_t max = 48);

// `text` with its control characters written as escapes (\n, \t, \x01), whole: one line.
std::string escapeControls(std::string_view text);

// "line L, column C" of the byte at `offset` of `text` (offsets past the end stand for the end).
std::string describePosition(std::string_view text, size_t offset);

// A parse error of `text` told as parseJson() tells it: "line L, column C: <fault>".
std::string describeParseError(std::string_view text, const Json::parse_error& error);

// The most a text file from outside (settings, input scripts, level files, pose clips, the
// resources) may hold. Reading stops there, so a device or a pipe that never ends (/dev/zero)
// is refused instead of filling the memory.
constexpr size_t kMaxTextFileBytes = size_t{16} << 20;

// The whole of the file at `path`, read through to its end. On failure returns nullopt and,
// when `error` is given, sets it to "<path>: <why>": "cannot be read (No such file or
// directory)", "is a folder, not a file", "is larger than 16 MiB" (a file that grows past the
// limit while it is read included).
std::optional<std::string> readTextFile(const std::string& path, std::string* error = nullptr,
                                        size_t maxBytes = kMaxTextFileBytes);

// The most a picture, sound or font file may hold.
constexpr size_t kMaxMediaFileBytes = size_t{64} << 20;

// Why the file at `path` is not one a library may open and read whole (a library reading a pipe
// would wait for ever, one reading a device would never stop): "is a folder, not a file", "is a
// device, a pipe or a socket, not a plain file", "is larger than 64 MiB", "cannot be read (No
// such file or directory)"; empty when it is a plain file within `maxBytes`.
std::string fileRefusal(const std::string& path, size_t maxBytes = kMaxMediaFileBytes);

// Where a file for `path` is written whole or not at all. A path naming a device or a pipe is
// written directly (inPlace). Otherwise the file is written as `part` beside the file the path
// names and moved over `file` once whole; a symbolic link is followed to the file it names, so
// the link stays a link (/dev/stdout redirected to a file gets the file). `refusal` says why
// nothing can be written (a loop of links).
struct WholeFileTarget {
  bool inPlace = false;
  std::string file, part, refusal;
};
WholeFileTarget wholeFileTarget(const std::string& path);

// Writes `bytes` as the whole file at `path`: into "<path>.part" beside it, moved over `path`
// once every byte is on its way to the disk, so a full disk or a failed write leaves whatever
// was at `path` as it was and no part behind (see WholeFileTarget for devices, pipes and links).
// Empty on success, otherwise why not ("No space left on device").
std::string writeWholeFile(const std::string& path, std::string_view bytes);

}  // namespace pt
