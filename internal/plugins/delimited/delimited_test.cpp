#include "internal/plugins/delimited/delimited.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zuvi::plugins::delimited {
namespace {

using Records = std::vector<std::vector<std::string>>;

base::Result<Records> ReadAllRecords(std::string_view text, char delim) {
  Reader r(text, delim);
  Records out;
  std::vector<std::string> fields;
  for (;;) {
    auto more = r.Next(fields);
    if (!more) return base::Err(more.error());
    if (!*more) return out;
    out.push_back(fields);
  }
}

TEST(DelimitedReaderTest, ReadsRecords) {
  struct Case {
    std::string text;
    char delim;
    Records want;
  };
  const Case cases[] = {
      {"a,b\n1,2\n", ',', {{"a", "b"}, {"1", "2"}}},
      {"a,b\r\n1,2", ',', {{"a", "b"}, {"1", "2"}}},
      {"\n\na,b\n\n1,2\n\n", ',', {{"a", "b"}, {"1", "2"}}},
      {"\"x,\"\"y\"\"\",  z\n", ',', {{"x,\"y\"", "  z"}}},
      {"\"multi\nline\",b", ',', {{"multi\nline", "b"}}},
      {"a\tb\n1\t2", '\t', {{"a", "b"}, {"1", "2"}}},
      {"a,,\n", ',', {{"a", "", ""}}},
      {"", ',', {}},
  };
  for (const Case& c : cases) {
    auto got = ReadAllRecords(c.text, c.delim);
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(DelimitedReaderTest, RefusesMalformedQuoting) {
  for (std::string text : {"a\"b,c\n", "\"open,b\n", "\"q\"x,b\n"}) {
    EXPECT_FALSE(ReadAllRecords(text, ',')) << text;
  }
}

}  // namespace
}  // namespace zuvi::plugins::delimited
