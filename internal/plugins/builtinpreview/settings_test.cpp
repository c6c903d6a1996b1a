#include "internal/plugins/builtinpreview/settings.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zuvi::builtinpreview {
namespace {

std::string ValidateError(const Settings& s) {
  auto st = s.Validate();
  return st ? "" : st.error().message();
}

TEST(PreviewSettingsTest, EmptySettingsNormalize) {
  Settings s;
  EXPECT_EQ(ValidateError(s), "");
  auto json = base::json::Marshal(s.Normalized());
  ASSERT_TRUE(json);
  EXPECT_EQ(*json,
            R"({"link_preview":true,"fetch_favicon":true,"fetch_thumbnail":true,)"
            R"("otp_preview":true,"color_preview":true,"json_preview":true,"qr_preview":true,)"
            R"("video_preview":true,"archive_preview":true,"csv_preview":true,)"
            R"("spreadsheet_preview":true,"request_timeout_sec":8})");
  EXPECT_EQ(*base::json::Marshal(s), "{}");
  resolvedSettings r = s.resolve();
  EXPECT_TRUE(r.LinkPreview && r.SpreadsheetPreview);
  EXPECT_EQ(r.RequestTimeoutSec, 8);
}

TEST(PreviewSettingsTest, ValidationMessages) {
  const std::string timeout = "request_timeout_sec must be between 2 and 15";
  const std::string many = "at most 64 excluded domains are allowed";
  const std::string entry = "invalid excluded domain entry";
  auto with_timeout = [](int64_t t) {
    Settings s;
    s.RequestTimeoutSec = t;
    return s;
  };
  auto with_domains = [](std::vector<std::string> d) {
    Settings s;
    s.ExcludedDomains = std::move(d);
    return s;
  };
  std::vector<std::string> sixty_four(63, "a.example");
  sixty_four.push_back("");
  std::vector<std::string> sixty_five(65, "a.example");
  struct Case {
    Settings s;
    std::string want;
  };
  const Case cases[] = {
      {with_timeout(1), timeout},
      {with_timeout(16), timeout},
      {with_timeout(-3), timeout},
      {with_timeout(0), ""},
      {with_timeout(2), ""},
      {with_timeout(15), ""},
      {with_domains(std::vector<std::string>(64, "a.example")), ""},
      {with_domains(sixty_five), many},
      {with_domains(sixty_four), entry},  // counted as written, then the blank entry fails
      {with_domains({"  "}), entry},
      {with_domains({"a b.example"}), entry},
      {with_domains({"a\x01.example"}), entry},
      {with_domains({"\xff.example"}), entry},
      {with_domains({" " + std::string(253, 'a') + " "}), ""},
      {with_domains({std::string(254, 'a')}), entry},
      {with_domains({"Example.COM.", "example.com"}), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ValidateError(c.s), c.want) << c.want;
}

TEST(PreviewSettingsTest, NormalizedCleansDomains) {
  Settings s;
  s.ExcludedDomains = {"  Zeta.Example. ", "", "alpha.example", "ZETA.example", "in ner"};
  s.RequestTimeoutSec = 99;
  Settings n = s.Normalized();
  EXPECT_EQ(n.ExcludedDomains,
            (std::vector<std::string>{"alpha.example", "in ner", "zeta.example"}));
  EXPECT_EQ(n.RequestTimeoutSec, 99);
  Settings blank;
  blank.ExcludedDomains = {" "};
  EXPECT_TRUE(blank.Normalized().ExcludedDomains.empty());
}

TEST(PreviewSettingsTest, Equal) {
  Settings a, b;
  b.LinkPreview = true;
  b.RequestTimeoutSec = 8;
  b.ExcludedDomains = {"X.example."};
  a.ExcludedDomains = {"x.example", "x.EXAMPLE"};
  EXPECT_TRUE(a.Equal(b));
  b.QRPreview = false;
  EXPECT_FALSE(a.Equal(b));
}

}  // namespace
}  // namespace zuvi::builtinpreview
