// Parse errors told for a person: the line and column come from the text, counted in
// characters, and the characters last read stay out of the message.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
