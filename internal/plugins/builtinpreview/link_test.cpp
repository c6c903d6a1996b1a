#include "internal/plugins/builtinpreview/link.h"

#include <string>

#include <gtest/gtest.h>

#include "internal/plugins/builtinpreview/fetch.h"
#include "internal/plugins/builtinpreview/test_http_server.h"
#include "internal/plugins/builtinpreview/test_images.h"

namespace zuvi::builtinpreview {
namespace {

using testing::LoopbackTestPolicy;
using testing::Response;
using testing::TestHTTPServer;

const LoopbackTestPolicy kLoopback;

std::string Page() {
  return R"(<!doctype html><html><head>
    <title>Fallback title</title>
    <meta property="og:title" content="The  Page
Title">
    <meta name="description" content="A page about things.">
    <meta property="og:site_name" content="Example Site">
    <meta property="og:url" content="/canonical">
    <meta property="og:image" content="/cover.png">
    <link rel="icon" href="/icon.png">
    </head><body><p>hello</p></body></html>)";
}

TEST(LinkTest, SingleWebLink) {
  EXPECT_EQ(SingleWebLink("  https://example.com/a?b=c \n"), "https://example.com/a?b=c");
  EXPECT_EQ(SingleWebLink("HTTP://Example.com"), "HTTP://Example.com");
  EXPECT_FALSE(SingleWebLink("see https://example.com"));
  EXPECT_FALSE(SingleWebLink("https://a.com https://b.com"));
  EXPECT_FALSE(SingleWebLink("ftp://example.com/"));
  EXPECT_FALSE(SingleWebLink("https://"));
  EXPECT_FALSE(SingleWebLink("mailto:a@example.com"));
}

TEST(LinkTest, ExcludedHostsCoverSubdomains) {
  std::vector<std::string> excluded = {"example.com", "intranet"};
  EXPECT_TRUE(IsExcludedHost(HostOf("https://Example.COM./x"), excluded));
  EXPECT_TRUE(IsExcludedHost(HostOf("https://a.b.example.com/"), excluded));
  EXPECT_FALSE(IsExcludedHost(HostOf("https://badexample.com/"), excluded));
  EXPECT_TRUE(IsExcludedHost(HostOf("http://intranet:8080/"), excluded));
}

TEST(LinkTest, ParsesPageMetadata) {
  PageMeta m = ParseHTMLMeta(Page(), "http://127.0.0.1:1/dir/page");
  EXPECT_EQ(m.title, "The  Page\nTitle");
  EXPECT_EQ(CleanText(m.title, 256), "The Page Title");
  EXPECT_EQ(m.description, "A page about things.");
  EXPECT_EQ(m.site_name, "Example Site");
  EXPECT_EQ(m.canonical_url, "http://127.0.0.1:1/canonical");
  EXPECT_EQ(m.image_url, "http://127.0.0.1:1/cover.png");
  EXPECT_EQ(m.favicon_url, "http://127.0.0.1:1/icon.png");
  PageMeta bare = ParseHTMLMeta("<title>T</title>", "https://h.example/a/b");
  EXPECT_EQ(bare.title, "T");
  EXPECT_EQ(bare.favicon_url, "https://h.example/favicon.ico");
  EXPECT_EQ(ParseHTMLMeta("<link rel=canonical href='javascript:x'>", "https://h/").canonical_url,
            "");
}

TEST(LinkTest, CleanTextLimitsCharacters) {
  EXPECT_EQ(CleanText("  a\r\nb\x01"
                      "c  ",
                      100),
            "a b c");
  EXPECT_EQ(CleanText("ééééé", 3), "ééé");
  EXPECT_EQ(CleanText("ab\xff"
                      "cd",
                      10),
            "abcd");
}

TEST(LinkTest, BuildsPreviewWithAssets) {
  TestHTTPServer server;
  std::string png = testing::GreyPNG(2, 2, {0, 255, 255, 0});
  server.Route("/page", {.body = Page()});
  server.Route("/cover.png", {.content_type = "image/png", .body = png});
  server.Route("/icon.png", {.content_type = "image/png", .body = png});
  LinkOptions options{.policy = &kLoopback, .timeout_ms = 5000};
  auto ann = BuildLinkPreview(base::Context::Background(), server.URL("/page"), options);
  ASSERT_TRUE(ann) << ann.error().message();
  ASSERT_TRUE(*ann);
  EXPECT_EQ((*ann)->type, "link_preview.v1");
  std::string base = server.URL("");
  EXPECT_EQ((*ann)->payload_json,
            R"({"canonical_url":")" + base + R"(/canonical","site_name":"Example Site",)" +
                R"("title":"The Page Title","description":"A page about things.",)" +
                R"("favicon_asset":"favicon","image_asset":"image"})");
  ASSERT_EQ((*ann)->assets.size(), 2u);
  EXPECT_EQ((*ann)->assets[0].key, "image");
  EXPECT_EQ((*ann)->assets[0].mime, "image/png");
  EXPECT_EQ((*ann)->assets[1].key, "favicon");

  // Without the asset switches only the page is fetched.
  int before = server.requests();
  LinkOptions no_assets{.policy = &kLoopback, .fetch_favicon = false, .fetch_thumbnail = false};
  auto plain = BuildLinkPreview(base::Context::Background(), server.URL("/page"), no_assets);
  ASSERT_TRUE(plain && *plain);
  EXPECT_TRUE((*plain)->assets.empty());
  EXPECT_EQ(server.requests(), before + 1);
}

TEST(LinkTest, AssetsThatAreNotImagesOrTooLargeAreLeftOut) {
  TestHTTPServer server;
  server.Route("/page", {.body = Page()});
  server.Route("/cover.png", {.content_type = "image/png", .body = "GIF89a not a png"});
  server.Route("/icon.png", {.content_type = "image/png",
                             .body = "\x89PNG\r\n\x1a\n" + std::string(70000, 'x')});
  auto ann =
      BuildLinkPreview(base::Context::Background(), server.URL("/page"), {.policy = &kLoopback});
  ASSERT_TRUE(ann && *ann);
  EXPECT_TRUE((*ann)->assets.empty());
  EXPECT_EQ((*ann)->payload_json.find("asset"), std::string::npos);
}

TEST(FetchTest, DefaultPolicyRefusesLoopback) {
  TestHTTPServer server;
  server.Route("/page", {.body = Page()});
  auto resp = Fetch(base::Context::Background(), server.URL("/page"), FetchOptions{});
  ASSERT_FALSE(resp);
  EXPECT_TRUE(resp.error().Is(kErrAddressRefused));
  EXPECT_EQ(server.requests(), 0);
}

TEST(FetchTest, RedirectToPrivateAddressIsRefused) {
  TestHTTPServer server;
  server.Route(
      "/go",
      {.status = 302, .location = "http://10.11.12.13:" + std::to_string(server.port()) + "/page"});
  server.Route("/page", {.body = Page()});
  auto resp = Fetch(base::Context::Background(), server.URL("/go"), {.policy = &kLoopback});
  ASSERT_FALSE(resp);
  EXPECT_TRUE(resp.error().Is(kErrAddressRefused));
  EXPECT_EQ(server.requests(), 1);
  // A redirect that stays on the admitted address is followed.
  server.Route("/local", {.status = 301, .location = server.URL("/page")});
  auto ok = Fetch(base::Context::Background(), server.URL("/local"), {.policy = &kLoopback});
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->final_url, server.URL("/page"));
}

TEST(FetchTest, SlowServerIsCutAtTheTimeLimit) {
  TestHTTPServer server;
  server.Route("/slow", {.hang = true});
  auto start = std::chrono::steady_clock::now();
  auto resp = Fetch(base::Context::Background(), server.URL("/slow"),
                    {.policy = &kLoopback, .timeout_ms = 300});
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(resp);
  EXPECT_TRUE(resp.error().Is(kErrFetchTimeout));
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST(FetchTest, StatusAndSizeLimits) {
  TestHTTPServer server;
  server.Route("/big", {.body = std::string(5000, 'x')});
  auto big = Fetch(base::Context::Background(), server.URL("/big"),
                   {.policy = &kLoopback, .max_bytes = 1000});
  ASSERT_FALSE(big);
  EXPECT_TRUE(big.error().Is(kErrFetchTooLarge));
  auto missing = Fetch(base::Context::Background(), server.URL("/none"), {.policy = &kLoopback});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(kErrFetchFailed));
}

}  // namespace
}  // namespace zuvi::builtinpreview
