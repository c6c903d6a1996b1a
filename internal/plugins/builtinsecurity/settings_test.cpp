#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/plugins/builtinsecurity/builtinsecurity.h"

namespace zuvi::builtinsecurity {
namespace {

std::string ValidateError(const Settings& s) {
  auto st = s.Validate();
  return st ? "" : st.error().message();
}

TEST(SettingsTest, EmptySettingsNormalizeToDefaults) {
  Settings s;
  EXPECT_EQ(ValidateError(s), "");
  Settings n = s.Normalized();
  EXPECT_EQ(n.Mode, "block");
  EXPECT_EQ(n.ExpireSeconds, 300);
  EXPECT_EQ(n.Tag, "sensitive");
  EXPECT_EQ(n.MaxScanBytes, 65536);
  for (const auto* sw : {&n.InterceptReceived, &n.Notify, &n.DetectPrivateKeys,
                         &n.DetectTokensAndJWT, &n.DetectConnectionStrings, &n.DetectCredentials,
                         &n.DetectPasswordManagers, &n.DetectSensitiveFiles}) {
    EXPECT_EQ(*sw, std::optional<bool>(true));
  }
  auto json = base::json::Marshal(n);
  ASSERT_TRUE(json);
  EXPECT_EQ(*json,
            R"({"mode":"block","expire_seconds":300,"tag":"sensitive","intercept_received":true,)"
            R"("notify":true,"detect_private_keys":true,"detect_tokens_and_jwt":true,)"
            R"("detect_connection_strings":true,"detect_credentials":true,)"
            R"("detect_password_managers":true,"detect_sensitive_files":true,)"
            R"("max_scan_bytes":65536})");
  EXPECT_EQ(*base::json::Marshal(s), "{}");
}

TEST(SettingsTest, ValidationMessages) {
  auto with = [](auto change) {
    Settings s;
    change(s);
    return s;
  };
  const std::string mode = "mode must be block, block_sync or expire";
  const std::string expire = "expire_seconds must be between 10 and 86400";
  const std::string tag = "invalid sensitive tag";
  const std::string scan = "max_scan_bytes must be between 1024 and 1048576";
  const std::string opt = "builtin.security: invalid option";
  struct Case {
    Settings s;
    std::string want;
  };
  const Case cases[] = {
      {with([](Settings& s) { s.Mode = "Block"; }), mode},
      {with([](Settings& s) { s.Mode = " block"; }), mode},
      {with([](Settings& s) { s.Mode = "expire"; }), ""},
      {with([](Settings& s) { s.Mode = "block_sync"; }), ""},
      {with([](Settings& s) { s.ExpireSeconds = 9; }), expire},
      {with([](Settings& s) { s.ExpireSeconds = 86401; }), expire},
      {with([](Settings& s) { s.ExpireSeconds = -5; }), expire},
      {with([](Settings& s) { s.ExpireSeconds = 10; }), ""},
      {with([](Settings& s) { s.ExpireSeconds = 86400; }), ""},
      {with([](Settings& s) { s.Tag = " sensitive"; }), tag},
      {with([](Settings& s) { s.Tag = std::string(65, 't'); }), tag},
      {with([](Settings& s) { s.Tag = std::string(64, 't'); }), ""},
      {with([](Settings& s) { s.Tag = "a\tb"; }), tag},
      {with([](Settings& s) { s.Tag = "\xff"; }), tag},
      {with([](Settings& s) { s.MaxScanBytes = 1023; }), scan},
      {with([](Settings& s) { s.MaxScanBytes = 1048577; }), scan},
      {with([](Settings& s) { s.MaxScanBytes = 1024; }), ""},
      {with([](Settings& s) { s.MaxScanBytes = 1048576; }), ""},
      {with([](Settings& s) { s.BlockedApps.assign(64, "app"); }), ""},
      {with([](Settings& s) { s.BlockedApps.assign(65, "app"); }), opt},
      {with([](Settings& s) { s.AllowedApps.assign(65, "app"); }), opt},
      {with([](Settings& s) { s.CustomPatterns.assign(33, "x"); }), opt},
      {with([](Settings& s) { s.CustomKeywords.assign(65, "x"); }), opt},
      {with([](Settings& s) { s.AllowedApps = {"  "}; }), opt},
      {with([](Settings& s) { s.BlockedApps = {"a\x01"}; }), opt},
      {with([](Settings& s) { s.BlockedApps = {std::string(257, 'a')}; }), opt},
      {with([](Settings& s) { s.CustomPatterns = {std::string(512, 'a')}; }), ""},
      {with([](Settings& s) { s.CustomPatterns = {std::string(513, 'a')}; }), opt},
      {with([](Settings& s) { s.CustomPatterns = {"("}; }), opt},
      {with([](Settings& s) { s.CustomPatterns = {"  "}; }), opt},
      {with([](Settings& s) { s.CustomKeywords = {std::string(128, 'k')}; }), ""},
      {with([](Settings& s) { s.CustomKeywords = {std::string(129, 'k')}; }), opt},
      // The first failure wins.
      {with([](Settings& s) {
         s.Mode = "x";
         s.ExpireSeconds = 1;
       }),
       mode},
  };
  for (const Case& c : cases) EXPECT_EQ(ValidateError(c.s), c.want) << c.want;
}

TEST(SettingsTest, AccessorsReturnStoredValuesUnchecked) {
  Settings s;
  s.Mode = "bogus";
  s.DetectCredentials = false;
  EXPECT_EQ(s.EffectiveMode(), "bogus");
  EXPECT_FALSE(s.DetectCredentialsEnabled());
  EXPECT_TRUE(s.DetectPrivateKeysEnabled());
  s.Mode = "expire";
  EXPECT_EQ(s.EffectiveExpireSeconds(), 300);
}

TEST(SettingsTest, NormalizedCleansLists) {
  Settings s;
  s.AllowedApps = {" Foo.EXE ", "", "  ", "Foo.EXE"};
  s.CustomKeywords = {"  Project Falcon  "};
  s.CustomPatterns = {"  spaced  "};
  Settings n = s.Normalized();
  EXPECT_EQ(n.AllowedApps, (std::vector<std::string>{"Foo.EXE", "Foo.EXE"}));
  EXPECT_EQ(n.CustomKeywords, (std::vector<std::string>{"Project Falcon"}));
  EXPECT_EQ(n.CustomPatterns, (std::vector<std::string>{"  spaced  "}));
  EXPECT_EQ(canonicalList({" ", ""}), std::vector<std::string>{});
}

TEST(DetectorTest, AppNamesNormaliseAlike) {
  auto set = normalizeAppSet({"KEEPER.EXE", "keeper.app", " Keeper "});
  ASSERT_TRUE(set);
  ASSERT_TRUE(set->has_value());
  EXPECT_EQ(**set, (std::set<std::string>{"keeper"}));
  EXPECT_EQ(normalizeAppToken(".exe"), "");
  EXPECT_EQ(normalizeAppToken("x.app.exe"), "x");
  auto empty = normalizeAppSet({});
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->has_value());
}

TEST(DetectorTest, KeywordsHeldTrimmedInLowerCase) {
  detectorOptions opts;
  opts.CustomKeywords = {"  Project FALCON "};
  auto d = newDetector(opts);
  ASSERT_TRUE(d);
  EXPECT_EQ((*d)->customKeywords(), (std::vector<std::string>{"project falcon"}));
  EXPECT_EQ((*d)->opts().MaxScanBytes, 65536);
  EXPECT_EQ((*d)->ExamineText("notes on PROJECT falcon"), Family::kCustomKeyword);
  EXPECT_EQ((*d)->ExamineText("notes on falcon"), std::nullopt);
}

TEST(SettingsTest, DecodesFromConfigurationJSON) {
  auto s = base::json::Unmarshal<Settings>(
      R"({"mode":"expire","expire_seconds":60,"notify":false,"allowed_apps":["Code"]})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->EffectiveMode(), "expire");
  EXPECT_EQ(s->EffectiveExpireSeconds(), 60);
  EXPECT_FALSE(s->NotifyEnabled());
  EXPECT_EQ(s->AllowedApps, std::vector<std::string>{"Code"});
}

}  // namespace
}  // namespace zuvi::builtinsecurity
