#include "app/desktop/internal/desktopui/workspaces/plugins/preview_settings.h"

#include <gtest/gtest.h>

#include "app/desktop/internal/desktopui/workspaces/plugins/plugins_test_util.h"
#include "gui/headless_host.h"

namespace zuvi::desktopui::plugins {
namespace {

using Domains = std::vector<std::string>;

TEST(PreviewDomains, DraftParsing) {
  struct Case {
    std::string text;
    Domains want;
  };
  const Case cases[] = {
      {"Example.com， intra.corp ,,", {"Example.com", "intra.corp"}},
      {"", {}},
      {" , ，", {}},
      {"a.test,a.test", {"a.test", "a.test"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseExcludedDomainsDraft(c.text), c.want) << c.text;
}

class PreviewPage : public testing::PluginsFixture {
 protected:
  void Frame() {
    host.SetView([&](gui::Ui& ui) {
      ui.Root().Children([&] {
        ui.Column("page").Width(gui::Pct(100)).Children([&] {
          config::Config cfg = live().config.config;
          SmartPreviewSettings(ui, v(), kit, model().page, cfg);
        });
      });
    });
    host.Frame();
  }
  gui::Point SwitchOf(std::string_view row) {
    gui::Rect r = *host.Bounds(row);
    return {r.Right() - 30, r.y + r.h / 2};
  }
  bool Disabled(std::string_view row) {
    const gui::Tree& t = host.LastTree();
    const uint32_t at = t.FindKey(row);
    for (uint32_t n = 0; n < t.size(); ++n) {
      if (!(t.at(n).flags & gui::kFlagDisabled)) continue;
      for (uint32_t i = n; i != gui::kNoNode; i = t.at(i).parent) {
        if (i == at) return true;
      }
    }
    return false;
  }
  std::string Saved() {
    EXPECT_TRUE(PumpUntil([&] { return !live().busy; }));
    return fake->saved_toml().empty() ? "" : fake->saved_toml().back();
  }
  void SubmitDomains(std::string text) {
    host.Click(host.Center("input"));
    Frame();
    model().page.preview->excluded = std::move(text);
    Frame();
    host.PressKey(gui::KeyCode::kEnter);
    Frame();
  }
  config::Instance& Instance() { return live().config.config.plugins.instances["builtin.preview"]; }

  gui::HeadlessHost host{clock, gui::HeadlessOptions{{900, 2000}, 1}};
  desktopkit::Kit kit = desktopkit::For(false);
};

TEST_F(PreviewPage, ASwitchSavesTheSettingsAndAnExplicitEnabled) {
  Frame();
  for (std::string_view k : {"link-preview", "fetch-favicon", "otp-preview", "spreadsheet-preview",
                             "excluded-domains", "preview-ext-note"}) {
    EXPECT_TRUE(host.Bounds(k).has_value()) << k;
  }
  EXPECT_FALSE(Disabled("fetch-favicon"));
  host.Click(SwitchOf("qr-preview"));
  Frame();
  std::string saved = Saved();
  EXPECT_NE(saved.find("qr_preview = false"), std::string::npos) << saved;
  EXPECT_NE(saved.find("enabled = true"), std::string::npos) << saved;
}

TEST_F(PreviewPage, LinkPreviewsOffDisableTheirDependentsAndADisabledPluginEverything) {
  Instance().preview = config::PreviewSettings{.link_preview = false, .fetch_favicon = true};
  Frame();
  EXPECT_TRUE(Disabled("fetch-favicon"));
  EXPECT_TRUE(Disabled("fetch-thumbnail"));
  EXPECT_TRUE(Disabled("excluded-domains"));
  EXPECT_FALSE(Disabled("link-preview"));
  EXPECT_FALSE(Disabled("otp-preview"));
  Instance().enabled = false;
  Frame();
  EXPECT_TRUE(Disabled("otp-preview"));
  EXPECT_TRUE(Disabled("link-preview"));
}

TEST_F(PreviewPage, DomainsAreCheckedBeforeTheyAreSaved) {
  live().config.revision = "r1";
  // A stored time limit the settings refuse is named instead of the domains.
  Instance().preview = config::PreviewSettings{.request_timeout_sec = 1};
  Frame();
  SubmitDomains("ok.test");
  EXPECT_EQ(model().page.preview->error,
            "已保存的链接抓取时限（1 秒）无效，应为 0 或 2 到 15 秒；请先修正配置文件中的 "
            "request_timeout_sec。");
  EXPECT_TRUE(fake->saved_toml().empty());
  Instance().preview.reset();
  std::string many;
  for (int i = 0; i < 65; ++i) many += "h" + std::to_string(i) + ".test,";
  const std::string refused[] = {many, "has space.test", std::string(254, 'a')};
  for (const std::string& text : refused) {
    size_t saves = fake->saved_toml().size();
    SubmitDomains(text);
    EXPECT_EQ(model().page.preview->error, "域名格式无效，请以逗号分隔合法主机名（最多 64 个）。");
    EXPECT_EQ(model().page.preview->excluded, text);  // kept for correcting
    EXPECT_EQ(fake->saved_toml().size(), saves);
  }
  // Another window's save replaces the draft and its message.
  Instance().preview = config::PreviewSettings{.excluded_domains = {"a.test", "b.test"}};
  live().config.revision = "r2";
  Frame();
  EXPECT_EQ(model().page.preview->excluded, "a.test, b.test");
  EXPECT_EQ(model().page.preview->error, "");
  SubmitDomains("Example.com， intra.corp ,,");
  std::string saved = Saved();
  EXPECT_NE(saved.find(R"(excluded_domains = ["Example.com", "intra.corp"])"), std::string::npos)
      << saved;
  EXPECT_EQ(model().page.preview->error, "");
}

}  // namespace
}  // namespace zuvi::desktopui::plugins
