#include "app/desktop/internal/desktopui/workspaces/plugins/marketplace.h"

#include <gtest/gtest.h>

#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/installs.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/plugins_test_util.h"

namespace zuvi::desktopui::plugins {
namespace {

using testing::Entry;
using testing::Installed;

class MarketTest : public ::testing::Test {
 protected:
  MarketTest() {
    v.live = std::make_unique<LiveState>();
    v.language = "zh-CN";
  }
  std::vector<std::string> Visible() {
    std::vector<std::string> ids;
    for (const api::MarketplaceEntry& e : VisibleMarketplaceEntries(v, page)) ids.push_back(e.id);
    return ids;
  }
  ViewState v;
  PageState page;
  PluginsModel model;
};

TEST_F(MarketTest, SearchAndCategories) {
  v.language = "en";
  api::MarketplaceEntry clip = Entry("clip.tools");
  clip.name = "剪贴工具";
  clip.author = "Ana Lima";
  clip.category = "text";
  clip.i18n["en"] = {.name = "Clip Tools"};
  api::MarketplaceEntry share = Entry("share.out");
  share.name = "Share Out";
  share.summary = "send anywhere";
  share.category = "Share";
  share.official = true;
  api::MarketplaceEntry greek = Entry("greek");
  greek.name = "ΣΟΦΙΑ";
  greek.category = "share";
  v.live->marketplace.plugins = {clip, share, greek};

  struct Case {
    std::string query, category;
    std::vector<std::string> ids;
  } cases[] = {
      {"", "all", {"clip.tools", "share.out", "greek"}},
      {"  CLIP tools ", "all", {"clip.tools"}},  // trimmed, lower-cased, localised name
      {"剪贴", "all", {"clip.tools"}},           // the untranslated catalogue text
      {"lima clip", "all", {"clip.tools"}},      // across the author and the local name
      {"share.out", "all", {"share.out"}},       // the ID alone
      {"σοφια", "all", {"greek"}},               // per-character lower case beyond ASCII
      {"", "official", {"share.out"}},           // whatever its category
      {"", "share", {"greek"}},                  // "Share" is another category
      {"tools send", "all", {}},
  };
  for (const Case& c : cases) {
    page.market_query = c.query;
    page.market_category = c.category;
    EXPECT_EQ(Visible(), c.ids) << "'" << c.query << "' in " << c.category;
  }
  page.market_query.clear();
  page.market_category = "all";
  EXPECT_EQ(VisibleMarketplaceEntries(v, page).front().name, "Clip Tools");
}

TEST_F(MarketTest, SelectionRepair) {
  v.live->marketplace.plugins = {Entry("a"), Entry("b")};
  page.market_selected = "b";
  page.market_detail_open = true;
  page.market_query = "of a";
  RepairMarketSelection(page, VisibleMarketplaceEntries(v, page));
  EXPECT_EQ(page.market_selected, "a");
  EXPECT_FALSE(page.market_detail_open);

  page.market_selected = "b";
  page.market_query = "nothing at all";
  RepairMarketSelection(page, VisibleMarketplaceEntries(v, page));
  EXPECT_EQ(page.market_selected, "b");  // kept for when it shows again
}

TEST(MarketNarrow, LogicalWidthThreshold) {
  struct Case {
    float window;
    int zoom_step;
    bool narrow;
  } cases[] = {{800, 1, true}, {800, 0, false}, {760, 0, false}, {759, 0, true}, {836, 1, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(MarketNarrow(c.window / (1 + c.zoom_step / 10.0f)), c.narrow)
        << c.window << " at " << c.zoom_step;
  }
}

TEST(MarketplaceCardTag, FirstRowThatHolds) {
  api::MarketplaceEntry e = Entry("a", "2.0.0");
  api::PluginInfo same = Installed("a", "2.0.0");
  api::PluginInfo old = Installed("a", "1.0.0");
  api::PluginInfo on = same;
  on.configured_enabled = true;
  api::PluginInfo local = Installed("a", "1.0.0", "local");
  InstallTask task;
  api::MarketplaceEntry zero = e;
  zero.zero_config = true;
  struct Case {
    const api::MarketplaceEntry* entry;
    const api::PluginInfo* installed;
    const InstallTask* task;
    CardTag tag;
  } cases[] = {
      {&e, &old, &task, {"正在更新", "blue"}},       {&e, nullptr, &task, {"正在安装", "blue"}},
      {&e, &old, nullptr, {"可更新", "green"}},      {&e, &on, nullptr, {"已启用", "green"}},
      {&e, &same, nullptr, {"已安装", "green"}},     {&e, &local, nullptr, {"已安装", "green"}},
      {&zero, nullptr, nullptr, {"免配置", "gray"}}, {&e, nullptr, nullptr, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MarketplaceCardTag(*c.entry, c.installed, c.task), c.tag) << c.tag.text;
  }
}

std::vector<std::string> Keys(const std::vector<InspectorButton>& buttons) {
  std::vector<std::string> out;
  for (const InspectorButton& b : buttons) out.push_back(b.key + ":" + b.text);
  return out;
}

TEST_F(MarketTest, InspectorActionsFollowThePluginState) {
  api::MarketplaceEntry e = Entry("a", "2.0.0");
  EXPECT_EQ(Keys(InspectorButtons(v, model, e)), std::vector<std::string>{"m-install:安装"});

  model.installs["a"] = InstallTask{.track_id = "a"};
  EXPECT_EQ(Keys(InspectorButtons(v, model, e)),
            (std::vector<std::string>{"m-install:正在安装…", "m-install-cancel:取消安装"}));
  model.installs["a"].cancelling = true;
  std::vector<InspectorButton> cancelling = InspectorButtons(v, model, e);
  EXPECT_EQ(cancelling[1].text, "正在取消…");
  EXPECT_TRUE(cancelling[1].disabled);

  api::PluginInfo p = Installed("a", "1.0.0");
  p.live_start = true;
  p.configured_enabled = true;
  v.live->external_plugins = {p};
  EXPECT_EQ(Keys(InspectorButtons(v, model, e)),
            (std::vector<std::string>{"m-update:正在更新…", "m-update-cancel:正在取消…",
                                      "m-enable:启动", "m-uninstall:卸载"}));
  model.installs.clear();
  v.live->external_plugins[0].needs_settings = true;
  EXPECT_EQ(Keys(InspectorButtons(v, model, e)),
            (std::vector<std::string>{"m-update:更新至 v2.0.0", "m-disable:停用", "m-options:选项",
                                      "m-uninstall:卸载"}));
  api::PluginInfo stopped = Installed("a", "2.0.0", "local");
  stopped.running_version = "2.0.0";
  v.live->external_plugins = {stopped};
  EXPECT_EQ(Keys(InspectorButtons(v, model, e)), std::vector<std::string>{"m-enable:启用"});
}

}  // namespace
}  // namespace zuvi::desktopui::plugins
