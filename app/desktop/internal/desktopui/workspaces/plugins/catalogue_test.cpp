#include "app/desktop/internal/desktopui/workspaces/plugins/catalogue.h"

#include <gtest/gtest.h>

#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/plugins_test_util.h"

namespace zuvi::desktopui::plugins {
namespace {

using testing::Entry;
using testing::FindToast;
using testing::PluginsFixture;

TEST(LocalizedEntry, MostSpecificTranslationWinsFieldByField) {
  api::MarketplaceEntry e = Entry("clip");
  e.name = "Base";
  e.summary = "Base summary";
  e.author = "Base author";
  e.highlights = {"one"};
  e.i18n["pt"] = {.name = "Nome pt", .summary = "Resumo pt", .highlights = {}};
  e.i18n["PT-br"] = {.name = "Nome BR"};

  api::MarketplaceEntry l = LocalizedEntry("pt-BR", e);
  EXPECT_EQ(l.name, "Nome BR");
  EXPECT_EQ(l.summary, "Resumo pt");
  EXPECT_EQ(l.author, "Base author");
  EXPECT_EQ(l.highlights, std::vector<std::string>{"one"});  // an empty list keeps the base one

  EXPECT_EQ(LocalizedEntry("pt", e).name, "Nome pt");
  EXPECT_EQ(LocalizedEntry("en", e).name, "Base");
  EXPECT_EQ(LocalizedEntry("", e).name, "Base");
}

TEST(CategoryKey, ExactValuesOnly) {
  struct Case {
    std::string_view category, label;
  } cases[] = {
      {"sync", "同步扩展"},
      {"text", "文本效率"},
      {"share", "分享与导出"},
      {"official", "官方推荐"},
      {"organize", "智能整理"},
      {"Sync", "全部"},
      {"", "全部"},
      {"other", "全部"},
  };
  for (const Case& c : cases) EXPECT_EQ(CategoryKey(c.category), c.label) << c.category;
}

TEST(ManualInstallDisplayName, ShortNameOfTypedRepository) {
  struct Case {
    std::string_view typed, name;
  } cases[] = {
      {"  owner/clip-tools.git ", "clip-tools"},
      {"owner/clip-tools/", "clip-tools"},
      {"clip-tools", "clip-tools"},
      {"https://github.com/owner/clip-tools", "clip-tools"},
      {".git", ""},
      {"a.git", "a"},
      {"git", "git"},
      {"   ", ""},
      {"", ""},
      {"owner//", "owner/"},
  };
  for (const Case& c : cases) EXPECT_EQ(ManualInstallDisplayName(c.typed), c.name) << c.typed;
}

class CatalogueLoad : public PluginsFixture {};

TEST_F(CatalogueLoad, LoadsOnceAndSelectsTheFirstEntry) {
  calls->SetMarketplace({.version = 1, .plugins = {Entry("a"), Entry("b")}});
  EnsureMarketplaceLoaded(v(), env, LoadReason::kFrame);
  EXPECT_TRUE(live().marketplace_loading);
  ASSERT_TRUE(PumpUntil([&] { return live().marketplace_loaded; }));
  EXPECT_FALSE(live().marketplace_loading);
  EXPECT_EQ(model().page.market_selected, "a");
  for (int i = 0; i < 5; ++i) EnsureMarketplaceLoaded(v(), env, LoadReason::kFrame);
  EnsureMarketplaceLoaded(v(), env, LoadReason::kUser);
  EXPECT_FALSE(live().marketplace_loading);
  EXPECT_EQ(calls->calls("marketplace"), 1);
}

TEST_F(CatalogueLoad, RefreshWhileLoadingIsIgnored) {
  calls->Hold("marketplace");
  EnsureMarketplaceLoaded(v(), env, LoadReason::kFrame);
  ASSERT_TRUE(calls->WaitCalls("marketplace", 1));
  EnsureMarketplaceLoaded(v(), env, LoadReason::kRefresh);
  calls->Release("marketplace");
  ASSERT_TRUE(PumpUntil([&] { return live().marketplace_loaded; }));
  EXPECT_EQ(calls->calls("marketplace"), 1);
}

TEST_F(CatalogueLoad, FailedLoadRetriesWithBackOffUnlessAsked) {
  calls->Fail("marketplace", "service down");
  EnsureMarketplaceLoaded(v(), env, LoadReason::kFrame);
  ASSERT_TRUE(PumpUntil([&] { return !live().marketplace_loading; }));
  EXPECT_FALSE(live().marketplace_loaded);
  EXPECT_EQ(live().marketplace_error, "未能加载插件市场目录。");
  ASSERT_NE(FindToast(v(), "marketplace-load"), nullptr);

  // Frames within the retry period send nothing; after it, one request.
  for (int i = 0; i < 20; ++i) EnsureMarketplaceLoaded(v(), env, LoadReason::kFrame);
  EXPECT_FALSE(live().marketplace_loading);
  clock.Advance(kMarketplaceRetryMs);
  EnsureMarketplaceLoaded(v(), env, LoadReason::kFrame);
  EXPECT_TRUE(live().marketplace_loading);
  ASSERT_TRUE(PumpUntil([&] { return !live().marketplace_loading; }));
  EXPECT_EQ(calls->calls("marketplace"), 2);

  // The user's retry goes at once.
  calls->Succeed("marketplace");
  calls->SetMarketplace({.plugins = {Entry("a")}});
  EnsureMarketplaceLoaded(v(), env, LoadReason::kUser);
  ASSERT_TRUE(PumpUntil([&] { return live().marketplace_loaded; }));
  EXPECT_EQ(calls->calls("marketplace"), 3);
  EXPECT_TRUE(live().marketplace_error.empty());
}

TEST_F(CatalogueLoad, FailedRefreshKeepsCatalogueAndSelection) {
  calls->SetMarketplace({.warning = "目录已过期", .plugins = {Entry("a"), Entry("b")}});
  EnsureMarketplaceLoaded(v(), env, LoadReason::kFrame);
  ASSERT_TRUE(PumpUntil([&] { return live().marketplace_loaded; }));
  const vadorir::ToastStore::Record* warning = FindToast(v(), "marketplace-warning");
  ASSERT_NE(warning, nullptr);
  EXPECT_EQ(warning->title, "目录已过期");
  model().page.market_selected = "b";

  calls->Fail("marketplace", "boom");
  EnsureMarketplaceLoaded(v(), env, LoadReason::kRefresh);
  ASSERT_TRUE(PumpUntil([&] { return !live().marketplace_loading; }));
  EXPECT_TRUE(live().marketplace_loaded);
  EXPECT_EQ(live().marketplace.plugins.size(), 2u);
  EXPECT_EQ(model().page.market_selected, "b");
  EXPECT_EQ(live().marketplace_error, "未能加载插件市场目录。");
}

}  // namespace
}  // namespace zuvi::desktopui::plugins
