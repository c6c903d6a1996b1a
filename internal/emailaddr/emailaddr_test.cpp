#include "internal/emailaddr/emailaddr.h"

#include <string>

#include <gtest/gtest.h>

namespace zuvi::emailaddr {
namespace {

struct Case {
  std::string text;
  bool whole;
  std::string want;
};

TEST(FirstTest, Table) {
  const std::string local64(64, 'a');
  const std::string local65(65, 'a');
  const Case cases[] = {
      {"ann@example.com", true, "ann@example.com"},
      {"write to ann@example.com.", true, "ann@example.com"},
      {"@ann@example.com", true, ""},
      {"ann@example.com@", true, ""},
      {"x@@ann@example.com", true, ""},
      {local64 + "@example.com", true, local64 + "@example.com"},
      {local65 + "@example.com", true, ""},
      {"ann@example.com", false, ""},
      {"ann@example.com and more", false, "ann@example.com"},
      {"first bad@x then ann.b+c@mail.example.org", true, "ann.b+c@mail.example.org"},
      {"ann..b@example.com", true, ""},
      {"ann@-example.com", true, ""},
      {"ann@example.c", true, ""},
      {"ann@example.c0m", true, ""},
      {"no address here", true, ""},
      {"", true, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(First(c.text, c.whole), c.want) << c.text << " whole=" << c.whole;
  }
}

TEST(FirstTest, AddressLongerThanLimitIsRefused) {
  std::string host;
  while (host.size() < 250) host += "abcdefghi.";
  EXPECT_EQ(First("a@" + host + "com", true), "");
}

TEST(IsCandidateRuneTest, Classes) {
  for (char32_t r : std::u32string(U"aZ09._%+-@")) EXPECT_TRUE(isCandidateRune(r));
  for (char32_t r : std::u32string(U" ,;!é#")) EXPECT_FALSE(isCandidateRune(r));
}

}  // namespace
}  // namespace zuvi::emailaddr
