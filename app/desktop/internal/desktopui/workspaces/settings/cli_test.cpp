#include "app/desktop/internal/desktopui/workspaces/settings/cli.h"

#include <gtest/gtest.h>

#include <atomic>

#include "app/desktop/internal/desktopui/workspaces/settings/settings_test_util.h"
#include "base/sync.h"

namespace zuvi::desktopui::settings {
namespace {

using gui::Role;

TEST(CliView, StatusTable) {
  auto with = [](bool loaded, cliinstall::Status st, std::optional<base::Error> err) {
    CliState s;
    s.loaded = loaded;
    s.status = st;
    s.err = err;
    return s;
  };
  cliinstall::Status none{.Bin = "/home/u/.local/bin"};
  cliinstall::Status partial{.Bin = "/home/u/.local/bin", .Installed = true};
  cliinstall::Status complete{.Bin = "/home/u/.local/bin", .Installed = true, .Complete = true};
  struct Case {
    const char* name;
    CliState s;
    const char* pill;
    desktopkit::StatusTone tone;
    bool footer;
  } cases[] = {
      {"not loaded", with(false, complete, {}), "状态未知", desktopkit::ToneNeutral, true},
      {"complete", with(true, complete, {}), "已安装", desktopkit::ToneSuccess, true},
      {"partial", with(true, partial, {}), "部分安装", desktopkit::ToneWarning, true},
      {"nothing", with(true, none, {}), "未安装", desktopkit::ToneNeutral, true},
      {"conflict wins over complete",
       with(true, complete,
            cliinstall::MakeProblem(cliinstall::kErrExistingCommand, "/usr/bin/zuvi")),
       "检测到命令冲突", desktopkit::ToneWarning, true},
      {"bundle missing",
       with(true, none, cliinstall::MakeProblem(cliinstall::kErrBundleUnavailable, "")),
       "未随附命令行", desktopkit::ToneNeutral, true},
      {"disk image",
       with(true, none, cliinstall::MakeProblem(cliinstall::kErrPackagePrivate, "macOS")),
       "需移至应用程序", desktopkit::ToneWarning, false},
      {"other package",
       with(true, none, cliinstall::MakeProblem(cliinstall::kErrPackagePrivate, "Flatpak")),
       "不支持自动安装", desktopkit::ToneWarning, false},
      {"an ordinary error is no status problem", with(true, partial, base::Error("disk full")),
       "部分安装", desktopkit::ToneWarning, true},
  };
  for (const Case& c : cases) {
    CliView view = CliViewOf(c.s);
    EXPECT_EQ(view.pill, c.pill) << c.name;
    EXPECT_EQ(view.tone, c.tone) << c.name;
    EXPECT_EQ(view.footer, c.footer) << c.name;
  }
  EXPECT_EQ(CliDirectory(CliState{}), "~/.local/bin");
  EXPECT_EQ(CliProblemDetail(cliinstall::MakeProblem(cliinstall::kErrExistingCommand, "/x")), "/x");
}

class CliGroupTest : public testing::SettingsFixture {
 protected:
  void OpenWith(cliinstall::Outcome read, std::string npm_package = "") {
    read_outcome = std::move(read);
    SettingsHooks hooks;
    hooks.cli.npm_package = std::move(npm_package);
    hooks.cli.read = [this](const base::Context&) {
      ++reads;
      return read_outcome;
    };
    hooks.cli.install = [this](const base::Context&) {
      ++installs;
      return install_outcome;
    };
    hooks.cli.remove = [](const base::Context&) {
      return cliinstall::Outcome{.status = {.Bin = "/home/u/.local/bin"}};
    };
    Open(config::Config{}, "general", std::move(hooks));
    ASSERT_TRUE(PumpUntil([&] {
      tree = host.Accessibility();
      return tree.Dump().find("状态未知") == std::string::npos && reads.load() > 0 &&
             live().core->results.size() == 0;
    }));
    Frame();
  }
  std::atomic<int> reads{0}, installs{0};
  cliinstall::Outcome read_outcome, install_outcome;
};

TEST_F(CliGroupTest, ButtonsFollowTheInstallation) {
  OpenWith({.status = {.Bin = "/home/u/.local/bin", .Installed = true}});
  EXPECT_TRUE(Shown("部分安装"));
  EXPECT_TRUE(Shown("/home/u/.local/bin 中的部分命令行条目缺失"));
  EXPECT_NE(Named(Role::kButton, "移除"), nullptr);
  EXPECT_NE(Named(Role::kButton, "安装 zuvi 到本机 bin 目录"), nullptr);
  EXPECT_FALSE(Shown("状态未知")) << "a quick read never shows the unknown pill";

  install_outcome = {.status = {.Bin = "/home/u/.local/bin", .Installed = true, .Complete = true}};
  Click(Role::kButton, "安装 zuvi 到本机 bin 目录");
  ASSERT_TRUE(PumpUntil([&] { return installs.load() == 1 && live().core->results.size() == 0; }));
  Frame();
  Frame();
  EXPECT_TRUE(Shown("已安装"));
  EXPECT_EQ(Named(Role::kButton, "安装 zuvi 到本机 bin 目录"), nullptr) << "only remove is left";
  EXPECT_NE(Named(Role::kButton, "移除"), nullptr);
  ASSERT_FALSE(v().toasts.items().empty());
  EXPECT_EQ(v().toasts.items().back().title, "已安装 zuvi 与 zarnpad。");
}

TEST_F(CliGroupTest, AConflictIsShownNotToasted) {
  OpenWith({.status = {.Bin = "/home/u/.local/bin"},
            .error = cliinstall::MakeProblem(cliinstall::kErrExistingCommand, "/usr/bin/zarnpad")});
  EXPECT_TRUE(Shown("检测到命令冲突"));
  EXPECT_TRUE(Shown("已保留现有命令：/usr/bin/zarnpad。"));
  EXPECT_FALSE(Disabled(Role::kButton, "安装 zuvi 到本机 bin 目录"));
  EXPECT_TRUE(v().toasts.items().empty());
}

TEST_F(CliGroupTest, AFailedWriteToastsAndKeepsTheStatus) {
  OpenWith({.status = {.Bin = "/home/u/.local/bin"}});
  install_outcome = {.error = base::Error("permission denied")};
  Click(Role::kButton, "安装 zuvi 到本机 bin 目录");
  ASSERT_TRUE(PumpUntil([&] { return installs.load() == 1 && live().core->results.size() == 0; }));
  Frame();
  Frame();
  ASSERT_FALSE(v().toasts.items().empty());
  EXPECT_EQ(v().toasts.items().back().title, "命令行操作失败，请检查目标目录权限后重试。");
  EXPECT_TRUE(Shown("将 zuvi 与 zarnpad 链接到 /home/u/.local/bin。"))
      << "a result without a directory keeps the known one";
  EXPECT_FALSE(Shown("npm install")) << "no npm package is published, so none is offered";
}

TEST_F(CliGroupTest, TheNpmCommandIsCopiedThroughTheAboutPagesCopier) {
  OpenWith({.status = {.Bin = "/home/u/.local/bin"},
            .error = cliinstall::MakeProblem(cliinstall::kErrBundleUnavailable, "")},
           "@example/cli");
  ASSERT_TRUE(Shown("npm install -g @example/cli"));

  // Without the host's writer the window's clipboard takes it.
  Click(Role::kButton, "复制命令");
  EXPECT_EQ(host.clipboard().Text(), "npm install -g @example/cli");
  Frame();
  EXPECT_NE(Named(Role::kButton, "已复制"), nullptr);

  // With one, the writer takes it, and its failure is not shown.
  host.clipboard().SetText("");
  std::string written;
  v().commands.Handle<cmd::CopyText>([&](std::string_view t) -> base::Status {
    written = std::string(t);
    return base::Err("clipboard busy");
  });
  Click(Role::kButton, "已复制");
  EXPECT_EQ(written, "npm install -g @example/cli");
  EXPECT_EQ(host.clipboard().Text(), "");
  EXPECT_TRUE(v().toasts.items().empty());
}

}  // namespace
}  // namespace zuvi::desktopui::settings
