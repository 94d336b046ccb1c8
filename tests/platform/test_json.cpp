// Parse errors told for a person: the line and column come from the text, counted in
// characters, and the characters last read stay out of the message. Text from outside is read
// within limits of depth and size, and no text makes the reader throw.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "platform/json/json.h"

namespace {

std::string faultOf(const std::string& text) {
  try {
    pt::Json parsed = pt::Json::parse(text);
    (void)parsed;
  } catch (const pt::Json::parse_error& e) {
    return pt::describeParseError(text, e);
  }
  return "(parsed)";
}

TEST(JsonParseError, NamesLineAndColumnInCharactersAndTheFault) {
  struct Case {
    const char* text;
    const char* expect;
  } cases[] = {
      {"{\"a\": 1,, \"b\": 2}", "line 1, column 9: syntax error while parsing object key"},
      {"{\n  \"clip\": \"x\",\n  \"items\": [1 2]\n}", "line 3, column 15: syntax error"},
      // Two-byte characters before the fault count once each.
      {"{\n  \"\xc3\xa9t\xc3\xa9\": [1 2]\n}", "line 2, column 13: syntax error"},
      {"{\"clip\": ", "line 1, column 10: syntax error while parsing value"},
      {"", "line 1, column 1: syntax error while parsing value"},
  };
  for (const Case& c : cases) {
    const std::string got = faultOf(c.text);
    EXPECT_EQ(got.rfind(c.expect, 0), 0u) << c.text << " -> " << got;
    EXPECT_EQ(got.find("json.exception"), std::string::npos) << got;
  }
}

TEST(JsonParseError, LeavesOutTheCharactersLastRead) {
  const std::string got = faultOf("{\"password\": \"hunter2");
  EXPECT_EQ(got.find("hunter2"), std::string::npos) << got;
  EXPECT_EQ(got.rfind("line 1, column ", 0), 0u) << got;
}

TEST(JsonFromOutside, NestingIsReadTo64LevelsAndRefusedBeyondAtTheBracket) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  std::string why;
  EXPECT_TRUE(pt::parseJson(nested(64), &why)) << why;
  EXPECT_FALSE(pt::parseJson(nested(65), &why));
  EXPECT_EQ(why, "line 1, column 65: nested deeper than 64 levels");
  EXPECT_FALSE(pt::parseJson(nested(150000), &why));
  EXPECT_EQ(why, "line 1, column 65: nested deeper than 64 levels");
  // Objects count as arrays do, and brackets inside texts do not count.
  std::string objects;
  for (int i = 0; i < 64; ++i) objects += "{\"[[{\":";
  objects += "1" + std::string(64, '}');
  EXPECT_TRUE(pt::parseJson(objects, &why)) << why;
  EXPECT_FALSE(pt::parseJson(
      "\n  {\"a\": " + objects.substr(0, objects.size() - 64) + std::string(65, '}'), &why));
  EXPECT_EQ(why,
            "line 2, column 450: nested deeper than 64 levels");  // the 64th of the inner objects
}

// Each member is placed in one step, so an object of many members (or many small objects) is
// read in time that grows with its size; a repeated name keeps its first place and takes the
// last value, small object or large.
TEST(JsonFromOutside, ObjectsOfAnySizeAreReadInLinearTime) {
  auto object = [](int members) {
    std::string text = "[{";
    for (int i = 0; i < members; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":1";
    return text + "}]";
  };
  std::string why;
  const auto start = std::chrono::steady_clock::now();
  auto doc = pt::parseJson(object(300000), &why);
  ASSERT_TRUE(doc) << why;
  EXPECT_EQ((*doc)[0].size(), 300000u);
  std::string many = "[";
  for (int i = 0; i < 300000; ++i) many += i ? ",{}" : "{}";
  doc = pt::parseJson(many + "]", &why);
  ASSERT_TRUE(doc) << why;
  EXPECT_EQ(doc->size(), 300000u);
  // A member looked up among the ones before it takes minutes here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));

  struct Case {
    std::string text;
    std::string expect;
  } cases[] = {
      {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
      {R"({"a":{"x":[1]},"a":[2]})", R"({"a":[2]})"},
      {R"({"k0":0,"k1":1,"k2":2,"k3":3,"k4":4,"k5":5,"k6":6,"k7":7,"k8":8,"k3":9,"k9":10})",
       R"({"k0":0,"k1":1,"k2":2,"k3":9,"k4":4,"k5":5,"k6":6,"k7":7,"k8":8,"k9":10})"},
      // Containers inside containers, a repeated name taking a container in its first place.
      {R"([{"a":[{"b":1,"b":[2,{"c":3}]}],"d":{"e":[]},"a":{"f":[4,5]}},[[],{}],"g"])",
       R"([{"a":{"f":[4,5]},"d":{"e":[]}},[[],{}],"g"])"},
      {R"({"k0":0,"k1":1,"k2":2,"k3":3,"k4":4,"k5":5,"k6":6,"k0":{"x":[1]},"k7":[7],"k7":8})",
       R"({"k0":{"x":[1]},"k1":1,"k2":2,"k3":3,"k4":4,"k5":5,"k6":6,"k7":8})"},
  };
  for (const Case& c : cases) {
    doc = pt::parseJson(c.text, &why);
    ASSERT_TRUE(doc) << c.text << ": " << why;
    EXPECT_EQ(doc->dump(), c.expect);
    EXPECT_EQ(*doc, pt::Json::parse(c.text)) << "as the library's own reader has it";
  }
}

// Every kind of fault comes back as a reason with its position, never as an exception, and the
// reason never quotes the text (which may be a secret).
TEST(JsonFromOutside, EveryFaultIsAPositionAndAReasonThatQuotesNothing) {
  struct Case {
    std::string text;
    const char* expect;
  } cases[] = {
      {"{\"t\": 1e400}", "line 1, column 7: number out of range"},
      {"[-987654321e999]", "line 1, column 2: number out of range"},
      {"{\"pw\": \"s3cr3t\xff\"}",
       "line 1, column 15: syntax error while parsing value - invalid "
       "string: ill-formed UTF-8 byte"},
      {"{\"pw\": \"s3cr3t",
       "line 1, column 15: syntax error while parsing value - invalid "
       "string: missing closing quote"},
      {"{\"pw\": \"s3cr3t\\q\"}", "line 1, column 16: syntax error while parsing value"},
      {"{\"pw\": s3cr3t}", "line 1, column 8: syntax error while parsing value - invalid literal"},
      {"[1] s3cr3t", "line 1, column 5: syntax error while parsing value - invalid literal"},
      {"{\"a\":1}{\"s3cr3t\":1}",
       "line 1, column 8: syntax error while parsing value - unexpected"},
      {std::string("[\"s3cr3t\0\"]", 11), "line 1, column 9: syntax error while parsing value"},
      {"\xef\xbb\xbf[1, s3cr3t]", "line 1, column 6: syntax error"},
      {"", "line 1, column 1: syntax error while parsing value - unexpected end of input"},
      // A binary file: the parser would call its first NUL the end of the text.
      {std::string("\0\x01s3cr3t", 8), "line 1, column 1: syntax error - a NUL byte"},
      {std::string("{\"a\": [1,\n\0s3cr3t]}", 19), "line 2, column 1: syntax error - a NUL byte"},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_FALSE(pt::parseJson(c.text, &why)) << c.text;
    EXPECT_EQ(why.rfind(c.expect, 0), 0u) << c.text << " -> " << why;
    EXPECT_EQ(why.find("s3cr3t"), std::string::npos) << why;
    EXPECT_EQ(why.find("987654321"), std::string::npos) << why;
    EXPECT_EQ(why.find("json.exception"), std::string::npos) << why;
  }
  // Big finite numbers and huge texts are values like any other.
  auto doc =
      pt::parseJson("[1e308, -1e308, 18446744073709551615, \"" + std::string(1 << 20, 'x') + "\"]");
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)[3].get_ref<const std::string&>().size(), 1u << 20);
}

TEST(JsonFromOutside, ExcerptsCutLongTextsAtACharacterBoundary) {
  EXPECT_EQ(pt::excerpt("short"), "short");
  EXPECT_EQ(pt::excerpt(std::string(100, 'x'), 4), "xxxx...");
  EXPECT_EQ(pt::excerpt("ab\xc3\xa9z", 3), "ab...");                 // é is not split
  EXPECT_EQ(pt::excerpt("a\nb\tc\x01\x7f"), "a\\nb\\tc\\x01\\x7f");  // one line
  EXPECT_TRUE(pt::isUtf8("\xc3\xa9t\xc3\xa9"));
  EXPECT_FALSE(pt::isUtf8("\xff"));
  EXPECT_FALSE(pt::isUtf8("ab\xc3"));
}

// Every file from outside is read through one reader that stops at a limit: a device or a pipe
// that never ends is refused, named, instead of filling the memory or never returning.
TEST(TextFileFromOutside, IsReadWholeUpToItsLimitAndAnythingElseIsRefusedByName) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("pt-json-" + std::to_string(getpid()));
  fs::create_directories(dir);
  auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream((dir / name).string(), std::ios::binary) << text;
    return (dir / name).string();
  };
  const std::string exact = write("exact.json", std::string(1000, 'x'));
  const std::string over = write("over.json", std::string(1001, 'x'));
  const std::string empty = write("empty.json", "");
  const std::string fifo = (dir / "pipe").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A writer that keeps the pipe full for longer than any limit; once the reader gives up, its
  // writes fail (without the signal that would end the test program).
  const auto previous = signal(SIGPIPE, SIG_IGN);
  std::thread writer([&] {
    std::ofstream out(fifo, std::ios::binary);
    const std::string piece(4096, 'p');
    for (int i = 0; i < 100 && out; ++i) out << piece;
  });
  struct Case {
    std::string path;
    size_t limit;
    std::optional<size_t> size;  // what is read, or nullopt for a refusal
    std::string why;             // the refusal, after "<path>: "
  } cases[] = {
      {exact, 1000, 1000, ""},
      {empty, 1000, 0, ""},
      {over, 1000, std::nullopt, "is larger than 1000 bytes"},
      {"/dev/zero", size_t{1} << 20, std::nullopt, "is larger than 1 MiB"},
      {fifo, 1000, std::nullopt, "is larger than 1000 bytes"},
      {dir.string(), 1000, std::nullopt, "is a folder, not a file"},
      {(dir / "missing.json").string(), 1000, std::nullopt,
       "cannot be read (No such file or directory)"},
  };
  for (const Case& c : cases) {
    std::string error;
    std::optional<std::string> text = pt::readTextFile(c.path, &error, c.limit);
    if (c.size) {
      ASSERT_TRUE(text) << c.path << ": " << error;
      EXPECT_EQ(text->size(), *c.size) << c.path;
    } else {
      EXPECT_FALSE(text) << c.path;
      EXPECT_EQ(error, c.path + ": " + c.why);
    }
  }
  writer.join();  // its writes failed once the reader gave up and closed the pipe
  signal(SIGPIPE, previous);

  // Files handed whole to a library (pictures, sounds, fonts) must be plain and within a limit.
  const std::pair<std::string, std::string> media[] = {
      {exact, ""},
      {over, "is larger than 1000 bytes"},
      {fifo, "is a device, a pipe or a socket, not a plain file"},
      {"/dev/zero", "is a device, a pipe or a socket, not a plain file"},
      {dir.string(), "is a folder, not a file"},
      {(dir / "missing.png").string(), "cannot be read (No such file or directory)"},
  };
  for (const auto& [path, why] : media) EXPECT_EQ(pt::fileRefusal(path, 1000), why) << path;
  fs::remove_all(dir);
}

}  // namespace

// A whole-file write through a symbolic link goes to the file the link names and keeps the
// link: moving the part file over the link itself used to replace it with a plain file (an
// output given as /dev/stdout, redirected to a file, replaced /dev/stdout for every program).
TEST(WholeFile, IsWrittenThroughLinksAndInPlaceOnDevices) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("pt-whole-" + std::to_string(getpid()));
  fs::create_directories(dir / "real");
  auto read = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  { std::ofstream(dir / "real" / "out.txt") << "old"; }
  fs::create_symlink("real/out.txt", dir / "relative");  // relative to the link's folder
  fs::create_symlink(dir / "relative", dir / "chain");   // a link to a link
  fs::create_symlink(dir / "real" / "new.txt", dir / "dangling");
  for (const char* name : {"relative", "chain"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(pt::writeWholeFile((dir / name).string(), name), "");
    EXPECT_TRUE(fs::is_symlink(dir / name));
    EXPECT_EQ(read(dir / "real" / "out.txt"), name);
    EXPECT_FALSE(fs::exists(dir / "real" / "out.txt.part"));
  }
  EXPECT_EQ(pt::writeWholeFile((dir / "dangling").string(), "made"), "");
  EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
  EXPECT_EQ(read(dir / "real" / "new.txt"), "made");

  fs::create_symlink("loop-b", dir / "loop-a");
  fs::create_symlink("loop-a", dir / "loop-b");
  EXPECT_EQ(pt::writeWholeFile((dir / "loop-a").string(), "x"),
            "too many levels of symbolic links");
  EXPECT_TRUE(fs::is_symlink(dir / "loop-a"));

  const pt::WholeFileTarget device = pt::wholeFileTarget("/dev/null");
  EXPECT_TRUE(device.inPlace);
  EXPECT_EQ(pt::writeWholeFile("/dev/null", "nothing"), "");
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  fs::remove_all(dir);
}
