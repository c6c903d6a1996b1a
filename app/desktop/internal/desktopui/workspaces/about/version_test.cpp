#include "app/desktop/internal/desktopui/workspaces/about/version.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace zuvi::desktopui::about {
namespace {

TEST(AboutVersion, OverridesAreTrimmedAndFallBackToTheBuild) {
  VersionParts p = AboutVersionParts("  2.4.0 ", " 6 ");
  EXPECT_EQ(p.version, "2.4.0");
  EXPECT_EQ(p.build, "6");
  VersionParts own = AboutVersionParts("   ", "");
  EXPECT_FALSE(own.version.empty());
  EXPECT_FALSE(own.build.empty());
}

TEST(AboutVersion, DisplayVersion) {
  struct Case {
    const char* version;
    const char* build;
    const char* want;
  } cases[] = {
      {"2.4.0", "6", "2.4.0 (6)"},
      {"dev", "6", "dev"},
      {"2.4.0", "0", "2.4.0"},
      {"2.4.0", "", "2.4.0"},
      {"2.4.0 (nightly)", "6", "2.4.0 (nightly)"},
      {"", "6", "..."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AboutDisplayVersion({c.version, c.build}), c.want) << c.version << "/" << c.build;
  }
}

TEST(AboutVersion, DiagnosticVersion) {
  struct Case {
    const char* commit;
    const char* want;
  } cases[] = {
      {"179a81f0c2d3e4f5a6b7c8d9e0f1a2b3c4d5e6f7", "Zuvi 2.4.0 (6) · linux/amd64 (179a81f)"},
      {"unknown", "Zuvi 2.4.0 (6) · linux/amd64"},
      {"  ", "Zuvi 2.4.0 (6) · linux/amd64"},
      {"ab12c", "Zuvi 2.4.0 (6) · linux/amd64 (ab12c)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AboutDiagnosticVersion("2.4.0 (6)", {c.commit, "linux", "amd64"}), c.want)
        << c.commit;
  }
}

TEST(AboutVersion, ThisBuildNamesItsOwnSystem) {
  BuildIdentity b = ThisBuild();
  EXPECT_EQ(b.os, "linux");
  EXPECT_NE(b.arch, "");
  EXPECT_NE(b.arch, "windows");
}

TEST(AboutVersion, ChannelShown) {
  struct Case {
    const char* version;
    const char* configured;
    const char* want;
  } cases[] = {
      {"2.4.0-Alpha.2", "stable", "alpha"},
      {"2.4.0-rc.1", "stable", "rc"},
      {"2.4.0-rc.1", "alpha", "rc"},
      {"2.4.0-beta-rc", "stable", "beta"},
      {"dev", "stable", "dev"},
      {"DEV", "stable", "dev"},
      {"dev", "alpha", "alpha"},
      {"2.4.0", "alpha", "alpha"},
      {"2.4.0", "stable", "stable"},
      {"2.4.0", "beta", "stable"},
      {"2.4.0", "", "stable"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseAboutChannel(c.version, ConfiguredChannel(c.configured)), c.want)
        << c.version << " " << c.configured;
  }
}

TEST(AboutVersion, OwnersAndTheirInstructions) {
  auto tr = [](std::string_view key) { return "<" + std::string(key) + ">"; };
  EXPECT_EQ(OwnerDisplayName("portable archive", tr), "<便携版>");
  EXPECT_EQ(OwnerDisplayName("system package manager", tr), "<系统包管理器>");
  EXPECT_EQ(OwnerDisplayName("Snap", tr), "Snap");
  EXPECT_FALSE(OwnedElsewhere(""));
  EXPECT_FALSE(OwnedElsewhere("direct"));
  EXPECT_TRUE(OwnedElsewhere("snap"));

  struct Case {
    const char* owner;
    const char* title;
    const char* command;
  } cases[] = {
      {"Snap", "请通过系统包管理器升级", "sudo snap refresh riraderidide"},
      {"Scoop", "请通过系统包管理器升级", "scoop update riraderidide"},
      {"winget", "请通过系统包管理器升级", "winget upgrade RiraDeriDide.RiraDeriDide"},
      {"Flatpak", "请通过系统包管理器升级", "flatpak update"},
      {"Homebrew", "请通过系统包管理器升级", "brew upgrade --cask riraderidide"},
      {"Chocolatey", "请通过系统包管理器升级", "choco upgrade riraderidide"},
      {"AppImage", "请下载新的 AppImage", ""},
      {"portable archive", "请下载新的便携版", ""},
      // Names compare exactly: these get the generic instructions.
      {"snap", "请通过系统包管理器升级", ""},
      {"direct", "请通过系统包管理器升级", ""},
      {"", "请通过系统包管理器升级", ""},
      {"system package manager", "请通过系统包管理器升级", ""},
  };
  for (const Case& c : cases) {
    ManualUpdate m = ManualUpdateDetails(c.owner);
    EXPECT_EQ(m.title, c.title) << c.owner;
    EXPECT_EQ(m.command, c.command) << c.owner;
  }
  EXPECT_EQ(ManualUpdateDetails("snap").body,
            "你当前通过系统包管理器安装了 Zuvi，请使用安装时对应的包管理器进行升级。");
}

}  // namespace
}  // namespace zuvi::desktopui::about
