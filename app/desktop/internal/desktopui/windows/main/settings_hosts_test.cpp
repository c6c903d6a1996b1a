#include "app/desktop/internal/desktopui/windows/main/settings_hosts.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace zuvi::desktopui::mainwindow {
namespace {

namespace fs = std::filesystem;

class SettingsHostsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zuvi-hosts-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    session.search_path = dir.string();
  }
  void TearDown() override { fs::remove_all(dir); }
  void Program(std::string_view name) {
    fs::path p = dir / name;
    std::ofstream(p) << "#!/bin/sh\nexit 0\n";
    fs::permissions(p, fs::perms::owner_all);
  }

  fs::path dir;
  platform::DesktopSession session;
};

TEST_F(SettingsHostsTest, NotificationSettingsOpenOnlyWhereAProgramIsFound) {
  EXPECT_TRUE(NotificationSettingsCommand(session).empty());
  EXPECT_FALSE(NotificationHostActions(nullptr, session).open) << "no opener without a program";

  Program("xfce4-notifyd-config");
  EXPECT_EQ(NotificationSettingsCommand(session),
            (std::vector<std::string>{"xfce4-notifyd-config"}));
  Program("systemsettings");
  EXPECT_EQ(NotificationSettingsCommand(session),
            (std::vector<std::string>{"systemsettings", "kcm_notifications"}));
  Program("gnome-control-center");
  EXPECT_EQ(NotificationSettingsCommand(session),
            (std::vector<std::string>{"gnome-control-center", "notifications"}));
  settings::NotificationActions actions = NotificationHostActions(nullptr, session);
  ASSERT_TRUE(actions.open);
  EXPECT_TRUE(actions.open(base::Context::Background()).has_value());
  EXPECT_FALSE(actions.send_test) << "no helper, no test";
}

TEST_F(SettingsHostsTest, TheTestGoesThroughTheHelper) {
  struct Case {
    base::Status answer;
    bool ok, unsupported;
  } cases[] = {
      {{}, true, false},
      {base::Err("helper: unsupported operation"), false, true},
      {base::Err("helper: not running"), false, false},
  };
  for (const Case& c : cases) {
    std::string sent;
    settings::NotificationActions actions = NotificationHostActions(
        [&](const base::Context&, std::string_view command) {
          sent = command;
          return c.answer;
        },
        session);
    ASSERT_TRUE(actions.send_test);
    base::Status st = actions.send_test(base::Context::Background());
    EXPECT_EQ(sent, "test-notification");
    EXPECT_EQ(st.has_value(), c.ok);
    if (!st) {
      EXPECT_EQ(st.error().Is(base::kErrUnsupported), c.unsupported);
    }
  }
}

TEST(ShortcutPermissionHost, ThisPlatformHasNoSwitch) {
  settings::ShortcutPermissionActions a = ShortcutPermissionHostActions();
  ASSERT_TRUE(a.read);
  EXPECT_EQ(a.read(base::Context::Background()).value_or(""), "unsupported");
  EXPECT_FALSE(a.open);
}

}  // namespace
}  // namespace zuvi::desktopui::mainwindow
