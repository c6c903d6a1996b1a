#include "app/desktop/internal/desktopui/workspaces/history/empty/pages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/desktop/internal/desktopui/live/live_test_util.h"
#include "app/desktop/internal/desktopui/live/search_query.h"
#include "app/desktop/internal/desktopui/workspaces/history/empty/relaxations.h"
#include "app/desktop/internal/desktopui/workspaces/history/empty/widgets.h"
#include "app/desktop/internal/desktopui/workspaces/history/state/commands.h"
#include "app/desktop/internal/desktopui/workspaces/history/state/state.h"
#include "gui/headless_host.h"

namespace zuvi::desktopui::historyempty {
namespace {

class PagesTest : public desktopui::testing::LiveFixture {
 protected:
  void SetUp() override {
    Start();
    history::InstallHistoryCommands(v());
    history::State(v()).nav.Value = "all";
    hooks.refresh = [this](ViewState&) { ++refreshes; };
  }
  void Show(bool dark = false) {
    kit = desktopkit::For(dark);
    host.SetView([this](gui::Ui& ui) {
      ui.Root().Background(kit.WorkspaceCanvas()).Children([&] {
        HistoryEmptyState(ui, v(), kit, hooks);
      });
    });
    host.Frame();
    host.Frame();
  }
  // Writes the last frame to ZUVI_SCREENSHOT_DIR as name.png when that is set.
  void Picture(const std::string& name) const {
    const char* dir = std::getenv("ZUVI_SCREENSHOT_DIR");
    if (dir == nullptr) return;
    std::filesystem::create_directories(dir);
    EXPECT_TRUE(host.SavePng(std::filesystem::path(dir) / (name + ".png")).has_value()) << name;
  }
  bool Has(std::string_view key) const { return host.Bounds(key).has_value(); }
  // Every text drawn under the first element with this key, in tree order.
  std::string TextUnder(std::string_view key) const {
    const gui::Tree& t = host.LastTree();
    uint32_t root = t.FindKey(key);
    std::string out;
    if (root >= t.size()) return out;
    for (uint32_t i = root; i < t.size(); ++i) {
      bool inside = false;
      for (uint32_t a = i; a != gui::kNoNode; a = t.at(a).parent) {
        if (a == root) {
          inside = true;
          break;
        }
      }
      if (!inside) continue;
      std::string_view text = t.Text(t.at(i));
      if (text.empty()) continue;
      if (!out.empty()) out += "|";
      out += text;
    }
    return out;
  }
  void ClickOn(std::string_view key) {
    host.Click(host.Center(key));
    host.Frame();
  }
  void CountCandidate(std::string_view id, uint64_t n) {
    for (const Relaxation& r : BuildRelaxationCandidates(v())) {
      if (r.id == id) live().counts[SearchQueryKey(r.query)] = n;
    }
  }

  gui::HeadlessHost host{clock, gui::HeadlessOptions{{900, 900}, 1}};
  desktopkit::Kit kit = desktopkit::For(false);
  SearchBoxHooks hooks;
  int refreshes = 0;
};

TEST(TitleParts, SplitAtTheFirstPlaceholder) {
  struct Case {
    const char *pattern, *whole, *prefix, *suffix;
    bool split;
  } cases[] = {
      {"没有找到匹配 %s 的内容", "没有找到匹配 cat 的内容", "没有找到匹配", "的内容", true},
      {"No results for %s", "No results for cat", "No results for", "", true},
      {"%s: nothing %s", "cat: nothing %s", "", ": nothing %s", true},
      {"Nothing found", "Nothing found", "", "", false},
  };
  for (const Case& k : cases) {
    TitleParts t = SplitTitle(k.pattern, "cat");
    EXPECT_EQ(t.split, k.split) << k.pattern;
    EXPECT_EQ(t.whole, k.whole) << k.pattern;
    EXPECT_EQ(t.prefix, k.prefix) << k.pattern;
    EXPECT_EQ(t.suffix, k.suffix) << k.pattern;
  }
}

TEST_F(PagesTest, NoResultsForFiltersAndForABareKeyword) {
  history::State(v()).kind = "图片";
  history::State(v()).time_range = "today";
  Show();
  EXPECT_EQ(TextUnder("title"), "当前筛选条件下没有内容");
  EXPECT_TRUE(Has("echo-kind"));
  EXPECT_TRUE(Has("echo-time"));
  EXPECT_FALSE(Has("syntax"));
  EXPECT_FALSE(Has("relax-card"));  // no counts yet
  EXPECT_EQ(TextUnder("clear-all"), "清除全部筛选|Esc");

  history::State(v()).kind.clear();
  history::State(v()).time_range.clear();
  history::State(v()).query = std::string(29, 'k');
  Show(true);
  EXPECT_EQ(TextUnder("q-pill"), std::string(27, 'k') + "…");
  EXPECT_EQ(TextUnder("pre"), "没有找到匹配");
  EXPECT_EQ(TextUnder("suf"), "的内容");
  EXPECT_FALSE(Has("echo"));
  EXPECT_TRUE(Has("syn-img"));
  EXPECT_TRUE(Has("syn-today"));
  EXPECT_FALSE(Has("syn-dev"));  // no device but this one
  EXPECT_EQ(TextUnder("clear-all"), "清除搜索词|Esc");

  // A hint chip starts a new search with its one condition.
  ClickOn("syn-today");
  EXPECT_EQ(history::State(v()).time_range, "today");
  EXPECT_EQ(history::State(v()).query, "");
}

TEST_F(PagesTest, RelaxationsOfferTheirCountsAndApplyOnClick) {
  history::State(v()).nav.Value = "pinned";
  history::State(v()).query = "cat";
  history::State(v()).time_range = "today";
  CountCandidate("scope", 7);
  CountCandidate("time", 3);
  Show();
  EXPECT_TRUE(Has("echo-scope"));
  EXPECT_TRUE(Has("rel-scope"));
  EXPECT_TRUE(Has("rel-time"));
  EXPECT_EQ(TextUnder("expand-scope"), "在全部项目中搜索 (7)");
  EXPECT_NE(TextUnder("rel-time").find("3 条"), std::string::npos);

  ClickOn("rel-time");
  EXPECT_EQ(history::State(v()).time_range, "");
  EXPECT_EQ(history::State(v()).nav.Value, "pinned");
  EXPECT_EQ(refreshes, 1);
}

TEST_F(PagesTest, ChipRemovalRefreshesTheBoxExceptForTheScope) {
  history::State(v()).nav.Value = "pinned";
  history::State(v()).query = "cat";
  history::State(v()).kind = "图片";
  Show();
  ClickOn("remove");  // the first chip's: the scope
  EXPECT_EQ(history::State(v()).nav.Value, "all");
  EXPECT_EQ(refreshes, 0);
  host.Frame();
  ClickOn("remove");  // now the kind's
  EXPECT_EQ(history::State(v()).kind, "");
  EXPECT_EQ(refreshes, 1);
}

TEST_F(PagesTest, FreshHistoryPage) {
  Show();
  EXPECT_EQ(TextUnder("listen-pill"), "正在连接本地服务…");
  EXPECT_TRUE(v().page_shows_connection) << "the window adds no status of its own over the page";
  EXPECT_EQ(TextUnder("row-devices").substr(0, std::string("关联其他设备").size()), "关联其他设备");
  EXPECT_TRUE(Has("import-v1"));
  EXPECT_TRUE(Has("ghost-l"));
  EXPECT_EQ(LogoParses(), 1);
  ASSERT_NE(Logo(), nullptr);

  v().live->roster.devices = {Device{.id = "local"}, Device{.id = "a", .online = true},
                              Device{.id = "Local"}};
  live().connected = true;
  Show(true);
  EXPECT_EQ(TextUnder("listen-pill"), "正在监听本机剪贴板");
  EXPECT_NE(TextUnder("row-devices").find("已关联 2 台设备（1 台在线）"), std::string::npos);
  EXPECT_FALSE(Has("import-v1"));
  EXPECT_EQ(LogoParses(), 1);  // once per process

  ClickOn("row-devices");
  EXPECT_EQ(v().page, "devices");
}

// The quick panel row names the shortcut that opens the panel: the default until the
// configuration is read, then the configured one, or the override's bindings.
TEST_F(PagesTest, TheQuickPanelRowNamesTheConfiguredShortcut) {
  Show();
  EXPECT_NE(TextUnder("row-quick").find("Ctrl+Alt+V"), std::string::npos) << TextUnder("row-quick");
  live().loaded = true;
  live().config.config.desktop.quick_panel_shortcut = "Ctrl+`";
  Show(true);
  EXPECT_NE(TextUnder("row-quick").find("Ctrl+`"), std::string::npos) << TextUnder("row-quick");
  live().config.config.desktop.shortcuts["global.toggleQuickPanel"] = {"Ctrl+Alt+Q", "Ctrl+`"};
  Show(true);
  EXPECT_NE(TextUnder("row-quick").find("Ctrl+Alt+Q / Ctrl+`"), std::string::npos)
      << TextUnder("row-quick");
}

TEST_F(PagesTest, ImportWithoutAnOpenerGoesToStorageSettings) {
  std::vector<std::string> sections;
  v().commands.Handle<cmd::ShowSettingsSection>(
      [&sections](ViewState&, std::string_view s) { sections.emplace_back(s); });
  Show();
  ClickOn("import-v1");
  EXPECT_EQ(v().page, "settings");
  EXPECT_EQ(sections, std::vector<std::string>{"storage"});
}

TEST_F(PagesTest, SampleCopySendsOneRequestAndSelectsTheItem) {
  ASSERT_TRUE(PumpUntil([&] { return live().loaded; }));
  ASSERT_TRUE(Settle());
  fake->SetSubmitResult(api::SubmissionResult{.history_id = "new-1"});
  fake->Hold("Submit");
  Show();
  ClickOn("sample-copy");
  ClickOn("sample-copy");  // busy: ignored
  ASSERT_TRUE(fake->WaitHeld("Submit", 1));
  EXPECT_TRUE(live().busy);
  fake->Release("Submit");
  ASSERT_TRUE(PumpUntil([&] { return !live().busy; }));
  std::vector<api::SubmitInput> sent = fake->submitted();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].snapshot.parts.size(), 1u);
  EXPECT_EQ(sent[0].snapshot.parts[0].format, "text/plain");
  EXPECT_EQ(sent[0].request_id.size(), 32u);
  EXPECT_FALSE(sent[0].device_ids.has_value());
  EXPECT_EQ(live().pending_select_id, "new-1");
}

TEST_F(PagesTest, SampleCopyFailureShowsOneToast) {
  fake->Fail("Submit", api::NewError("boom", "", 500));
  Show();
  ClickOn("sample-copy");
  ASSERT_TRUE(PumpUntil([&] { return !live().busy; }));
  EXPECT_EQ(live().message, "无法创建示例内容，请稍后重试。");
}

TEST_F(PagesTest, ScopedPages) {
  struct Case {
    const char* name;
    std::function<void(ViewState&)> set;
    const char* title;
    std::vector<const char*> present, absent;
  } cases[] = {
      {"code kind with a read error",
       [](ViewState& v) {
         history::State(v).kind = "代码";
         v.live->read_error = "x";
       },
       "此搜索条件暂不可用",
       {"browse-all"},
       {"retry"}},
      {"read error of the index",
       [](ViewState& v) {
         history::State(v).query = "q";
         v.live->read_error = "索引损坏";
       },
       "搜索索引暂不可用",
       {"browse-all", "retry"},
       {}},
      {"favourites, count unknown",
       [](ViewState& v) { history::State(v).nav.Value = "pinned"; },
       "还没有收藏的内容",
       {"go-all"},
       {"sample-copy"}},
      {"unknown tag",
       [](ViewState& v) { history::State(v).nav.Value = "tag:nope"; },
       "“nope” 标签下还没有内容",
       {"go-all", "manage-tags", "pip"},
       {}},
      {"unknown device",
       [](ViewState& v) { history::State(v).nav.Value = "device:d9"; },
       nullptr,
       {"go-all", "device-status", "pip"},
       {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    history::State(v()) = HistoryViewState{};
    history::State(v()).nav.Value = "all";
    live().read_error.clear();
    k.set(v());
    Show();
    if (k.title) {
      EXPECT_EQ(TextUnder("title"), k.title);
    }
    for (const char* key : k.present) EXPECT_TRUE(Has(key)) << key;
    for (const char* key : k.absent) EXPECT_FALSE(Has(key)) << key;
  }
  EXPECT_NE(TextUnder("desc").find("当前离线"), std::string::npos);
  EXPECT_EQ(TextUnder("go-all"), "返回全部项目");

  // A known empty history offers the sample on the favourites page, nothing to go back to.
  history::State(v()).nav.Value = "pinned";
  live().counts[SearchQueryKey(AllHistoryQuery())] = 0;
  Show();
  EXPECT_TRUE(Has("sample-copy"));
  EXPECT_FALSE(Has("go-all"));
  live().counts[SearchQueryKey(AllHistoryQuery())] = 5;
  history::State(v()).nav.Value = "tag:t";
  Show();
  EXPECT_EQ(TextUnder("go-all"), "返回全部项目 (5)");
  ClickOn("go-all");
  EXPECT_EQ(history::State(v()).nav.Value, "all");

  history::State(v()).kind = "链接";
  Show();
  ClickOn("browse-all");
  EXPECT_EQ(history::State(v()).kind, "");
}

// The history of one paired device that has sent nothing yet, and a search the index cannot
// answer, each in both appearances (pictures when ZUVI_SCREENSHOT_DIR is set).
TEST_F(PagesTest, DevicePageAndUnavailableSearchInBothAppearances) {
  v().live->roster.devices = {Device{.id = "local"},
                              Device{.id = "d1", .name = "书房的笔记本", .icon = "desktop"}};
  struct Case {
    const char* name;
    std::function<void(ViewState&)> set;
    const char* title;
    const char* desc;
    std::vector<const char*> present;
  } cases[] = {
      {"history-empty-device",
       [](ViewState& v) { history::State(v).nav.Value = "device:d1"; },
       "还没有来自 书房的笔记本 的历史",
       "书房的笔记本 当前离线。",
       {"go-all", "device-status"}},
      {"history-search-unavailable",
       [](ViewState& v) {
         history::State(v).query = "发票";
         v.live->read_error = "索引损坏";
       },
       "搜索索引暂不可用",
       "当前暂停关键词检索",
       {"browse-all", "retry"}},
  };
  for (const Case& k : cases) {
    history::State(v()) = HistoryViewState{};
    history::State(v()).nav.Value = "all";
    live().read_error.clear();
    k.set(v());
    for (bool dark : {false, true}) {
      SCOPED_TRACE(std::string(k.name) + (dark ? " dark" : " light"));
      Show(dark);
      EXPECT_EQ(TextUnder("title"), k.title);
      EXPECT_NE(TextUnder("desc").find(k.desc), std::string::npos) << TextUnder("desc");
      for (const char* key : k.present) EXPECT_TRUE(Has(key)) << key;
      // Nothing is painted in the space between the description and the buttons: a line of the
      // description its box was not sized for would show there.
      auto desc = host.Bounds("desc"), actions = host.Bounds("actions");
      ASSERT_TRUE(desc && actions);
      ASSERT_GT(actions->y - desc->Bottom(), 4);
      const gui::Color canvas = host.PixelAt(2, int(desc->y));
      int painted = 0;
      for (int y = int(std::ceil(desc->Bottom())); y < int(actions->y); ++y) {
        for (int x = int(desc->x); x < int(desc->Right()); ++x)
          painted += !(host.PixelAt(x, y) == canvas);
      }
      EXPECT_EQ(painted, 0);
      Picture(std::string(k.name) + (dark ? "-dark" : "-light"));
    }
  }
}

}  // namespace
}  // namespace zuvi::desktopui::historyempty
