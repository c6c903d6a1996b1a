#include "engine/v1import/preferences.h"

#include <gtest/gtest.h>

#include "base/fs.h"
#include "internal/localconfig/parse.h"
#include "internal/v1migration/errors.h"
#include "internal/v1migration/v1migration_test_util.h"

namespace zuvi::v1migration {
namespace {

namespace fx = v1fixture;
using testing::Pass;
using testing::TempDir;

class PreferencesTest : public ::testing::Test {
 protected:
  // A source with user tags t1 "work", t2 "work" (a duplicate name) and t3 "home", plus files.
  std::unique_ptr<Source> Open(const std::map<std::string, std::string>& files,
                               bool favorite_column = true) {
    fx::Fixture f;
    f.favorite_column = favorite_column;
    f.tags = {{"t1", "work"}, {"t2", "work"}, {"t3", "home"}};
    const std::string root = dir_.path() + "/src" + std::to_string(++n_);
    EXPECT_TRUE(fx::Write(f, root));
    for (const auto& [name, text] : files) {
      EXPECT_TRUE(base::MkdirAll(root + "/history-tags"));
      EXPECT_TRUE(base::AtomicReplace(root + "/" + name, text));
    }
    auto src = Source::Open(ctx_, root, "s", Pass(f.passphrase), {});
    EXPECT_TRUE(src);
    return src ? std::move(*src) : nullptr;
  }
  std::string Target() {
    const std::string t = dir_.path() + "/target" + std::to_string(++n_);
    EXPECT_TRUE(base::MkdirAll(t));
    return t;
  }
  std::string Config(const std::string& target) {
    auto t = base::ReadFile(target + "/config.toml", 1 << 20);
    return t ? *t : "";
  }

  TempDir dir_;
  int n_ = 0;
  base::Context ctx_ = base::Context::Background();
};

TEST(TagColorTest, Table) {
  for (const char* ok : {"blue", "gray", "green", "orange", "purple", "#a1B2c3", "#000000"}) {
    EXPECT_TRUE(ValidTagColor(ok)) << ok;
  }
  for (const char* bad : {"Blue", "red", "#12345", "#1234567", "#12345g", "", "#"}) {
    EXPECT_FALSE(ValidTagColor(bad)) << bad;
  }
  EXPECT_EQ(MigrationColorKey("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(PreferencesTest, ReadingTable) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files{};
    bool favorite_column = true;
    std::string theme{}, device{};
    std::optional<bool> analytics{}, exclude{};
    int64_t failures = 0;
  } cases[] = {
      {.name = "no files", .exclude = true},
      {.name = "no files, no favourites", .favorite_column = false},
      {.name = "settings",
       .files = {{"settings.json",
                  R"({"general":{"device_name":"  Desk  ","theme":"dark",)"
                  R"("usage_analytics_enabled":false},"retention_policy":{"skip_pinned":false}})"}},
       .theme = "dark",
       .device = "Desk",
       .analytics = false,
       .exclude = false},
      {.name = "desktop settings win",
       .files = {{"settings.json", R"({"general":{"theme":"dark"}})"},
                 {"desktop-settings.json",
                  R"({"version":1,"general":{"theme":"light","usageAnalyticsEnabled":true}})"}},
       .theme = "light",
       .analytics = true,
       .exclude = true},
      {.name = "desktop settings of another version",
       .files = {{"settings.json", R"({"general":{"theme":"dark"}})"},
                 {"desktop-settings.json", R"({"version":2,"general":{"theme":"light"}})"}},
       .theme = "dark",
       .exclude = true,
       .failures = 1},
      {.name = "capitalised theme",
       .files = {{"settings.json", R"({"general":{"theme":"Dark"}})"}},
       .exclude = true,
       .failures = 1},
      {.name = "long device name",
       .files = {{"settings.json",
                  R"({"general":{"device_name":")" + std::string(65, 'd') + "\"}}"}},
       .exclude = true,
       .failures = 1},
      {.name = "device name with a line break",
       .files = {{"settings.json", R"({"general":{"device_name":"a\nb"}})"}},
       .exclude = true,
       .failures = 1},
      {.name = "damaged settings",
       .files = {{"settings.json", "{"}},
       .exclude = true,
       .failures = 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto src = Open(c.files, c.favorite_column);
    ASSERT_TRUE(src);
    Report r;
    LegacyPreferences p = ReadPreferences(*src, r);
    EXPECT_EQ(p.theme, c.theme);
    EXPECT_EQ(p.device_name, c.device);
    EXPECT_EQ(p.analytics, c.analytics);
    EXPECT_EQ(p.exclude_favorites, c.exclude);
    EXPECT_EQ(r.preference_failures, c.failures);
  }
}

TEST_F(PreferencesTest, TagLayoutTable) {
  const std::string layout = "history-tags/layout.v1.json";
  struct Case {
    const char* name;
    std::string text;  // empty: no layout file
    bool ok;
  } cases[] = {
      {"absent", "", true},
      {"good",
       R"({"version":1,"sidebar":["t2","code"],"colors":{"t1":"#A1b2C3","t2":"#a1b2c3","link":"orange","zz":"blue"}})",
       true},
      {"capitalised colour", R"({"version":1,"sidebar":[],"colors":{"t1":"Blue"}})", false},
      {"five digits", R"({"version":1,"sidebar":[],"colors":{"t1":"#12345"}})", false},
      {"same name, other colours",
       R"({"version":1,"sidebar":[],"colors":{"t1":"blue","t2":"gray"}})", false},
      {"unknown key", R"({"version":1,"sidebar":[],"colors":{},"extra":1})", false},
      {"trailing value", R"({"version":1,"sidebar":[],"colors":{}} {})", false},
      {"version 2", R"({"version":2,"sidebar":[],"colors":{}})", false},
      {"no sidebar", R"({"version":1,"colors":{}})", false},
      {"null colours", R"({"version":1,"sidebar":[],"colors":null})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> files;
    if (!c.text.empty()) files[layout] = c.text;
    auto src = Open(files);
    ASSERT_TRUE(src);
    auto got = ReadTagLayout(*src);
    ASSERT_EQ(got.has_value(), c.ok);
    if (!got) {
      EXPECT_TRUE(got.error().Is(kErrTags));
      continue;
    }
    if (c.text.empty()) {
      EXPECT_EQ(got->colors.size(), 4u);
      EXPECT_EQ(got->colors.at("builtin:code"), "purple");
      EXPECT_FALSE(got->sidebar);
      continue;
    }
    EXPECT_EQ(got->colors.at("work"), "#a1b2c3");
    EXPECT_EQ(got->colors.at("builtin:link"), "orange");
    EXPECT_EQ(got->colors.count("home"), 0u);
    ASSERT_TRUE(got->sidebar);
    EXPECT_TRUE(got->sidebar->at("work"));
    EXPECT_FALSE(got->sidebar->at("home"));
    EXPECT_TRUE(got->sidebar->at("builtin:code"));
    EXPECT_FALSE(got->sidebar->at("builtin:link"));
  }
}

TEST_F(PreferencesTest, WritesOnlyWhatIsMissing) {
  const std::string target = Target();
  const std::map<std::string, std::string> colors = {{"builtin:code", "purple"}, {"work", "blue"}};
  LegacyPreferences p;
  p.theme = "dark";
  p.device_name = "Desk";
  p.analytics = false;
  p.exclude_favorites = true;
  p.tag_sidebar = {{"work", true}};
  Report r;
  ImportPreferences(ctx_, target, colors, r, p);  // writes the template first
  EXPECT_EQ(r.colors_imported, 2);
  EXPECT_EQ(r.colors_verified, 2);
  EXPECT_EQ(r.colors_missing, 0);
  EXPECT_EQ(r.preferences_imported, 5);
  EXPECT_EQ(r.preference_failures, 0);
  EXPECT_EQ(r.color_failures, 0);
  const std::string text = Config(target);
  EXPECT_EQ(text.find('#'), std::string::npos);  // the template's comments are gone
  auto parsed = config::ParseWithMeta(text);
  ASSERT_TRUE(parsed) << parsed.error().message();
  EXPECT_EQ(parsed->config.desktop.color_mode, "dark");
  EXPECT_EQ(parsed->config.device_name, "Desk");
  EXPECT_EQ(parsed->config.desktop.tag_colors.at(MigrationColorKey("work")), "blue");
  EXPECT_TRUE(parsed->config.desktop.tag_sidebar.at(MigrationColorKey("work")));
  EXPECT_EQ(parsed->config.history.excluded_tags, std::vector<std::string>{"favorite"});

  // Again, with other values: nothing changes, the colours count as preserved.
  LegacyPreferences other = p;
  other.theme = "light";
  Report again;
  ImportPreferences(ctx_, target, {{"work", "gray"}}, again, other);
  EXPECT_EQ(Config(target), text);
  EXPECT_EQ(again.colors_preserved, 1);
  EXPECT_EQ(again.colors_verified, 1);
  EXPECT_EQ(again.preferences_imported, 0);
  EXPECT_EQ(again.color_failures + again.preference_failures, 0);
}

// A file that Replace re-encodes (a deprecated key, or a relay access key it carries) still
// checks against the bytes written, so a good import reports no failure.
TEST_F(PreferencesTest, ReencodedFileIsNoFailure) {
  struct Case {
    const char* name;
    std::string config;
  } cases[] = {
      {"deprecated key", "inbox = \"/tmp/zuvi-inbox\"\n"},
      {"relay access key",
       "[sync.relay]\nurl = \"https://relay.example.com\"\naccess_key = \"k\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = Target();
    ASSERT_TRUE(base::AtomicReplace(target + "/config.toml", c.config));
    LegacyPreferences p;
    p.theme = "light";
    Report r;
    ImportPreferences(ctx_, target, {{"work", "green"}}, r, p);
    EXPECT_EQ(r.preference_failures, 0);
    EXPECT_EQ(r.color_failures, 0);
    EXPECT_EQ(r.colors_verified, 1);
    EXPECT_EQ(r.preferences_imported, 1);
    if (std::string_view(c.name) == "deprecated key") {
      // Replace wrote its own encoding (the key moved), not the text it was handed.
      EXPECT_FALSE(Config(target).starts_with("inbox")) << Config(target);
    }
  }
}

TEST_F(PreferencesTest, BrokenConfigCountsOnce) {
  const std::string target = Target();
  ASSERT_TRUE(base::AtomicReplace(target + "/config.toml", std::string_view("not = [toml")));
  LegacyPreferences p;
  p.theme = "dark";
  Report r;
  ImportPreferences(ctx_, target, {{"work", "blue"}}, r, p);
  EXPECT_EQ(r.color_failures, 1);
  EXPECT_EQ(r.preference_failures, 1);
  EXPECT_EQ(Config(target), "not = [toml");
}

}  // namespace
}  // namespace zuvi::v1migration
