#include <gtest/gtest.h>

#include "internal/desktopupdate/desktopupdate.h"

namespace zuvi::desktopupdate {
namespace {

TEST(ParseNumberedVersion, AcceptsOnlyCanonicalNumbersAndBuildsInRange) {
  std::optional<NumberedVersion> v = ParseNumberedVersion("1.2.3-build.45");
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, (NumberedVersion{1, 2, 3, 45}));
  EXPECT_TRUE(ParseNumberedVersion("0.0.0-build.999999999"));
  for (const char* bad :
       {"1.2.3-build.0", "1.2.3-build.1000000000", "01.2.3-build.4", "1.2-build.4",
        "1.2.3.4-build.5", "1.2.3-build.+4", "1.2.3", "1.2.3-build.", "1.-2.3-build.4",
        " 1.2.3-build.4", "1.2.3-build.4 ", "1..3-build.4", "1.2.3-build.04"}) {
    EXPECT_FALSE(ParseNumberedVersion(bad)) << bad;
  }
}

TEST(ParseNumberedVersion, OrdersByNumbers) {
  EXPECT_LT(*ParseNumberedVersion("1.9.0-build.5"), *ParseNumberedVersion("1.10.0-build.1"));
  EXPECT_LT(*ParseNumberedVersion("1.2.3-build.4"), *ParseNumberedVersion("1.2.3-build.5"));
}

TEST(AllowedURL, HttpsAnywhereHttpOnlyToLoopback) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://releases.example/feed.json", true},
      {"HTTPS://releases.example/feed.json", true},
      {"http://127.0.0.1:8080/a", true},
      {"http://127.0.0.1/a", true},
      {"http://[::1]/a", true},
      {"http://[::1]:9000/a", true},
      {"http://localhost/a", false},
      {"http://10.0.0.1/a", false},
      {"https://user@releases.example/a", false},
      {"https://user:pw@releases.example/a", false},
      {"ftp://releases.example/a", false},
      {"/relative/path", false},
      {"https://", false},
      {"https://releases.example/a b", false},
  };
  for (const Case& c : cases) EXPECT_EQ(AllowedURL(c.url), c.allowed) << c.url;
}

TEST(CheckUpdateRedirect, FollowsFiveRedirectsToAllowedURLs) {
  for (int made = 1; made <= 5; ++made) {
    EXPECT_TRUE(CheckUpdateRedirect("https://mirror.example/a", made)) << made;
  }
  base::Status sixth = CheckUpdateRedirect("https://mirror.example/a", 6);
  ASSERT_FALSE(sixth);
  EXPECT_EQ(sixth.error().message(), "unsafe update redirect");
  EXPECT_FALSE(CheckUpdateRedirect("http://mirror.example/a", 1));
  EXPECT_TRUE(CheckUpdateRedirect("http://127.0.0.1:1/a", 1));
}

TEST(LocalizedNotes, PicksTheChineseSectionOnlyForZh) {
  const std::string notes = "  Fixes.\n<!-- zh -->\n  修复。 \n";
  EXPECT_EQ(LocalizedNotes(notes, "zh-CN"), "修复。");
  EXPECT_EQ(LocalizedNotes(notes, "ZH"), "修复。");
  EXPECT_EQ(LocalizedNotes(notes, "en"), "Fixes.");
  EXPECT_EQ(LocalizedNotes(notes, "zh_CN"), "Fixes.");
  EXPECT_EQ(LocalizedNotes("Fixes.<!-- zh -->   \n", "zh"), "Fixes.");
  EXPECT_EQ(LocalizedNotes(" Only English ", "zh"), "Only English");
}

TEST(OriginFallback, OnlyForReleasePathsOnTheReleaseOrigin) {
  const std::string official = "https://releases.example";
  const std::string path = "/artifacts/desktop/2.5.0/build.9/zuvi-linux.tar.gz";
  struct Case {
    std::string url;
    std::string base;
    std::string want;
  } cases[] = {
      {official + path, "", official + path + "?source=origin"},
      {"https://127.0.0.1:4000" + path, "https://127.0.0.1:4000/",
       "https://127.0.0.1:4000" + path + "?source=origin"},
      {"https://127.0.0.1:4000" + path, "", ""},
      {"https://127.0.0.1:4001" + path, "https://127.0.0.1:4000", ""},
      {official + path + "?", "", ""},
      {official + path + "?a=b", "", ""},
      {official + path + "#x", "", ""},
      {"https://other.example" + path, "", ""},
      {official + "/artifacts/desktop/2.5.0/build.8/zuvi-linux.tar.gz", "", ""},
      {official + "/artifacts/desktop/2.5.0/build.9/sub/zuvi-linux.tar.gz", "", ""},
      {official + "/artifacts/desktop/2.5.0/build.9/zuvi-linux.zip", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OriginFallback(c.url, c.base, "2.5.0", 9, official), c.want) << c.url;
  }
}

TEST(IdentityMatches, EveryMemberMustMatch) {
  EXPECT_TRUE(IdentityMatches(
      R"({"Product":"desktop","version":"2.5.0","TARGET":"linux-amd64","build_number":9})", "2.5.0",
      9, "linux-amd64"));
  EXPECT_FALSE(IdentityMatches(
      R"({"product":"desktop","version":"2.5.0","target":"linux-amd64","build_number":8})", "2.5.0",
      9, "linux-amd64"));
  EXPECT_FALSE(IdentityMatches(
      R"({"product":"cli","version":"2.5.0","target":"linux-amd64","build_number":9})", "2.5.0", 9,
      "linux-amd64"));
  EXPECT_FALSE(IdentityMatches("not json", "2.5.0", 9, "linux-amd64"));
}

}  // namespace
}  // namespace zuvi::desktopupdate
