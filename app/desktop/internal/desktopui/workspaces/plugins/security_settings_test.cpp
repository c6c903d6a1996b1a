#include "app/desktop/internal/desktopui/workspaces/plugins/security_settings.h"

#include <gtest/gtest.h>

#include "app/desktop/internal/desktopui/workspaces/plugins/plugins_test_util.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/security_examples.h"
#include "gui/headless_host.h"

namespace zuvi::desktopui::plugins {
namespace {

TEST(SecurityFields, BoundsListsAndExamples) {
  struct Case {
    std::string text;
    int64_t lo, hi;
    std::optional<int64_t> want;
  };
  const Case cases[] = {
      {"9", 10, 86400, std::nullopt},
      {"10", 10, 86400, 10},
      {"86400", 10, 86400, 86400},
      {"86401", 10, 86400, std::nullopt},
      {"1023", 1024, 1048576, std::nullopt},
      {" 1048576 ", 1024, 1048576, 1048576},
      {"1048577", 1024, 1048576, std::nullopt},
      {"1e3", 10, 86400, std::nullopt},
      {"", 10, 86400, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseBoundedInt(c.text, c.lo, c.hi), c.want) << c.text;
  EXPECT_EQ(CleanedList({" a ", "   ", "", "b"}), (std::vector<std::string>{"a", "b"}));

  SecurityDraft d;
  d.SyncFrom("r", config::SecuritySettings{}, false);
  EXPECT_EQ(d.expire, "300");
  EXPECT_EQ(d.tag, "sensitive");
  EXPECT_EQ(d.scan, "65536");

  std::vector<std::string> tokens = SecurityRuleExamples("tokens-jwt");
  ASSERT_EQ(tokens.size(), 4u);
  EXPECT_EQ(tokens[3], "Authorization: Bearer eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9...");
  EXPECT_EQ(SecurityRuleExamples("private-keys")[0].substr(0, 11), "-----BEGIN ");
  EXPECT_TRUE(SecurityRuleExamples("unknown").empty());
}

class GuardPage : public testing::PluginsFixture {
 protected:
  void Frame() {
    host.SetView([&](gui::Ui& ui) {
      ui.Root().Children([&] {
        ui.Scroll("page").Width(gui::Pct(100)).Grow(1).Children([&] {
          config::Config cfg = live().config.config;
          SecurityGuardSettings(ui, v(), kit, model().page, cfg);
        });
      });
    });
    host.Frame();
  }
  bool Shown(std::string_view key) { return host.Bounds(key).has_value(); }
  config::Instance& Instance() {
    return live().config.config.plugins.instances["builtin.security"];
  }
  SecurityDraft& Draft() { return *model().page.security; }
  // The first element of key inside the element of scope.
  gui::Point Inside(std::string_view scope, std::string_view key) {
    const gui::Tree& t = host.LastTree();
    uint32_t s = t.FindKey(scope);
    for (uint32_t n = 0; n < t.size(); ++n) {
      if (t.Key(t.at(n)) != key) continue;
      for (uint32_t i = n; i != gui::kNoNode; i = t.at(i).parent) {
        if (i == s) {
          const gui::Rect& r = t.at(n).geo.window;
          return {r.x + r.w / 2, r.y + r.h / 2};
        }
      }
    }
    ADD_FAILURE() << key << " not in " << scope;
    return {};
  }

  gui::HeadlessHost host{clock, gui::HeadlessOptions{{900, 4000}, 1}};
  desktopkit::Kit kit = desktopkit::For(false);
};

TEST_F(GuardPage, ModeDecidesTheExpiryAndTagRows) {
  struct Case {
    std::string mode;
    bool expire, tag;
  };
  const Case cases[] = {{"", false, false}, {"block_sync", false, true}, {"expire", true, true}};
  for (const Case& c : cases) {
    Instance().security = config::SecuritySettings{.mode = c.mode};
    Frame();
    EXPECT_EQ(Shown("expire-seconds"), c.expire) << c.mode;
    EXPECT_EQ(Shown("tag"), c.tag) << c.mode;
  }
  EXPECT_TRUE(Shown("private-keys"));
  EXPECT_TRUE(Shown("empty"));
  EXPECT_FALSE(Shown("security-rules-actions"));
}

TEST_F(GuardPage, ListsAreDraftsSavedTogetherAndCheckedFirst) {
  live().config.revision = "r1";
  Frame();
  Draft().lists[2] = std::vector<std::string>(32, "x");
  Draft().rules_dirty = true;
  Frame();
  EXPECT_TRUE(Shown("security-rules-actions"));
  EXPECT_TRUE(Shown("dirty"));
  // "添加" stops at the most patterns.
  host.Click(Inside("custom-patterns", "add"));
  Frame();
  EXPECT_EQ(Draft().lists[2].size(), 32u);

  Draft().lists[2] = {"[unclosed", "  "};
  Draft().lists[3] = {"  ", "TOP-SECRET"};
  Frame();
  host.Click(host.Center("save-rules"));
  Frame();
  EXPECT_EQ(Draft().rules_error, "规则格式无效，请检查正则表达式语法或条目长度。");
  EXPECT_EQ(Draft().lists[2][0], "[unclosed");  // kept for correcting
  EXPECT_TRUE(fake->saved_toml().empty());

  // A revision change while the lists are edited keeps them; "重置" drops them.
  live().config.revision = "r2";
  Frame();
  EXPECT_EQ(Draft().lists[2][0], "[unclosed");
  host.Click(host.Center("reset-rules"));
  Frame();
  EXPECT_TRUE(Draft().lists[2].empty());
  EXPECT_FALSE(Draft().rules_dirty);
  Frame();
  EXPECT_FALSE(Shown("security-rules-actions"));

  Draft().lists[3] = {"  ", " TOP-SECRET "};
  Draft().rules_dirty = true;
  Frame();
  host.Click(host.Center("save-rules"));
  Frame();
  ASSERT_TRUE(PumpUntil([&] { return !live().busy; }));
  ASSERT_FALSE(fake->saved_toml().empty());
  std::string saved = fake->saved_toml().back();
  EXPECT_NE(saved.find(R"(custom_keywords = ["TOP-SECRET"])"), std::string::npos) << saved;
  EXPECT_NE(saved.find("enabled = true"), std::string::npos) << saved;
}

TEST_F(GuardPage, FieldsAreCheckedOnEnter) {
  Instance().security = config::SecuritySettings{.mode = "expire"};
  live().config.revision = "r1";
  Frame();
  auto submit = [&](std::string_view box, std::string text) {
    host.Click(Inside(box, "input"));
    Frame();
    (box == "exp-box" ? Draft().expire : box == "tag-box" ? Draft().tag : Draft().scan) = text;
    Frame();
    host.PressKey(gui::KeyCode::kEnter);
    Frame();
  };
  submit("exp-box", "9");
  EXPECT_EQ(Draft().expire_error, "请输入 10 到 86400 之间的整数。");
  submit("scan-box", "1023");
  EXPECT_EQ(Draft().scan_error, "请输入 1024 到 1048576 之间的整数。");
  submit("tag-box", std::string(65, 't'));
  EXPECT_EQ(Draft().tag_error, "请输入 1 到 64 字节的有效标签名。");
  submit("tag-box", "   ");
  EXPECT_EQ(Draft().tag_error, "请输入 1 到 64 字节的有效标签名。");
  EXPECT_TRUE(fake->saved_toml().empty());
  submit("tag-box", "my secret");
  ASSERT_TRUE(PumpUntil([&] { return !live().busy; }));
  ASSERT_FALSE(fake->saved_toml().empty());
  EXPECT_NE(fake->saved_toml().back().find(R"(tag = "my secret")"), std::string::npos);
}

TEST_F(GuardPage, ADisabledPluginKeepsOnlyTheFailurePolicyAndReset) {
  Instance().enabled = false;
  live().config.revision = "r1";
  Frame();
  Draft().lists[0] = {"app"};
  Draft().rules_dirty = true;
  Frame();
  host.Click(host.Center("save-rules"));
  Frame();
  EXPECT_TRUE(Draft().rules_dirty);
  host.Click(host.Center("reset-rules"));
  Frame();
  EXPECT_FALSE(Draft().rules_dirty);
  EXPECT_TRUE(fake->saved_toml().empty());
}

}  // namespace
}  // namespace zuvi::desktopui::plugins
