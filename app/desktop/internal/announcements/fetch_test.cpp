#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/desktop/internal/announcements/announcements.h"
#include "base/context.h"
#include "internal/desktopupdate/https_test_util.h"
#include "internal/localapi/transport.h"

namespace zuvi::announcements {
namespace {

using desktopupdate::testing::HttpsReply;
using desktopupdate::testing::HttpsRequest;
using desktopupdate::testing::HttpsServer;
using desktopupdate::testing::Reply;

std::string Feed(std::string entries) { return R"({"announcements":[)" + entries + "]}"; }

constexpr const char* kEntry =
    R"({"id":" a1 ","severity":"info","title":" Hello ","content":"Body","publishedAt":"2026-01-02T03:04:05Z"})";

class FeedFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("feed-" + std::to_string(reinterpret_cast<uintptr_t>(this)));
    std::filesystem::create_directories(dir_ / "plain");
    tls_ = std::make_unique<HttpsServer>(dir_.string(),
                                         [this](const HttpsRequest& r) { return handler_(r); });
    plain_ = std::make_unique<HttpsServer>(
        dir_.string() + "/plain", [this](const HttpsRequest& r) { return handler_(r); }, true);
    ASSERT_TRUE(tls_->ok());
    ASSERT_TRUE(plain_->ok());
    client_ =
        DefaultClientWith(api::NewURLTransport({.keep_alive = false, .ca_file = tls_->ca_file()}));
  }
  void TearDown() override {
    tls_.reset();
    plain_.reset();
    std::filesystem::remove_all(dir_);
  }
  base::Result<std::vector<Announcement>> Get(std::string endpoint,
                                              FetchRequest r = FetchRequest()) {
    r.endpoint = std::move(endpoint);
    return Fetch(base::Context::Background(), &client_, r);
  }
  void Serve(std::function<HttpsReply(const HttpsRequest&)> h) { handler_ = std::move(h); }

  std::filesystem::path dir_;
  std::function<HttpsReply(const HttpsRequest&)> handler_ = [](const HttpsRequest&) {
    return Reply(200, Feed(kEntry));
  };
  std::unique_ptr<HttpsServer> tls_, plain_;
  Client client_;
};

TEST_F(FeedFetch, ReadsTrimmedEntriesWithTheRequestItDescribes) {
  base::Result<std::vector<Announcement>> got =
      Get(tls_->origin() + "/announcements?x=1", {.target_version = "1.4.0",
                                                  .channel = "stable",
                                                  .locale = "ja",
                                                  .app_version = "1.4.0-build.12"});
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].ID, "a1");
  EXPECT_EQ((*got)[0].Title, "Hello");
  EXPECT_FALSE((*got)[0].EndsAt.has_value());
  std::vector<HttpsRequest> reqs = tls_->requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target,
            "/announcements?channel=stable&locale=ja&product=desktop&target_version=1.4.0&x=1");
  EXPECT_EQ(reqs[0].header("Accept"), "application/json");
  EXPECT_EQ(reqs[0].header("User-Agent"), "RiraDeriDide/1.4.0");
}

TEST_F(FeedFetch, PlainHttpOnlyToLoopback) {
  const std::string port = plain_->origin().substr(plain_->origin().rfind(':'));
  base::Result<std::vector<Announcement>> got = Get("http://localhost" + port + "/feed");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->size(), 1u);
  base::Result<std::vector<Announcement>> beta =
      Get(plain_->origin() + "/feed", {.channel = "beta"});
  ASSERT_TRUE(beta);
  EXPECT_EQ(plain_->requests().back().target, "/feed?product=desktop");
  base::Result<std::vector<Announcement>> bad = Get("http://feed.example/feed");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid announcements endpoint");
  EXPECT_EQ(tls_->requests().size(), 0u);
}

TEST_F(FeedFetch, RedirectsAreFollowedByHandAndCheckedAtEveryHop) {
  struct Case {
    std::string name;
    int hops;            // redirects before the feed
    std::string unsafe;  // a redirect target instead of the next hop
    bool ok;
  } cases[] = {
      {"five", 5, "", true},
      {"sixth", 6, "", false},
      {"to plain http elsewhere", 1, "http://feed.example/feed", false},
      {"to loopback http", 1, plain_->origin() + "/feed", true},
      {"with user information", 1, "https://user:pw@" + tls_->origin().substr(8) + "/feed", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> served{0};
    Serve([&](const HttpsRequest& r) {
      ++served;
      if (!r.target.starts_with("/r")) return Reply(200, Feed(kEntry));
      int n = std::stoi(r.target.substr(2));
      if (n >= c.hops) return Reply(200, Feed(kEntry));
      std::string next = !c.unsafe.empty() ? c.unsafe : "/r" + std::to_string(n + 1);
      return Reply(302, "", {{"Location", next}});
    });
    base::Result<std::vector<Announcement>> got = Get(tls_->origin() + "/r0");
    EXPECT_EQ(bool(got), c.ok) << (got ? "" : got.error().message());
    if (!c.ok) {
      EXPECT_TRUE(got.error().Is(kErrUnsafeRedirect));
      EXPECT_EQ(got.error().message(), "fetch announcements: unsafe announcements redirect");
      // The refused target is never requested.
      EXPECT_EQ(served.load(), c.unsafe.empty() ? 6 : 1);
    }
  }
}

TEST_F(FeedFetch, StatusAndSizeLimits) {
  const std::string head = R"({"announcements":[],"pad":")";
  const std::string tail = R"("})";
  const std::string exact =
      head + std::string(kMaxBodyBytes - head.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(exact.size(), static_cast<size_t>(kMaxBodyBytes));
  struct Case {
    std::string name;
    HttpsReply reply;
    std::string error;  // empty: success
  } cases[] = {
      {"1 MiB", Reply(200, exact), ""},
      {"1 MiB and a byte", Reply(200, exact + " "), "cannot read announcements response"},
      {"cut short", Reply(200, exact), "cannot read announcements response"},
      {"503", Reply(503, "{}"), "announcements returned HTTP 503"},
      {"not JSON", Reply(200, "<html>"), "invalid announcements response"},
  };
  cases[2].reply.cut_after = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Serve([&](const HttpsRequest&) { return c.reply; });
    base::Result<std::vector<Announcement>> got = Get(tls_->origin() + "/f");
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_TRUE(got->empty());
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
}

TEST_F(FeedFetch, OneBudgetForTheWholeFetch) {
  Serve([](const HttpsRequest&) {
    HttpsReply r = Reply(200, "{");
    r.content_length = 10;
    r.stall = true;
    return r;
  });
  client_.timeout_ms = 200;  // the 8 s budget, shortened
  base::Result<std::vector<Announcement>> got = Get(tls_->origin() + "/f");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "cannot read announcements response");
}

TEST(ParseResponse, OneBadEntryRejectsTheFeed) {
  auto entry = [](std::string extra) {
    return R"({"id":"a","severity":"info","title":"T","publishedAt":"2026-01-02T03:04:05Z")" +
           extra + "}";
  };
  struct Case {
    std::string name;
    std::string body;
    std::string error;  // empty: accepted
  } cases[] = {
      {"empty object", "{}", "invalid announcements response"},
      {"null list", R"({"announcements":null})", "invalid announcements response"},
      {"empty list", R"({"announcements":[]})", ""},
      {"names in any case",
       R"({"ANNOUNCEMENTS":[{"ID":"a","Severity":"info","TITLE":"T","publishedat":"2026-01-02T03:04:05+08:00","unknown":1}]})",
       ""},
      {"capitalised severity", Feed(entry(R"(,"severity":"Info")")), "invalid announcement fields"},
      {"blank title",
       Feed(R"({"id":"a","severity":"info","title":"  ","publishedAt":"2026-01-02T03:04:05Z"})"),
       "invalid announcement fields"},
      {"bad published",
       Feed(R"({"id":"a","severity":"info","title":"T","publishedAt":"2026-01-02"})"),
       "invalid announcement publication time"},
      {"null ends", Feed(entry(R"(,"endsAt":null)")), ""},
      {"bad ends", Feed(entry(R"(,"endsAt":"soon")")), "invalid announcement expiry time"},
      {"http action", Feed(entry(R"(,"actionUrl":"http://x.example")")),
       "invalid announcement actionUrl"},
      {"long action",
       Feed(entry(R"(,"actionUrl":"https://x.example/)" + std::string(2049, 'a') + "\"")),
       "invalid announcement actionUrl"},
      {"blank action", Feed(entry(R"(,"actionUrl":"   ")")), ""},
      {"good then bad", Feed(entry("") + "," + entry(R"(,"severity":"loud")")),
       "invalid announcement fields"},
      {"wrong type", Feed(entry(R"(,"requireAcknowledgement":"yes")")),
       "invalid announcements response"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<std::vector<Announcement>> got = ParseResponse(c.body);
    if (c.error.empty()) {
      EXPECT_TRUE(got) << got.error().message();
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
  base::Result<std::vector<Announcement>> blank =
      ParseResponse(Feed(entry(R"(,"actionUrl":"   ")")));
  ASSERT_TRUE(blank);
  EXPECT_EQ((*blank)[0].ActionURL, "");
}

}  // namespace
}  // namespace zuvi::announcements
