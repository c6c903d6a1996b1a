#include "app/desktop/internal/desktopui/workspaces/settings/externalapi/values.h"

#include <gtest/gtest.h>

#include <string>

namespace zuvi::desktopui::externalapi {
namespace {

TEST(ExternalListenTest, SplitsAndFallsBackToTheDefaults) {
  const struct {
    std::string listen;
    ListenParts want;
  } cases[] = {
      {"127.0.0.1:17420", {"127.0.0.1", "17420"}},
      {"  0.0.0.0:9000\n", {"0.0.0.0", "9000"}},
      {"localhost:8080", {"localhost", "8080"}},
      {"[::1]:8080", {"::1", "8080"}},
      {":9000", {"127.0.0.1", "9000"}},
      {"0.0.0.0:", {"0.0.0.0", "17420"}},
      {"localhost", {"127.0.0.1", "17420"}},      // no port
      {"::1:8080", {"127.0.0.1", "17420"}},       // IPv6 without brackets
      {"[::1]x:80", {"127.0.0.1", "17420"}},      // junk after the bracket
      {"[::1:80", {"127.0.0.1", "17420"}},        // unclosed bracket
      {"1.2.3.4:80:90", {"127.0.0.1", "17420"}},  // too many colons
      {"", {"127.0.0.1", "17420"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitExternalListen(c.listen), c.want) << c.listen;
}

TEST(ExternalListenTest, JoinsIPv6InBracketsAndRoundTrips) {
  EXPECT_EQ(JoinExternalListen("::1", "8080"), "[::1]:8080");
  EXPECT_EQ(JoinExternalListen("localhost", "9000"), "localhost:9000");
  EXPECT_EQ(JoinExternalListen("0.0.0.0", "17420"), "0.0.0.0:17420");
  for (std::string listen : {"[::1]:1", "127.0.0.1:65535", "localhost:80"}) {
    ListenParts p = SplitExternalListen(listen);
    EXPECT_EQ(JoinExternalListen(p.host, p.port), listen);
  }
}

TEST(ExternalPortTest, AcceptsOnlyTheCanonicalDecimal) {
  const struct {
    std::string text;
    uint16_t port;  // 0: rejected
    bool warning;
  } cases[] = {
      {"8080", 8080, false},   {" 8080", 8080, false}, {"8080 ", 8080, false},
      {"65535", 65535, false}, {"1024", 1024, false},  {"1", 1, true},
      {"80", 80, true},        {"1023", 1023, true},   {"08080", 0, false},
      {"+8080", 0, false},     {"-1", 0, false},       {"0", 0, false},
      {"65536", 0, false},     {"", 0, false},         {"   ", 0, false},
      {"80a", 0, false},       {"8 080", 0, false},    {"0x50", 0, false},
  };
  for (const auto& c : cases) {
    PortCheck got = ValidateExternalPort(c.text);
    EXPECT_EQ(got.port, c.port) << "'" << c.text << "'";
    EXPECT_EQ(got.error.empty(), c.port != 0) << "'" << c.text << "'";
    EXPECT_EQ(!got.warning.empty(), c.warning) << "'" << c.text << "'";
  }
  EXPECT_EQ(ValidateExternalPort("x").error, kPortError);
  EXPECT_EQ(ValidateExternalPort("80").warning, kPortWarning);
}

std::string Bullets(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "•";
  return out;
}

TEST(ExternalTokenMaskTest, HidesAllButTheEnds) {
  const struct {
    std::string token;
    std::string want;
  } cases[] = {
      {"", ""},
      {"abc", Bullets(3)},
      {"abcdefghijklm", Bullets(13)},
      {"abcdefghijklmn", "abcde" + Bullets(16) + "klmn"},
      {"zuvi_ext_0123456789abcdef", "zuvi_ext_" + Bullets(16) + "cdef"},
      {"zuvi_ext_0123", Bullets(13)},  // short: the prefix is no exception
      {std::string(64, 'f'), "fffff" + Bullets(16) + "ffff"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskExternalAPIToken(c.token), c.want) << c.token;
}

TEST(ExternalDocsTest, EnglishOnlyForEnglish) {
  std::string en = ExternalAPIDocsURL("en");
  std::string zh = ExternalAPIDocsURL("zh-CN");
  EXPECT_NE(en, zh);
  for (std::string lang : {"en-US", "EN", "En-gb"}) EXPECT_EQ(ExternalAPIDocsURL(lang), en);
  for (std::string lang : {"ja", "de", "", "e", "pt-BR"}) EXPECT_EQ(ExternalAPIDocsURL(lang), zh);
  EXPECT_TRUE(en.starts_with("https://"));
  EXPECT_TRUE(zh.starts_with("https://"));
}

}  // namespace
}  // namespace zuvi::desktopui::externalapi
