#include "app/desktop/internal/desktopui/workspaces/about/sponsors.h"

#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

namespace zuvi::desktopui::about {
namespace {

constexpr const char* kLocal = "http://127.0.0.1:8080";

TEST(SponsorRules, SponsorURL) {
  struct Case {
    const char* url;
    bool want;
  } cases[] = {
      {"https://zuvi.app/api/v1/sponsors", true},
      {"  https://cdn.example.com/a.png ", true},
      {"HTTPS://cdn.example.com/a.png", true},
      {"https://", false},
      {"https://user@cdn.example.com/a.png", false},
      {"http://cdn.example.com/a.png", false},
      {"ftp://cdn.example.com/a.png", false},
      {"not a url", false},
      // Loopback http only on the origin of the configured endpoint.
      {"http://127.0.0.1:8080/avatars/1.png", true},
      {"http://127.0.0.1:8081/avatars/1.png", false},
      {"http://localhost:8080/x", false},
      {"http://[::1]:8080/x", false},
      {"http://127.0.0.1/x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AllowedSponsorURL(c.url, kLocal), c.want) << c.url;
  }
  EXPECT_FALSE(AllowedSponsorURL("http://127.0.0.1:8080/x", ""));
}

TEST(SponsorRules, EndpointOfTheEnvironment) {
  SponsorsEndpoint builtin = SponsorsEndpointOf("  ");
  EXPECT_EQ(builtin.url, kBuiltInSponsorsEndpoint);
  EXPECT_EQ(builtin.loopback_origin, "");
  EXPECT_TRUE(AllowedSponsorURL(builtin.url, builtin.loopback_origin));

  SponsorsEndpoint local = SponsorsEndpointOf(" http://127.0.0.1:9000/api/v1/sponsors ");
  EXPECT_EQ(local.url, "http://127.0.0.1:9000/api/v1/sponsors");
  EXPECT_TRUE(AllowedSponsorURL(local.url, local.loopback_origin));
  EXPECT_TRUE(AllowedSponsorURL("http://127.0.0.1:9000/a.png", local.loopback_origin));
  EXPECT_FALSE(AllowedSponsorURL("http://127.0.0.1:9001/a.png", local.loopback_origin));

  SponsorsEndpoint v6 = SponsorsEndpointOf("http://[::1]/s");
  EXPECT_TRUE(AllowedSponsorURL("http://[::1]:80/a.png", v6.loopback_origin));

  SponsorsEndpoint remote = SponsorsEndpointOf("http://sponsors.example.com/s");
  EXPECT_FALSE(AllowedSponsorURL(remote.url, remote.loopback_origin));
}

TEST(SponsorRules, LinkURL) {
  struct Case {
    const char* url;
    bool want;
  } cases[] = {
      {"https://example.com/me", true},
      {"http://example.com/me", true},
      {"mailto:me@example.com", false},
      {"https://me@example.com", false},
      {"https://", false},
      {"javascript:alert(1)", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(AllowedExternalURL(c.url), c.want) << c.url;
}

TEST(SponsorParsing, KeepsSixtyFourNamedItemsNumberedByPosition) {
  std::string items;
  for (int i = 0; i < 100; ++i) {
    if (!items.empty()) items += ",";
    // Items 3 and 5 have blank names; item 7 has no ID.
    std::string name = (i == 3 || i == 5) ? "  " : fmt::format(" n{} ", i);
    std::string id = i == 7 ? "" : fmt::format(R"("id":"x{}",)", i);
    items += fmt::format(R"({{{}"name":"{}","tier":"gold","extra":1}})", id, name);
  }
  base::Result<std::vector<Sponsor>> got =
      ParseSponsorsJSON(R"({"count":100,"other":[1],"items":[)" + items + "]}");
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_EQ(got->size(), 64u);
  EXPECT_EQ((*got)[0].Name, "n0");
  EXPECT_EQ((*got)[3].Name, "n4");
  EXPECT_EQ((*got)[5].ID, "sponsor-7");
  EXPECT_EQ((*got)[5].Tier, "gold");
  EXPECT_EQ(got->back().Name, "n65");
}

TEST(SponsorParsing, RejectsWhatIsNotASponsorsList) {
  for (const char* body : {"", "[]", "{", R"({"items":{}})", R"({"items":[{"name":3}]})",
                           R"({"items":[1]})", R"({"count":"x","items":[]})"}) {
    EXPECT_FALSE(ParseSponsorsJSON(body)) << body;
  }
  base::Result<std::vector<Sponsor>> empty = ParseSponsorsJSON(R"({"items":null})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(SponsorParsing, Initials) {
  struct Case {
    const char* name;
    const char* want;
  } cases[] = {
      {"blue sky", "BS"}, {"  blue   sky  ", "BS"},
      {"x", "X"},         {"kite", "KI"},
      {"", "?"},          {"   ", "?"},
      {"张三", "张"},     {"café noir", "C"},
      {"élan", "É"},      {"\xff\xfe name", "?"},
  };
  for (const Case& c : cases) EXPECT_EQ(SponsorInitials(c.name), c.want) << c.name;
}

}  // namespace
}  // namespace zuvi::desktopui::about
