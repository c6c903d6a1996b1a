#include "engine/v1import/shortcuts.h"

#include <gtest/gtest.h>

#include "base/fs.h"
#include "internal/localconfig/parse.h"
#include "internal/v1migration/v1migration_test_util.h"

namespace zuvi::v1migration {
namespace {

using testing::TempDir;

class ShortcutsTest : public ::testing::Test {
 protected:
  // Imports settings (written as desktop-settings.json) into a target holding config.
  base::Status Import(const std::string& settings, const std::string& config, Report& r,
                      const std::string& file = "desktop-settings.json") {
    const std::string src = dir_.path() + "/src" + std::to_string(++n_);
    target_ = dir_.path() + "/target" + std::to_string(n_);
    EXPECT_TRUE(base::MkdirAll(src));
    EXPECT_TRUE(base::MkdirAll(target_));
    if (!settings.empty()) {
      EXPECT_TRUE(base::AtomicReplace(src + "/" + file, settings));
    }
    if (!config.empty()) {
      EXPECT_TRUE(base::AtomicReplace(target_ + "/config.toml", config));
    }
    return ImportShortcuts(src, target_, r);
  }
  config::Config Result() {
    auto text = base::ReadFile(target_ + "/config.toml", 1 << 20);
    EXPECT_TRUE(text);
    auto parsed = config::ParseWithMeta(text ? *text : "");
    EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error().message());
    return parsed ? parsed->config : config::Config{};
  }

  TempDir dir_;
  int n_ = 0;
  std::string target_;
};

TEST_F(ShortcutsTest, Bindings) {
  Report r;
  ASSERT_TRUE(Import(R"({"keyboardShortcuts":{
      "nav.favorites":["Ctrl+Shift+F","ctrl+shift+f"],
      "nav.devices":["  "],
      "global.showMainWindow":null,
      "no.such.action":"ctrl+k",
      "nav.plugins":42,
      "nav.audit":["ctrl+bogus+q"]},
    "quickPanel":{"enabled":false,"doubleTapModifier":"alt"}})",
                     "", r));
  const config::Config c = Result();
  EXPECT_EQ(c.desktop.shortcuts.at("nav.favorites"), std::vector<std::string>{"ctrl+shift+f"});
  EXPECT_TRUE(c.desktop.shortcuts.at("nav.devices").empty());
  EXPECT_TRUE(c.desktop.shortcuts.at("global.toggleQuickPanel").empty());
  EXPECT_EQ(c.desktop.shortcuts.count("nav.audit"), 0u);
  EXPECT_EQ(c.desktop.shortcuts.count("global.showMainWindow"), 0u);
  EXPECT_EQ(c.desktop.quick_panel_double_tap, "alt");
  EXPECT_EQ(r.shortcuts_imported, 3);  // favorites, devices, the quick panel turned off
  EXPECT_EQ(r.shortcuts_skipped, 3);   // unknown action, a number, a binding that does not parse
}

TEST_F(ShortcutsTest, KeepsWhatTheConfigurationHas) {
  Report r;
  ASSERT_TRUE(Import(R"({"keyboardShortcuts":{"nav.favorites":"ctrl+shift+g",
      "global.toggleQuickPanel":"ctrl+alt+b"},"quickPanel":{"doubleTapModifier":"meta"}})",
                     "[desktop]\nquick_panel_shortcut = \"Ctrl+Alt+V\"\nquick_panel_double_tap = "
                     "\"control\"\n\n[desktop.shortcuts]\n\"nav.favorites\" = [\"ctrl+shift+h\"]\n",
                     r));
  const config::Config c = Result();
  EXPECT_EQ(c.desktop.shortcuts.at("nav.favorites"), std::vector<std::string>{"ctrl+shift+h"});
  EXPECT_EQ(c.desktop.shortcuts.count("global.toggleQuickPanel"), 0u);
  EXPECT_EQ(c.desktop.quick_panel_double_tap, "control");
  EXPECT_EQ(r.shortcuts_imported, 0);
}

TEST_F(ShortcutsTest, BlankQuickPanelListWritesNothingWhileItIsOn) {
  Report r;
  const std::string config = "device_name = \"x\"\n";
  ASSERT_TRUE(Import(R"({"keyboard_shortcuts":{"global.toggleQuickPanel":[" "]}})", config, r,
                     "settings.json"));
  EXPECT_EQ(*base::ReadFile(target_ + "/config.toml", 1 << 20), config);
  EXPECT_EQ(r.shortcuts_imported, 0);
}

TEST_F(ShortcutsTest, ConflictingDefaultIsSwitchedOff) {
  Report r;
  auto st = Import(R"({"keyboardShortcuts":{"global.showMainWindow":"ctrl+1"}})", "", r);
  ASSERT_TRUE(st) << st.error().message();
  const config::Config c = Result();
  EXPECT_EQ(c.desktop.shortcuts.at("global.showMainWindow"), std::vector<std::string>{"ctrl+1"});
  EXPECT_TRUE(c.desktop.shortcuts.at("nav.allHistory").empty());
  EXPECT_EQ(r.shortcuts_imported, 1);
}

TEST_F(ShortcutsTest, DesktopSettingsWithoutShortcutsHidesSettingsJson) {
  const std::string src = dir_.path() + "/both";
  ASSERT_TRUE(base::MkdirAll(src));
  ASSERT_TRUE(base::AtomicReplace(src + "/desktop-settings.json", std::string_view("{}")));
  ASSERT_TRUE(
      base::AtomicReplace(src + "/settings.json",
                          std::string_view(R"({"keyboard_shortcuts":{"nav.audit":"ctrl+j"}})")));
  auto got = ReadLegacyShortcuts(src);
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->bindings.empty());
  ASSERT_TRUE(base::AtomicReplace(src + "/desktop-settings.json", std::string_view("[")));
  EXPECT_EQ(ReadLegacyShortcuts(src).error().message(), "invalid v1 shortcut settings document");
}

}  // namespace
}  // namespace zuvi::v1migration
