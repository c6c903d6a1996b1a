// The history list over the live model and the scripted service: what the live model writes into
// the entries (a reloaded page, a detail read arriving or dropped) reaches the drawn rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/desktopui/live/live_browsing.h"
#include "app/desktop/internal/desktopui/live/live_internal.h"
#include "app/desktop/internal/desktopui/live/live_search.h"
#include "app/desktop/internal/desktopui/live/live_selection.h"
#include "app/desktop/internal/desktopui/live/live_test_util.h"
#include "app/desktop/internal/desktopui/workspaces/history/list.h"
#include "app/desktop/internal/desktopui/workspaces/history/list_live_test_util.h"
#include "app/desktop/internal/desktopui/workspaces/history/state/commands.h"
#include "app/desktop/internal/desktopui/workspaces/history/workspace.h"
#include "gui/accessibility.h"
#include "gui/headless_host.h"

namespace zuvi::desktopui::history {
namespace {

using desktopui::testing::EdgePictures;
using desktopui::testing::ImageItem;
using desktopui::testing::Items;
using desktopui::testing::TextItem;

class HistoryListLiveTest : public testing::HistoryListFixture {
 protected:
  // Draws until a frame starts no detail read that brings something, then once more.
  void FrameSettled() {
    for (int i = 0; i < 10; ++i) {
      const uint64_t serial = live().content_serial;
      Frame();
      ASSERT_TRUE(PumpUntil([&] { return live().detail_reads.empty(); }));
      if (live().content_serial == serial) break;
    }
    Frame();
  }
  size_t Row(std::string_view id) {
    for (size_t i = 0; i < v().live->history_rows.entries.size(); ++i) {
      if (v().live->history_rows.entries[i].id == id) return i;
    }
    ADD_FAILURE() << "no row " << id;
    return 0;
  }
};

TEST_F(HistoryListLiveTest, AFavouriteAndTagsSetOnTheServiceReachTheDrawnRow) {
  StartLoaded(Items(6));
  FrameSettled();
  ASSERT_FALSE(cache_.rows()[Row("h2")].Pinned);
  // Once the answers still on their way are in (a loaded machine brings some late), a frame
  // rebuilds no row: a cache that rebuilt every frame never gets there.
  bool rested = false;
  for (int i = 0; i < 20 && !rested; ++i) {
    Frame();
    rested = cache_.stamped() == 0;
    if (!rested) {
      ASSERT_TRUE(PumpUntil([&] { return live().detail_reads.empty(); }));
    }
  }
  ASSERT_TRUE(rested) << cache_.stamped() << " rows rebuilt in a frame where nothing changed";
  fake->Change("h2", [](api::HistoryItem& i) { i.tags = {"favorite", "work"}; });
  fake->PushEvent("history");
  ASSERT_TRUE(PumpUntil([&] { return live().loading; }));
  ASSERT_TRUE(Settle());
  FrameSettled();
  const desktopkit::ItemListItem& row = cache_.rows()[Row("h2")];
  EXPECT_TRUE(row.Pinned);
  ASSERT_EQ(row.Tags.size(), 1u);
  EXPECT_EQ(row.Tags[0].Label, "work");
  EXPECT_FALSE(cache_.rows()[Row("h1")].Pinned);
}

// The window of 500 rows slides as pages are merged at its end and trimmed at its start, keeping
// its size and its storage; a reload after a removal refills the same storage. The rows follow
// every one of these writes, though the service's state read with each page leaves the rows'
// texts as they were.
TEST_F(HistoryListLiveTest, PagesMergedTrimmedOrReloadedReachTheRows) {
  StartLoaded(Items(620));
  auto expect_rows_follow = [&](const char* step) {
    SCOPED_TRACE(step);
    cache_.Update(v(), v().live->history_rows.entries, false);
    const std::vector<desktopkit::ItemListItem>& rows = cache_.rows();
    ASSERT_EQ(rows.size(), v().live->history_rows.entries.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      ASSERT_EQ(rows[i].ID, v().live->history_rows.entries[i].id) << "row " << i;
    }
  };
  expect_rows_follow("first page");
  bool slid_in_place = false;
  for (int round = 0; round < 12 && !live().cursor.empty(); ++round) {
    const Entry* storage = v().live->history_rows.entries.data();
    const size_t size = v().live->history_rows.entries.size();
    const int count = static_cast<int>(size);
    BrowseRange(v(), count - 5, count - 1, count);
    ASSERT_TRUE(Settle());
    slid_in_place |= v().live->history_rows.entries.data() == storage &&
                     v().live->history_rows.entries.size() == size;
    expect_rows_follow("next page");
  }
  ASSERT_EQ(live().window_offset, 120);
  EXPECT_TRUE(slid_in_place) << "a trimmed window keeps its size and storage";

  BrowseRange(v(), 9, 20, 500);
  ASSERT_TRUE(Settle());
  ASSERT_EQ(v().live->history_rows.entries.front().id, "h50");
  expect_rows_follow("page back");

  fake->Remove("h60");
  fake->PushEvent("history");
  ASSERT_TRUE(PumpUntil([&] { return live().loading; }));
  ASSERT_TRUE(Settle());
  const std::vector<std::string> ids = RowIDs();
  ASSERT_EQ(std::find(ids.begin(), ids.end(), "h60"), ids.end());
  expect_rows_follow("removed and reloaded");
}

// The number beside the title and a day group's are the service's counts of the search, not the
// rows of the window loaded so far (a page of 50 of the day's 120); before the service answers,
// they say how many at least.
TEST_F(HistoryListLiveTest, TheHeadingsCountTheSearchNotTheLoadedRows) {
  fake->SetCountAnswer([](const base::json::Value& q) -> int64_t {
    return q.Find("created_from_ms") != nullptr ? 120 : 2011;
  });
  fake->Fail("CountHistorySearches", api::NewError("slow", "timeout", 504));
  StartLoaded(Items(120));  // all of one day
  ASSERT_EQ(v().live->history_rows.entries.size(), 50u);
  ASSERT_FALSE(live().cursor.empty());
  ShowWorkspace();
  const desktopkit::SplitViewProps& props = props_;
  auto group_shows = [&](std::string_view text) {
    const gui::Tree& t = host_.LastTree();
    for (const gui::Node& n : t.nodes()) {
      if (t.Text(n) == text) return true;
    }
    return false;
  };
  Frame();
  Frame();
  EXPECT_EQ(props.Subtitle, "50+") << "no count yet: the rows loaded, and more to come";
  EXPECT_TRUE(group_shows("50+ 项"));
  fake->Succeed("CountHistorySearches");
  clock.Advance(kCountRetryMs);
  ASSERT_TRUE(PumpUntil([&] {
    Frame();
    return props.Subtitle == "2011" && group_shows("120 项");
  })) << props.Subtitle;
  EXPECT_FALSE(group_shows("50 项"));
}

// A search that is slow to answer: the heading says it runs instead of giving the count of
// either search, and the rows of the last one are marked as about to change, until its own rows
// and count come; a search that fails says it is unavailable while it is asked again.
TEST_F(HistoryListLiveTest, ASlowSearchShowsItsOwnStateOverTheLastSearchsRows) {
  fake->SetCountAnswer([](const base::json::Value& q) -> int64_t {
    if (q.Find("text_terms") != nullptr) return 11;
    return q.Find("created_from_ms") != nullptr ? 120 : 2011;
  });
  StartLoaded(Items(120));
  ShowWorkspace();
  const desktopkit::SplitViewProps& props = props_;
  auto busy = [&] {
    const gui::AccessibleTree tree = host_.Accessibility();
    const gui::AccessibleNode* stage = tree.FindKey("v3-layout-stage");
    return stage != nullptr && stage->Is(gui::kStateBusy);
  };
  ASSERT_TRUE(PumpUntil([&] {
    Frame();
    return props.Subtitle == "2011";
  })) << props.Subtitle;
  EXPECT_FALSE(props.SubtitleMuted);
  EXPECT_FALSE(busy());

  fake->Hold("SearchHistory");
  history::State(v()).query = "h7";
  Frame();
  ASSERT_TRUE(fake->WaitHeld("SearchHistory"));
  // At once, not only once the loading indicator is due: the count is the last search's.
  Frame();
  EXPECT_EQ(props.Subtitle, "正在搜索…");
  EXPECT_TRUE(props.SubtitleMuted);
  EXPECT_TRUE(busy());
  clock.Advance(kBusyThresholdMs);
  for (int i = 0; i < 3; ++i) Frame();
  EXPECT_EQ(RowIDs().size(), 50u) << "the last search's rows are still there";
  EXPECT_EQ(props.Subtitle, "正在搜索…");
  EXPECT_TRUE(props.SubtitleMuted);
  EXPECT_TRUE(busy()) << host_.Accessibility().Dump();

  // Failed, the search is unavailable until it is asked again; the rows shown are still not its.
  fake->Fail("SearchHistory", api::NewError("slow", "timeout", 504));
  fake->Release("SearchHistory");
  ASSERT_TRUE(PumpUntil([&] { return !live().loading; }));
  Frame();
  EXPECT_EQ(props.Subtitle, "—");
  EXPECT_TRUE(busy());

  fake->Succeed("SearchHistory");
  clock.Advance(kHistoryRetryMs + 1);
  ASSERT_TRUE(PumpUntil([&] {
    Frame();
    return props.Subtitle == "11";
  })) << props.Subtitle;
  EXPECT_EQ(RowIDs().size(), 11u);
  EXPECT_FALSE(props.SubtitleMuted);
  EXPECT_FALSE(busy());
}

// A refresh that reaches a list or card grid scrolled deep into the history (a favourite set on
// the selected item, a copy arriving at the top): the row or card in view stays where it was,
// and the rows loaded below it stay loaded. The refreshed window may begin further on, so the
// items keep their places while their indices change.
struct DeepRefresh {
  const char* layout;
  const char* change;
  int items;
  const char* selected;  // clicked on the way down
  const char* watched;   // in view when the refresh comes
};

void PrintTo(const DeepRefresh& c, std::ostream* os) {
  *os << c.layout << ", " << c.change << ", " << c.items << " items, " << c.selected
      << " selected, " << c.watched << " in view";
}

class HistoryListDeepRefreshTest : public HistoryListLiveTest,
                                   public ::testing::WithParamInterface<DeepRefresh> {
 protected:
  // Wheels down a step at a time, letting the pages asked for load, until the row or card of id
  // lies well inside the view.
  ::testing::AssertionResult ScrollToRow(const std::string& id) {
    for (int step = 0; step < 400; ++step) {
      Frame();
      if (!Settle()) return ::testing::AssertionFailure() << "a load did not end";
      std::optional<gui::Rect> r = host_.Bounds(id);
      if (r && r->y >= 200 && r->y + r->h <= 500) {
        Frame();
        return ::testing::AssertionSuccess();
      }
      host_.Wheel(gui::Point{450, 350}, gui::Point{0, r && r->y < 200 ? -40.0f : 120.0f});
    }
    return ::testing::AssertionFailure() << "never scrolled to " << id;
  }
};

TEST_P(HistoryListDeepRefreshTest, KeepsTheRowInViewAndTheRowsLoadedBelowIt) {
  const DeepRefresh& c = GetParam();
  StartLoaded(Items(c.items));
  history::State(v()).layout = c.layout;
  ASSERT_TRUE(ScrollToRow(c.selected));
  host_.Click(host_.Center(c.selected));
  FrameSettled();
  ASSERT_EQ(SelectedID(v()), c.selected);
  ASSERT_TRUE(ScrollToRow(c.watched));
  FrameSettled();
  const std::optional<gui::Rect> before = host_.Bounds(c.watched);
  ASSERT_TRUE(before);
  const std::vector<std::string> loaded = RowIDs();
  const auto at = std::find(loaded.begin(), loaded.end(), c.watched);
  ASSERT_NE(at, loaded.end());
  const std::vector<std::string> below(at, loaded.end());
  ASSERT_GE(loaded.size(), 150u) << "the pages on the way down are loaded";

  const uint64_t serial = live().applied_serial;
  const int offset = live().window_offset;
  if (std::string_view(c.change) == "favourite") {
    fake->Change(c.selected, [](api::HistoryItem& i) { i.tags = {"favorite"}; });
  } else {
    fake->Insert(TextItem("new"));
  }
  fake->PushEvent("history");
  ASSERT_TRUE(PumpUntil([&] { return live().applied_serial != serial; }));
  ASSERT_TRUE(Settle());
  ASSERT_NE(live().window_offset, offset) << "the refreshed window begins further on";
  FrameSettled();
  for (int i = 0; i < 3; ++i) Frame();

  const std::optional<gui::Rect> after = host_.Bounds(c.watched);
  ASSERT_TRUE(after) << c.watched << " has left the view, which shows the rows from "
                     << history::State(v()).list.VisibleRange().first;
  if (std::string_view(c.layout) == "list" || std::string_view(c.change) == "favourite") {
    EXPECT_NEAR(after->y, before->y, 0.5);
    EXPECT_NEAR(after->x, before->x, 0.5);
  } else {
    // A card arriving at the top moves every card on by one place, at most onto the next row.
    EXPECT_GE(after->y, before->y - 0.5);
    EXPECT_LE(after->y, before->y + after->h + 12.5);
  }
  const std::vector<std::string> now = RowIDs();
  for (const std::string& id : below) {
    EXPECT_NE(std::find(now.begin(), now.end(), id), now.end()) << id << " is no longer loaded";
  }
  EXPECT_EQ(SelectedID(v()), c.selected);
}

INSTANTIATE_TEST_SUITE_P(
    LayoutsAndChanges, HistoryListDeepRefreshTest,
    ::testing::Values(
        // The selected item in view, with more history below the loaded rows.
        DeepRefresh{"list", "favourite", 400, "h180", "h180"},
        DeepRefresh{"grid", "favourite", 400, "h180", "h180"},
        DeepRefresh{"list", "new copy", 400, "h180", "h180"},
        DeepRefresh{"grid", "new copy", 400, "h180", "h180"},
        // Near the end of the history: the refreshed window is shorter than the one loaded.
        DeepRefresh{"list", "favourite", 150, "h139", "h139"},
        DeepRefresh{"grid", "favourite", 150, "h139", "h139"},
        DeepRefresh{"grid", "new copy", 150, "h139", "h139"},
        // The selected item scrolled out of view above.
        DeepRefresh{"list", "new copy", 400, "h150", "h195"},
        DeepRefresh{"grid", "new copy", 400, "h150", "h195"}),
    [](const ::testing::TestParamInfo<DeepRefresh>& p) {
      std::string name = std::string(p.param.layout) + "_" + p.param.change + "_" +
                         std::to_string(p.param.items) + "_" + p.param.selected + "_" +
                         p.param.watched;
      std::replace(name.begin(), name.end(), ' ', '_');
      return name;
    });

TEST_F(HistoryListLiveTest, APictureReadArrivingOrDroppedReachesTheDrawnCard) {
  std::vector<api::HistoryItem> items;
  for (int i = 0; i < 4; ++i) {
    items.push_back(ImageItem("i" + std::to_string(i)));
    fake->SetContent("i" + std::to_string(i), 0, "png", "image/png");
  }
  fake->Hold("HistoryContent");
  StartLoaded(items);
  history::State(v()).layout = "grid";
  Frame();
  ASSERT_TRUE(fake->WaitHeld("HistoryContent", 1));  // the selected card's, read first
  Frame();
  const size_t i2 = Row("i2");
  EXPECT_EQ(cache_.images()[i2], nullptr);
  EXPECT_TRUE(cache_.cards()[i2].ImageLoading) << "the card waits for its picture";

  fake->Release("HistoryContent");
  ASSERT_TRUE(PumpUntil([&] { return live().details.contains("i2"); }));
  Frame();
  EXPECT_NE(cache_.images()[i2], nullptr) << "the read picture is on the card";
  EXPECT_FALSE(cache_.cards()[i2].ImageLoading);

  // Out of the detail window the detail is dropped and the card waits again.
  live().detail_window = {"i0"};
  DropDetail(v(), "i2");
  host_.Frame();
  EXPECT_EQ(cache_.images()[i2], nullptr);
  EXPECT_TRUE(cache_.cards()[i2].ImageLoading);
}

}  // namespace
}  // namespace zuvi::desktopui::history
