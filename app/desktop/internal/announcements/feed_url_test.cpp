#include "app/desktop/internal/announcements/feed_url.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/desktop/internal/announcements/announcements.h"

namespace zuvi::announcements {
namespace {

TEST(FeedURLRules, FeedAndActionURLs) {
  struct Case {
    const char* url;
    bool feed, action;
  } cases[] = {
      {"https://feed.example/announcements", true, true},
      {"  HTTPS://feed.example/a  ", true, true},
      {"http://localhost:8080/a", true, false},
      {"http://127.0.0.1:9/a", true, false},
      {"http://[::1]:9/a", true, false},
      {"http://example.com/a", false, false},
      {"http://127.0.0.2/a", false, false},
      {"http://127.1/a", false, false},  // not rewritten into a loopback address
      {"https://user:pw@feed.example/a", false, false},
      {"https://@feed.example/a", false, false},
      {"https:///a", false, false},
      {"http:///localhost/a", false, false},
      {"https:feed.example", false, false},
      {"ftp://feed.example/a", false, false},
      {"https://feed.example:80x/a", false, false},
      {"https://[::1/a", false, false},
      {"https://[zz::1]/a", false, false},
      {"https://feed example/a", false, false},
      {"https://feed.example/%zz", false, false},
      {"", false, false},
      {"feed.example/a", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AllowedFeedURL(c.url), c.feed) << c.url;
    EXPECT_EQ(AllowedActionURL(c.url), c.action) << c.url;
  }
  const std::string base = "https://a.example/";
  EXPECT_TRUE(AllowedActionURL(base + std::string(2048 - base.size(), 'x')));
  EXPECT_FALSE(AllowedActionURL(base + std::string(2049 - base.size(), 'x')));
}

TEST(FeedURLRules, RedirectsAreCheckedPerHopAndCounted) {
  EXPECT_TRUE(CheckFeedRedirect("https://b.example/x", 5));
  base::Status sixth = CheckFeedRedirect("https://b.example/x", 6);
  ASSERT_FALSE(sixth);
  EXPECT_TRUE(sixth.error().Is(kErrUnsafeRedirect));
  EXPECT_FALSE(CheckFeedRedirect("http://b.example/x", 1));
  EXPECT_TRUE(CheckFeedRedirect("http://localhost/x", 1));
}

TEST(FeedRequestURL, QueryIsSetSortedAndEncoded) {
  struct Case {
    FetchRequest request;
    std::string want;
  } cases[] = {
      {{.endpoint = "https://f.example/announcements",
        .target_version = " 1.2.3 ",
        .channel = "stable",
        .locale = "zh-CN"},
       "https://f.example/announcements?channel=stable&locale=zh-CN&product=desktop&"
       "target_version=1.2.3"},
      {{.endpoint = "https://f.example/a?z=1&product=web&a=x+y", .channel = "beta"},
       "https://f.example/a?a=x+y&product=desktop&z=1"},
      {{.endpoint = "https://f.example/a", .channel = "alpha", .locale = "pt-BR"},
       "https://f.example/a?channel=alpha&locale=pt-BR&product=desktop"},
      {{.endpoint = "https://f.example/a#frag", .channel = "Stable"},
       "https://f.example/a?product=desktop#frag"},
      {{.endpoint = "https://f.example/a?k=%C3%A9&k=2"},
       "https://f.example/a?k=%C3%A9&k=2&product=desktop"},
  };
  for (const Case& c : cases) {
    base::Result<std::string> got = FeedRequestURL(c.request);
    ASSERT_TRUE(got) << c.request.endpoint << ": " << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
  for (const char* bad :
       {"http://feed.example/a", "https://u@f.example/a", "https://f.example/?a=%zz"}) {
    base::Result<std::string> got = FeedRequestURL({.endpoint = bad});
    ASSERT_FALSE(got) << bad;
    EXPECT_TRUE(got.error().Is(kErrInvalidEndpoint)) << bad;
    EXPECT_TRUE(got.error().message().starts_with("invalid announcements endpoint")) << bad;
  }
}

TEST(FeedRequestURL, EnvironmentReplacesTheBuiltInEndpoint) {
  struct Case {
    const char* env;  // nullptr: unset
    std::string want;
    bool ok;
  } cases[] = {
      {nullptr, std::string(kBuiltInEndpoint), true},
      {"   ", std::string(kBuiltInEndpoint), true},
      {" http://localhost:4321/feed ", "http://localhost:4321/feed", true},
      {"http://feed.example/feed", "http://feed.example/feed", false},
      {"https://u:p@feed.example/feed", "https://u:p@feed.example/feed", false},
  };
  for (const Case& c : cases) {
    if (c.env) {
      setenv(std::string(kEndpointEnv).c_str(), c.env, 1);
    } else {
      unsetenv(std::string(kEndpointEnv).c_str());
    }
    EXPECT_EQ(DefaultEndpoint(), c.want);
    base::Result<std::string> url = FeedRequestURL({});
    EXPECT_EQ(bool(url), c.ok) << (c.env ? c.env : "(unset)");
    if (!c.ok) {
      EXPECT_EQ(url.error().message(), "invalid announcements endpoint");
    }
  }
  unsetenv(std::string(kEndpointEnv).c_str());
  EXPECT_TRUE(kBuiltInEndpoint.starts_with("https://"));
  EXPECT_TRUE(kBuiltInEndpoint.ends_with("/announcements"));
}

TEST(ResolveReference, LocationForms) {
  base::Result<FeedURL> base = ParseFeedURL("https://a.example/dir/feed?x=1");
  ASSERT_TRUE(base);
  struct Case {
    const char* ref;
    const char* want;
  } cases[] = {
      {"https://b.example/n", "https://b.example/n"},
      {"//c.example/n?q", "https://c.example/n?q"},
      {"/root", "https://a.example/root"},
      {"next", "https://a.example/dir/next"},
      {"../up?y=2", "https://a.example/up?y=2"},
      {"?only=q", "https://a.example/dir/feed?only=q"},
      {"http://evil.example/", "http://evil.example/"},
  };
  for (const Case& c : cases) {
    base::Result<FeedURL> got = ResolveReference(*base, c.ref);
    ASSERT_TRUE(got) << c.ref;
    EXPECT_EQ(got->String(), c.want) << c.ref;
  }
  EXPECT_FALSE(ResolveReference(*base, "https://bad host/"));
}

}  // namespace
}  // namespace zuvi::announcements
