#include "app/desktop/internal/desktopui/workspaces/plugins/classification_settings.h"

#include <gtest/gtest.h>

#include "app/desktop/internal/desktopui/workspaces/plugins/plugins_test_util.h"
#include "gui/headless_host.h"

namespace zuvi::desktopui::plugins {
namespace {

using Tags = std::vector<std::string>;

TEST(ClassificationTags, SwitchingFollowsTheDefault) {
  struct Case {
    Tags list;
    bool on, by_default;
    Tags want;
  };
  const Case cases[] = {
      {{}, false, true, {"t"}},
      {{"t", "x", "t"}, true, true, {"x"}},
      {{}, true, false, {"t"}},
      {{"t"}, false, false, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(SwitchedTags(c.list, "t", c.on, c.by_default), c.want);
}

class ClassificationPage : public testing::PluginsFixture {
 protected:
  void Frame() {
    host.SetView([&](gui::Ui& ui) {
      ui.Root().Children([&] {
        ui.Scroll("page").Width(gui::Pct(100)).Grow(1).Children([&] {
          config::Config cfg = live().config.config;
          ClassificationRules(ui, v(), kit, model().page, cfg);
        });
      });
    });
    host.Frame();
  }
  config::Instance& Instance() {
    return live().config.config.plugins.instances["builtin.classify"];
  }
  ClassificationDraft& Draft() { return *model().page.classification; }
  bool Shown(std::string_view key) { return host.Bounds(key).has_value(); }
  std::string Saved() {
    EXPECT_TRUE(PumpUntil([&] { return !live().busy; }));
    return fake->saved_toml().empty() ? "" : fake->saved_toml().back();
  }
  void SaveDraft(std::string pattern, std::string tag) {
    Draft().draft = {std::move(pattern), std::move(tag)};
    Frame();
    host.Click(host.Center("save"));
    Frame();
  }

  gui::HeadlessHost host{clock, gui::HeadlessOptions{{900, 3000}, 1}};
  desktopkit::Kit kit = desktopkit::For(false);
};

TEST_F(ClassificationPage, RulesAreCheckedBeforeTheyAreSaved) {
  Frame();
  host.Click(host.Center("add"));
  Frame();
  ASSERT_TRUE(Draft().open);
  const std::string refused[][2] = {
      {"", "t"}, {std::string(1025, 'a'), "t"}, {"(open", "t"}, {"ok", "  "}};
  for (const auto& r : refused) {
    SaveDraft(r[0], r[1]);
    EXPECT_TRUE(Draft().invalid) << r[0].size() << " " << r[1];
    EXPECT_TRUE(Draft().open);
    EXPECT_TRUE(fake->saved_toml().empty());
  }
  SaveDraft("QOV-[0-9]+ ", "  ticket ");
  std::string saved = Saved();
  EXPECT_NE(saved.find(R"(pattern = "QOV-[0-9]+ ")"), std::string::npos) << saved;
  EXPECT_NE(saved.find(R"(tag = "ticket")"), std::string::npos) << saved;
  EXPECT_FALSE(Draft().invalid);
}

TEST_F(ClassificationPage, ARefusedSaveKeepsTheEditorAndItsDraft) {
  fake->FailCall("SaveConfig", 1, api::NewError("refused", "invalid", 400));
  Frame();
  host.Click(host.Center("add"));
  Frame();
  SaveDraft("x+", "tagged");
  ASSERT_TRUE(PumpUntil([&] { return !live().busy; }));
  Frame();
  Frame();
  EXPECT_TRUE(Draft().open);
  EXPECT_EQ(Draft().draft.pattern, "x+");
  EXPECT_TRUE(Instance().rules.empty());
}

TEST_F(ClassificationPage, SixteenRulesDisableAddAndOpenEditorsDisableTheRows) {
  for (int i = 0; i < 16; ++i) Instance().rules.push_back({"p" + std::to_string(i), "t"});
  Frame();
  host.Click(host.Center("add"));
  Frame();
  EXPECT_FALSE(Draft().open);
  host.Click(host.Center("edit"));
  Frame();
  ASSERT_TRUE(Draft().open);
  EXPECT_EQ(Draft().index, 0u);
  EXPECT_EQ(Draft().draft.pattern, "p0");
  host.Click(host.Center("delete"));
  Frame();
  EXPECT_TRUE(fake->saved_toml().empty());
  // Another window changes the rules: the editor closes and drops its draft.
  Instance().rules.pop_back();
  Frame();
  EXPECT_FALSE(Draft().open);
  EXPECT_EQ(Draft().draft.pattern, "");
}

TEST_F(ClassificationPage, SwitchesSaveTheirTagLists) {
  Instance().disabled_default_tags = {};
  Frame();
  gui::Rect r = *host.Bounds("builtin:email");
  host.Click({r.Right() - 30, r.y + r.h / 2});
  Frame();
  std::string saved = Saved();
  EXPECT_NE(saved.find(R"(disabled_default_tags = ["builtin:email"])"), std::string::npos) << saved;
}

}  // namespace
}  // namespace zuvi::desktopui::plugins
