#include "app/desktop/internal/desktopui/workspaces/plugins/sync_policy.h"

#include <gtest/gtest.h>

#include "app/desktop/internal/desktopui/workspaces/plugins/plugins_test_util.h"
#include "gui/headless_host.h"

namespace zuvi::desktopui::plugins {
namespace {

TEST(SyncPolicyText, LimitsInMiB) {
  struct Case {
    std::string text;
    std::optional<int64_t> bytes;
  };
  const Case cases[] = {
      {"4096", int64_t(4096) * config::kMiB},
      {" 7 ", 7 * config::kMiB},
      {"0", 0},
      {"4097", std::nullopt},
      {"-1", std::nullopt},
      {"1.5", std::nullopt},
      {"ten", std::nullopt},
      {"", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseAutoFileMiB(c.text), c.bytes) << c.text;
  EXPECT_EQ(MiBText(1572864), "1.5");
  EXPECT_EQ(MiBText(0), "0");
  EXPECT_EQ(MiBText(10 * config::kMiB), "10");
  EXPECT_EQ(MiBText(int64_t(1) << 62), "4398046511104");
}

class SyncPolicy : public testing::PluginsFixture {
 protected:
  void Frame(std::string id) {
    host.SetView([&, id](gui::Ui& ui) {
      ui.Root().Children([&] {
        ui.Column("page").Width(gui::Pct(100)).Children([&] {
          config::Config cfg = live().config.config;
          SyncPluginPolicy(ui, v(), kit, model().page, id, cfg);
        });
      });
    });
    host.Frame();
  }
  // The switch inside the row of that key.
  gui::Point SwitchOf(std::string_view row) {
    gui::Rect r = *host.Bounds(row);
    return {r.Right() - 30, r.y + r.h / 2};
  }
  std::string SaveAndWait() {
    EXPECT_TRUE(PumpUntil([&] { return !live().busy; }));
    return fake->saved_toml().empty() ? "" : fake->saved_toml().back();
  }
  void Enter(std::string text) {
    host.Click(host.Center("input"));
    Frame(id_);
    model().page.threshold = std::move(text);
    Frame(id_);
    host.PressKey(gui::KeyCode::kEnter);
    Frame(id_);
  }

  std::string id_ = "backup";
  gui::HeadlessHost host{clock, gui::HeadlessOptions{{900, 900}, 1}};
  desktopkit::Kit kit = desktopkit::For(false);
};

TEST_F(SyncPolicy, ASwitchSavesAllThreeKindsExplicitly) {
  Frame(id_);
  EXPECT_TRUE(host.Bounds("threshold").has_value());
  host.Click(SwitchOf("images"));
  Frame(id_);
  std::string saved = SaveAndWait();
  EXPECT_NE(saved.find("[plugins.instances.backup.sync]"), std::string::npos) << saved;
  EXPECT_NE(saved.find("text = true"), std::string::npos) << saved;
  EXPECT_NE(saved.find("images = false"), std::string::npos) << saved;
  EXPECT_NE(saved.find("files = true"), std::string::npos) << saved;
}

TEST_F(SyncPolicy, TheLimitIsSavedOnEnterWithinItsRange) {
  Frame(id_);
  Enter("4097");
  EXPECT_EQ(model().page.threshold_error, "请输入 0 到 4096 之间的整数。");
  EXPECT_TRUE(fake->saved_toml().empty());
  EXPECT_EQ(model().page.threshold, "4097");  // the refused text stays
  Enter("4096");
  EXPECT_EQ(model().page.threshold_error, "");
  std::string saved = SaveAndWait();
  EXPECT_NE(saved.find("auto_file_max_bytes = 4294967296"), std::string::npos) << saved;
}

TEST_F(SyncPolicy, TheSavedValueFollowsTheRevisionAndSubmitsAsNoChange) {
  live().config.revision = "r2";
  live().config.config.plugins.instances["backup"].sync.auto_file_max_bytes = 1572864;
  Frame(id_);
  EXPECT_EQ(model().page.threshold, "1.5");
  // Enter on the value as shown: nothing saved, no message.
  host.Click(host.Center("input"));
  Frame(id_);
  host.PressKey(gui::KeyCode::kEnter);
  Frame(id_);
  EXPECT_EQ(model().page.threshold_error, "");
  EXPECT_TRUE(fake->saved_toml().empty());
  // Typing without Enter keeps the draft until the configuration changes.
  model().page.threshold = "12";
  Frame(id_);
  EXPECT_EQ(model().page.threshold, "12");
  live().config.revision = "r3";
  Frame(id_);
  EXPECT_EQ(model().page.threshold, "1.5");
}

TEST_F(SyncPolicy, ThePeerTransportHasNoLimitRow) {
  Frame("builtin.p2p");
  EXPECT_TRUE(host.Bounds("files").has_value());
  EXPECT_FALSE(host.Bounds("threshold").has_value());
}

}  // namespace
}  // namespace zuvi::desktopui::plugins
