#include "engine/pipeline/enrich_result.h"

#include <gtest/gtest.h>

#include "engine/pipeline/test_util.h"

namespace zuvi::engine::pipeline {
namespace {

plugin::EnrichmentAsset Asset(std::string key, size_t size, std::string mime = "image/png") {
  return plugin::EnrichmentAsset{std::move(key), std::move(mime), std::vector<uint8_t>(size, 1)};
}

std::string Check(const plugin::EnrichmentResult& r) {
  base::Status st = ValidateEnrichmentResult({"link_preview.v1", "json_preview.v1"}, r);
  return st ? std::string() : TextOf(st.error());
}

TEST(EnrichResultTest, Rules) {
  const auto ok = [](auto adjust) {
    plugin::EnrichmentResult r;
    r.status = "ok";
    adjust(r);
    return r;
  };
  struct Case {
    std::string name;
    plugin::EnrichmentResult r;
    std::string want;
  } cases[] = {
      {"empty ok", ok([](auto&) {}), ""},
      {"skipped with a tag",
       [] {
         plugin::EnrichmentResult r;
         r.status = "skipped";
         r.add_tags = {"t"};
         return r;
       }(),
       "invalid_argument: skipped enrichment must carry no output"},
      {"status", ok([](auto& r) { r.status = "done"; }),
       "invalid_argument: invalid enrichment status"},
      {"same tag twice", ok([](auto& r) {
         r.add_tags = {"a", "a"};
       }),
       "invalid_argument: invalid enrichment tag"},
      {"64-byte tag", ok([](auto& r) { r.add_tags = {std::string(64, 'a')}; }), ""},
      {"65-byte tag", ok([](auto& r) { r.add_tags = {std::string(65, 'a')}; }),
       "invalid_argument: invalid enrichment tag"},
      {"undeclared type", ok([](auto& r) {
         r.annotations = {{"table_preview.v1", "{}", {}}};
       }),
       "invalid_argument: undeclared or duplicate annotation type"},
      {"bad payload", ok([](auto& r) {
         r.annotations = {{"json_preview.v1", "{", {}}};
       }),
       "invalid_argument: invalid annotation payload"},
      {"gif asset", ok([](auto& r) {
         r.annotations = {{"json_preview.v1", "{}", {Asset("a", 1, "image/gif")}}};
       }),
       "invalid_argument: invalid annotation asset descriptor"},
      {"capital png", ok([](auto& r) {
         r.annotations = {{"json_preview.v1", "{}", {Asset("a", 1, "IMAGE/PNG")}}};
       }),
       "invalid_argument: invalid annotation asset descriptor"},
      {"duplicate key", ok([](auto& r) {
         r.annotations = {{"json_preview.v1", "{}", {Asset("a", 1), Asset("a", 1)}}};
       }),
       "invalid_argument: duplicate annotation asset key"},
      {"aggregate assets", ok([](auto& r) {
         r.annotations = {
             {"json_preview.v1", "{}", {Asset("a", 262144), Asset("b", 37856)}},
             {"link_preview.v1", R"({"title":"t"})", {Asset("a", 262144), Asset("b", 37856)}}};
       }),
       "limit_exceeded: aggregate annotation assets too large"},
  };
  for (const Case& c : cases) EXPECT_EQ(Check(c.r), c.want) << c.name;
}

TEST(EnrichResultTest, LinkPreview) {
  const std::map<std::string, int64_t> assets = {{"icon", 100}, {"big", 70000}};
  struct Case {
    std::string payload;
    std::string want;
  } cases[] = {
      {R"({"title":"A page","canonical_url":"HTTPS://example.com/x","favicon_asset":"icon"})", ""},
      {R"({"title":"t","extra":1})", "invalid_argument: invalid link_preview.v1 payload"},
      {R"({"title":"t"} {"title":"u"})", "invalid_argument: trailing link_preview.v1 payload"},
      {R"({"site_name":"only"})",
       "invalid_argument: link_preview.v1 requires title or description"},
      {R"({"title":"t","canonical_url":"ftp://example.com"})",
       "invalid_argument: invalid link preview canonical_url scheme"},
      {R"({"title":"a\rb"})", "invalid_argument: invalid link preview text field"},
      {R"({"title":"t","favicon_asset":"none"})", "invalid_argument: missing favicon asset"},
      {R"({"title":"t","favicon_asset":"big"})", "limit_exceeded: favicon asset exceeds limit"},
      {R"({"description":"d","image_asset":"big"})", ""},
  };
  for (const Case& c : cases) {
    base::Status st = ValidateLinkPreviewV1(c.payload, assets);
    EXPECT_EQ(st ? std::string() : TextOf(st.error()), c.want) << c.payload;
  }
}

TEST(EnrichResultTest, PlainText) {
  EXPECT_TRUE(ValidPlainText("", 0));
  EXPECT_TRUE(ValidPlainText("tab\tand\nline", 20));
  EXPECT_FALSE(ValidPlainText("a\x7f", 5));
  EXPECT_FALSE(ValidPlainText("\xc2\x85", 5));  // U+0085
  EXPECT_TRUE(ValidPlainText("\xc3\xa9\xc3\xa9", 2));
  EXPECT_FALSE(ValidPlainText("\xc3\xa9\xc3\xa9", 1));
}

}  // namespace
}  // namespace zuvi::engine::pipeline
