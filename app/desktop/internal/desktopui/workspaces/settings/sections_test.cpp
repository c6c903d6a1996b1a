#include "app/desktop/internal/desktopui/workspaces/settings/sections.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/settings/settings.h"
#include "app/desktop/internal/desktopui/workspaces/settings/state.h"

namespace zuvi::desktopui::settings {
namespace {

using desktopkit::StatusTone;

SettingsHooks AllPages() {
  SettingsHooks h;
  for (const char* id :
       {"shortcuts", "notifications", "cloud", "external-api", "diagnostics", "about"}) {
    h.pages[id].draw = [](PageFrame&) {};
  }
  return h;
}

std::vector<std::string> ItemIDs(const Sidebar& s) {
  std::vector<std::string> ids;
  for (const auto& sec : s.sections) {
    for (const auto& it : sec.Items) ids.push_back(it.ID);
  }
  return ids;
}

std::optional<StatusTone> ToneOf(const Sidebar& s, std::string_view id) {
  for (const auto& sec : s.sections) {
    for (const auto& it : sec.Items) {
      if (it.ID == id && it.Indicator) return *it.Indicator;
    }
  }
  return std::nullopt;
}

class SectionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    v.live = std::make_unique<LiveState>();
    v.live->loaded = true;
  }
  ViewState v;
};

TEST_F(SectionsTest, ThreeSectionsOfElevenItemsWhenEveryPageIsGiven) {
  Sidebar s = SettingsSidebarSections(v, AllPages());
  ASSERT_EQ(s.sections.size(), 3u);
  EXPECT_EQ(s.sections[0].ID, "general-experience");
  EXPECT_EQ(s.sections[0].Title, "常规与体验");
  EXPECT_EQ(ItemIDs(s), (std::vector<std::string>{
                            "general", "appearance", "shortcuts", "quickPanel", "notifications",
                            "cloud", "sync", "external-api", "storage", "diagnostics", "about"}));
  EXPECT_EQ(s.sections[2].Items[1].Icon, "info");
  EXPECT_EQ(s.title, "通用");
}

TEST_F(SectionsTest, PagesOfOtherPartsAreListedOnlyWithTheirHook) {
  SettingsHooks h;
  h.pages["about"].draw = [](PageFrame&) {};
  h.pages["cloud"] = {};  // a hook without a page draws nothing
  EXPECT_EQ(ItemIDs(SettingsSidebarSections(v, h)),
            (std::vector<std::string>{"general", "appearance", "quickPanel", "sync", "storage",
                                      "about"}));
}

TEST_F(SectionsTest, SelectionAndTitle) {
  struct Case {
    const char* value;
    const char* effective;
    const char* title;
  } cases[] = {
      {"", "general", "通用"},  {"plugins", "general", "通用"},   {"about", "about", "关于"},
      {"sync", "sync", "同步"}, {"nonsense", "nonsense", "通用"},
  };
  for (const Case& c : cases) {
    Pages(v).sections.Value = c.value;
    NormalizeSelection(v);
    EXPECT_EQ(Pages(v).sections.Value, c.effective) << c.value;
    EXPECT_EQ(SettingsSidebarSections(v, AllPages()).title, c.title) << c.value;
  }
}

TEST(SettingsSectionCommands, OthersChooseTheSectionThePagesShow) {
  ViewState v;
  InstallSettingsCommands(v);
  const auto shown = [&v] {
    return v.commands.Ask<cmd::SettingsSection>(std::string(), std::as_const(v));
  };
  EXPECT_EQ(shown(), "general") << "the pages open on the general section";
  for (const char* section : {"sync", "storage", "external-api"}) {
    ASSERT_TRUE(v.commands.Run<cmd::ShowSettingsSection>(v, std::string_view(section)));
    EXPECT_EQ(shown(), section);
    EXPECT_EQ(Pages(std::as_const(v)).sections.Value, section);
  }
}

TEST(CloudIndicator, ReauthThenTheOfficialRelaysUsage) {
  auto signed_in = [](int64_t quota, int64_t used) {
    CloudSnapshot c;
    c.signed_in = true;
    c.usage_loaded = true;
    c.usage.quota_bytes = quota;
    c.usage.used_bytes = used;
    return c;
  };
  CloudSnapshot reauth;
  reauth.reauth_required = true;
  CloudSnapshot unloaded = signed_in(100, 100);
  unloaded.usage_loaded = false;
  CloudSnapshot signed_out = signed_in(100, 100);
  signed_out.signed_in = false;
  config::Config official;
  config::Config custom;
  custom.sync.relay.url = "https://relay.example";
  config::Config blank_url;
  blank_url.sync.relay.url = "   ";
  config::Config not_official;
  not_official.sync.relay.official_mode = false;
  struct Case {
    const char* name;
    CloudSnapshot cloud;
    const config::Config& cfg;
    std::optional<StatusTone> tone;
  } cases[] = {
      {"95 of 100 used", signed_in(100, 95), official, desktopkit::ToneWarning},
      {"90 of 100 used", signed_in(100, 90), official, desktopkit::ToneWarning},
      {"89 of 100 used", signed_in(100, 89), official, std::nullopt},
      {"all used", signed_in(100, 100), official, desktopkit::ToneDanger},
      {"blank URL counts as official", signed_in(100, 100), blank_url, desktopkit::ToneDanger},
      {"custom relay", signed_in(100, 100), custom, std::nullopt},
      {"service says not official", signed_in(100, 100), not_official, std::nullopt},
      {"usage not loaded", unloaded, official, std::nullopt},
      {"no quota", signed_in(0, 5), official, std::nullopt},
      {"signed out", signed_out, official, std::nullopt},
      {"re-authentication", reauth, custom, desktopkit::ToneWarning},
  };
  for (const Case& c : cases) EXPECT_EQ(CloudIndicator(c.cloud, c.cfg), c.tone) << c.name;
}

TEST_F(SectionsTest, EachMarkBelongsToItsOwnItem) {
  SettingsHooks h = AllPages();
  h.pages["notifications"].indicator = [](const ViewState&) -> std::optional<StatusTone> {
    return desktopkit::ToneWarning;
  };
  std::string shortcut_error;
  h.quick_panel_shortcut_status = [&] { return ShortcutStatus{"Ctrl+Alt+V", shortcut_error}; };
  Sidebar s = SettingsSidebarSections(v, h);
  EXPECT_EQ(ToneOf(s, "notifications"), desktopkit::ToneWarning);
  EXPECT_EQ(ToneOf(s, "quickPanel"), std::nullopt);
  EXPECT_EQ(s.tones.size(), 1u);

  shortcut_error = "already taken";
  s = SettingsSidebarSections(v, h);
  EXPECT_EQ(ToneOf(s, "quickPanel"), desktopkit::ToneWarning);
  EXPECT_EQ(ToneOf(s, "diagnostics"), std::nullopt);
  EXPECT_TRUE(s.HasWarning());

  h.cloud.read = [](const ViewState&) {
    CloudSnapshot c;
    c.reauth_required = true;
    return c;
  };
  EXPECT_EQ(ToneOf(SettingsSidebarSections(v, h), "cloud"), desktopkit::ToneWarning);
}

}  // namespace
}  // namespace zuvi::desktopui::settings
