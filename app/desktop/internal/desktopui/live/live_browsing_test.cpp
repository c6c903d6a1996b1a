#include "app/desktop/internal/desktopui/live/live_browsing.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/live_internal.h"
#include "app/desktop/internal/desktopui/live/live_search.h"
#include "app/desktop/internal/desktopui/live/live_selection.h"
#include "app/desktop/internal/desktopui/live/live_test_util.h"
#include "app/desktop/internal/searchmatcher/pinyin_segments.h"

namespace zuvi::desktopui {
namespace {

using testing::FakeClient;
using testing::Items;
using testing::LiveFixture;
using testing::TextItem;

class BrowsingTest : public LiveFixture {
 protected:
  void StartLoaded(std::vector<api::HistoryItem> items) {
    fake->SetItems(std::move(items));
    Start();
    ASSERT_TRUE(PumpUntil([&] { return live().loaded; }));
    ASSERT_TRUE(Settle());
  }
  // A change event and the reload it causes.
  void Refresh() {
    fake->PushEvent("history");
    ASSERT_TRUE(PumpUntil([&] { return live().loading; }));
    ASSERT_TRUE(Settle());
  }
};

TEST_F(BrowsingTest, ColdThenRefineThenScope) {
  StartLoaded(Items(5));
  EXPECT_EQ(live().last_result_kind, "cold");
  EXPECT_EQ(live().selected, "h0");
  EXPECT_EQ(RowIDs().size(), 5u);
  EXPECT_TRUE(live().connected);
  uint64_t epoch = live().result_epoch;

  SelectEntry(v(), "h3");
  TypeQuery("h3");  // refine within the scope "all"
  ASSERT_TRUE(PumpUntil([&] { return live().displayed_key == LiveQueryKey(v()); }));
  EXPECT_EQ(live().last_result_kind, "refine");
  EXPECT_EQ(RowIDs(), (std::vector<std::string>{"h3"}));
  EXPECT_EQ(live().selected, "h3");
  EXPECT_EQ(live().result_epoch, epoch + 1);

  TypeQuery("");
  scope = "pinned";
  fake->Change("h2", [](api::HistoryItem& i) { i.tags = {"favorite"}; });
  ASSERT_TRUE(PumpUntil([&] { return live().displayed_key == LiveQueryKey(v()); }));
  EXPECT_EQ(live().last_result_kind, "scope");
  EXPECT_EQ(RowIDs(), (std::vector<std::string>{"h2"}));
  EXPECT_EQ(live().selected, "h2");
}

TEST_F(BrowsingTest, ATitleTakenFromTheItemsTextIsShownAsItStandsInEveryLanguage) {
  // Copied words that happen to be the interface's own ("设置", "复制") are the user's content.
  fake->SetPreviewText("h0", "设置");
  fake->SetPreviewText("h1", "复制");
  StartLoaded(Items(3));
  live().config.config.desktop.language = "en";
  const std::vector<Entry>& rows = v().live->history_rows.entries;
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(EntryTitle(v(), rows[0]), "设置");
  EXPECT_EQ(EntryTitle(v(), rows[1]), "复制");
  EXPECT_EQ(EntryTitle(v(), rows[2]), "Text") << "an item without text keeps its generated title";
}

TEST_F(BrowsingTest, EmptyHistorySelectsNothingAndClosesTheDetail) {
  fake->SetItems({});
  Start();
  ASSERT_TRUE(PumpUntil([&] { return live().loaded; }));
  EXPECT_TRUE(RowIDs().empty());
  EXPECT_EQ(live().selected, "");
  EXPECT_GE(details_closed, 1) << "the detail is closed";
}

TEST_F(BrowsingTest, PreviousPageTargetsAndCheckpoints) {
  struct Case {
    int offset;
    int want;
  };
  fake->SetItems(Items(300));
  for (const Case& c : {Case{120, 50}, Case{30, 0}, Case{100, 50}, Case{50, 0}}) {
    api::HistorySearchRequest req;
    req.limit = kHistoryPageSize;
    HistoryWindowRead r = ReadHistoryWindow(base::Context::Background(), *fake, false, true,
                                            c.offset, 50, fake->revision(), req, {}, {});
    ASSERT_TRUE(r.status.has_value()) << c.offset;
    EXPECT_EQ(r.offset, c.want) << c.offset;
    ASSERT_FALSE(r.hits.empty());
    EXPECT_EQ(r.hits.front().item.id, "h" + std::to_string(c.want)) << c.offset;
  }
  std::vector<HistoryCheckpoint> cps;
  for (int i = 0; i < 129; ++i) cps = RememberHistoryCheckpoint(cps, i * 50, std::to_string(i));
  ASSERT_EQ(cps.size(), 65u);
  EXPECT_EQ(cps.front().offset, 0);
  EXPECT_EQ(cps[1].offset, 100);
  EXPECT_EQ(cps.back().offset, 128 * 50);
  cps = RememberHistoryCheckpoint(cps, 100, "again");
  EXPECT_EQ(cps.size(), 65u);
  EXPECT_EQ(cps[1].cursor, "again");
}

// The oldest end of a search of 2,145 items is its last page, whatever the checkpoints known: those
// of the same history are read on from, those of an earlier one (items came since) are not trusted.
TEST_F(BrowsingTest, TheOldestEndIsTheSearchsLastPageFromCheckpointsOfTheSameHistoryOnly) {
  struct Case {
    const char* name;
    int inserted;       // items copied after the checkpoints were taken
    int checkpoint_at;  // the last checkpoint known (0: none)
    int reads;          // pages asked for
  };
  const Case cases[] = {
      {"no checkpoints", 0, 0, 11},
      {"a checkpoint of the same history", 0, 1800, 2},
      {"a checkpoint of an earlier history", 7, 1800, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake->SetItems(Items(2145));
    api::HistorySearchRequest req;
    req.limit = kHistoryPageSize;
    std::vector<HistoryCheckpoint> known;
    const uint64_t revision = fake->revision();
    if (c.checkpoint_at > 0) known.push_back({c.checkpoint_at, std::to_string(c.checkpoint_at)});
    for (int i = 0; i < c.inserted; ++i) fake->Insert(TextItem("new" + std::to_string(i)));
    const int before = fake->calls("SearchHistory");
    HistoryWindowRead r = ReadHistoryEdge(base::Context::Background(), *fake, HistoryEdge::kOldest,
                                          revision, req, known);
    ASSERT_TRUE(r.status.has_value()) << r.status.error().message();
    EXPECT_EQ(fake->calls("SearchHistory") - before, c.reads);
    const int total = 2145 + c.inserted;
    ASSERT_GE(r.hits.size(), static_cast<size_t>(kHistoryPageSize));
    EXPECT_EQ(r.hits.back().item.id, "h2144");
    EXPECT_EQ(r.offset + static_cast<int>(r.hits.size()), total) << "the window ends the search";
    EXPECT_TRUE(r.next_cursor.empty());
    ASSERT_FALSE(r.checkpoints.empty());
    EXPECT_EQ(r.checkpoints.back().offset, r.offset) << "the last page read is remembered";
  }
  HistoryWindowRead newest = ReadHistoryEdge(base::Context::Background(), *fake,
                                             HistoryEdge::kNewest, fake->revision(), {}, {});
  ASSERT_TRUE(newest.status.has_value());
  EXPECT_EQ(newest.offset, 0);
  ASSERT_FALSE(newest.hits.empty());
  EXPECT_EQ(newest.hits.front().item.id, "new6");
}

// A window read again after items came keeps only the checkpoints it counted itself: one counted
// before them would place the oldest end (and the drawer's "n / total") as many items too early.
TEST_F(BrowsingTest, AWindowReadInAnotherHistoryDropsTheCheckpointsOfTheEarlierOne) {
  struct Case {
    const char* name;
    int inserted;
    bool kept;  // the earlier checkpoint is still known after the read
  };
  for (const Case& c : {Case{"same history", 0, true}, Case{"three items came", 3, false}}) {
    SCOPED_TRACE(c.name);
    fake->SetItems(Items(2157));
    const uint64_t revision = fake->revision();
    for (int i = 0; i < c.inserted; ++i) fake->Insert(TextItem("new" + std::to_string(i)));
    api::HistorySearchRequest req;
    req.limit = kHistoryPageSize;
    HistoryWindowRead r =
        ReadHistoryWindow(base::Context::Background(), *fake, false, false, 0, kHistoryPageSize,
                          revision, req, {}, {{0, ""}, {2100, "2100"}});
    ASSERT_TRUE(r.status.has_value()) << r.status.error().message();
    const bool kept = std::any_of(r.checkpoints.begin(), r.checkpoints.end(),
                                  [](const HistoryCheckpoint& cp) { return cp.offset == 2100; });
    EXPECT_EQ(kept, c.kept);
    ASSERT_FALSE(r.checkpoints.empty());
    EXPECT_EQ(r.checkpoints.front().offset, 0);
  }
}

TEST_F(BrowsingTest, AnchorsKeepTheWindowAcrossInsertsAndAMissingAnchorEndsOnTheLastPage) {
  fake->SetItems(Items(120));
  api::HistorySearchRequest req;
  req.limit = kHistoryPageSize;
  for (int i = 0; i < 7; ++i) fake->Insert(TextItem("new" + std::to_string(i)));
  HistoryWindowRead r = ReadHistoryWindow(base::Context::Background(), *fake, false, false, 50, 50,
                                          0, req, {"h60"}, {});
  ASSERT_TRUE(r.status.has_value());
  EXPECT_EQ(r.offset, 50);  // h60 now sits at 67, on the page from 50
  EXPECT_EQ(r.hits.front().item.id, "h43");
  EXPECT_EQ(r.checkpoints.size(), 2u);
  HistoryWindowRead lost = ReadHistoryWindow(base::Context::Background(), *fake, false, false, 50,
                                             50, 0, req, {"gone"}, {});
  ASSERT_TRUE(lost.status.has_value());
  EXPECT_EQ(lost.offset, 100);
  EXPECT_EQ(lost.hits.size(), 27u);
  EXPECT_EQ(lost.hits.back().item.id, "h119");
}

TEST_F(BrowsingTest, MoreTrimsTheWindowTo500Rows) {
  StartLoaded(Items(620));
  for (int round = 0; round < 12 && !live().cursor.empty(); ++round) {
    int count = static_cast<int>(v().live->history_rows.entries.size());
    BrowseRange(v(), count - 5, count - 1, count);
    ASSERT_TRUE(live().loading) << round;
    ASSERT_TRUE(Settle());
  }
  EXPECT_EQ(v().live->history_rows.entries.size(), 500u);
  EXPECT_EQ(live().window_offset, 120);
  EXPECT_EQ(v().live->history_rows.entries.front().id, "h120");
  EXPECT_EQ(v().live->history_rows.entries.back().id, "h619");
  EXPECT_TRUE(live().cursor.empty());
  // Near the top of a window that does not start at 0: one page back.
  BrowseRange(v(), 9, 20, 500);
  ASSERT_TRUE(live().loading);
  ASSERT_TRUE(Settle());
  EXPECT_EQ(live().window_offset, 50);
  EXPECT_EQ(v().live->history_rows.entries.front().id, "h50");
  // Nothing visible never moves back; the end of history loads nothing more.
  BrowseRange(v(), -1, -1, 500);
  EXPECT_FALSE(live().loading);
}

TEST_F(BrowsingTest, ChangeDuringPaginationFailsThenTheWindowIsReadAgain) {
  StartLoaded(Items(80));
  ASSERT_FALSE(live().cursor.empty());
  fake->Insert(TextItem("elsewhere"));
  int count = static_cast<int>(v().live->history_rows.entries.size());
  BrowseRange(v(), count - 3, count - 1, count);
  ASSERT_TRUE(Settle());
  EXPECT_EQ(live().read_error, "无法完成搜索。请稍后重试。");
  EXPECT_TRUE(live().history_invalid);
  EXPECT_EQ(live().page_retry, clock.Now() + 2'000);
  EXPECT_EQ(v().live->history_rows.entries.size(), 50u);  // the rows stay
  // Paging waits for the retry time; then a refresh reads the whole window again.
  BrowseRange(v(), count - 3, count - 1, count);
  EXPECT_FALSE(live().loading);
  clock.Advance(2'001);
  ASSERT_TRUE(PumpUntil([&] { return live().loading; }));
  ASSERT_TRUE(Settle());
  EXPECT_EQ(live().read_error, "");
  EXPECT_FALSE(live().history_invalid);
  EXPECT_EQ(live().history_revision, fake->revision());
}

// A page after the window that the service cannot read (a damaged database) is said, with the
// service's words, rather than ending the list without a word; the rows stay, and once the service
// serves the pages again the window pages on to the end of the history and says nothing more.
TEST_F(BrowsingTest, APageThatCannotBeReadIsSaidAndPagingGoesOnToTheEndOnceItIsServed) {
  StartLoaded(Items(230));
  const auto page_on = [&] {
    int count = static_cast<int>(v().live->history_rows.entries.size());
    BrowseRange(v(), count - 3, count - 1, count);
    ASSERT_TRUE(live().loading);
    ASSERT_TRUE(Settle());
  };
  page_on();
  ASSERT_EQ(v().live->history_rows.entries.size(), 100u);
  EXPECT_EQ(live().page_error, "");
  api::Status full;
  full.history_disk_full = "the disk is full";
  fake->SetStatus(full);
  fake->Fail("SearchHistory", api::NewError("database disk image is malformed", "internal", 500));
  page_on();
  EXPECT_EQ(live().page_error, "database disk image is malformed");
  EXPECT_EQ(v().live->history_rows.entries.size(), 100u) << "the rows read stay";
  EXPECT_EQ(live().history_disk_full, "the disk is full")
      << "the history's health is taken from the status read with a page that fails too";
  // Once the service serves it, the page is read again by itself, after the list read anew at the
  // retry: the word goes without the list being scrolled to its end again.
  fake->Succeed("SearchHistory");
  fake->SetStatus(api::Status{});
  clock.Advance(2'001);
  ASSERT_TRUE(PumpUntil([&] { return live().loading; }));
  ASSERT_TRUE(PumpUntil([&] { return live().page_error.empty() && !live().loading; }));
  ASSERT_TRUE(Settle());
  EXPECT_EQ(v().live->history_rows.entries.size(), 150u) << "the page that failed is in";
  EXPECT_EQ(live().history_disk_full, "");
  for (int round = 0; round < 6 && !live().cursor.empty(); ++round) page_on();
  EXPECT_TRUE(live().cursor.empty());
  EXPECT_EQ(v().live->history_rows.entries.size(), 230u);
  EXPECT_EQ(v().live->history_rows.entries.back().id, "h229");
  EXPECT_EQ(live().page_error, "");
}

TEST_F(BrowsingTest, SelectionOutsideTheWindowIsRetainedUntilTheServiceDropsIt) {
  StartLoaded(Items(3));
  SelectEntry(v(), "h2");
  live().detail_window = {"h0"};
  fake->Remove("h2");
  Refresh();
  EXPECT_FALSE(live().retained.has_value());
  EXPECT_EQ(live().selected, "");
  EXPECT_EQ(RowIDs(), (std::vector<std::string>{"h0", "h1"}));
}

TEST_F(BrowsingTest, FavouritesOnlySelectionDropsWhenTheFavouriteIsRemovedElsewhere) {
  std::vector<api::HistoryItem> items = Items(3);
  for (auto& i : items) i.tags = {"favorite"};
  fake->SetItems(items);
  Start();
  scope = "pinned";
  ASSERT_TRUE(PumpUntil([&] { return live().loaded; }));
  ASSERT_TRUE(Settle());
  SelectEntry(v(), "h1");
  fake->Change("h1", [](api::HistoryItem& i) { i.tags.clear(); });
  Refresh();
  EXPECT_FALSE(live().retained.has_value());
  EXPECT_EQ(RowIDs(), (std::vector<std::string>{"h0", "h2"}));
  EXPECT_EQ(live().selected, "");
}

TEST_F(BrowsingTest, TheTagsArriveWithTheirPinyinSegmented) {
  // A label no other test segments (the segments are cached process-wide).
  const std::string label = "浏览载入的标签";
  ASSERT_FALSE(searchmatcher::PinyinSegmentsReady(label));
  fake->SetTags({"plain", label});
  StartLoaded(Items(2));
  ASSERT_EQ(v().live->history_rows.tags.back().id, label);
  EXPECT_TRUE(searchmatcher::PinyinSegmentsReady(label));
}

TEST_F(BrowsingTest, FailedSideReadsDoNotFailAGoodHistoryRead) {
  fake->SetTags({"work"});
  api::SyncBackendInfo p2p;
  p2p.id = p2p.implementation_id = "builtin.p2p";
  p2p.transport_kind = "peer_sessions";
  p2p.state = "running";
  p2p.pairing = true;
  fake->SetSyncBackends({p2p});
  StartLoaded(Items(2));
  ASSERT_EQ(v().live->history_rows.tags.size(), 17u);  // the built-in tags, then "work"
  ASSERT_FALSE(LiveRoster(v()).restart_pending);
  for (const char* side : {"HistoryTags", "Config", "Actions", "Plugins", "SyncBackends"}) {
    fake->Fail(side, api::NewError("down", "unavailable", 503));
  }
  fake->Insert(TextItem("fresh"));
  Refresh();
  EXPECT_EQ(RowIDs().front(), "fresh");
  EXPECT_EQ(live().read_error, "");
  EXPECT_TRUE(live().connected);
  ASSERT_EQ(v().live->history_rows.tags.size(), 17u);  // the last list stays
  EXPECT_EQ(v().live->history_rows.tags[16].id, "work");
  // The running channel stays running: nothing asks for a restart.
  ASSERT_EQ(live().sync_backends.size(), 1u);
  EXPECT_EQ(LiveRoster(v()).sync_channels.front().state, "running");
  EXPECT_FALSE(LiveRoster(v()).restart_pending);
}

TEST_F(BrowsingTest, FailedSearchKeepsRowsAndRetriesAfterTwoSeconds) {
  StartLoaded(Items(2));
  fake->Fail("SearchHistory", api::NewError("bad", "invalid_argument", 400));
  fake->Insert(TextItem("fresh"));
  Refresh();
  EXPECT_EQ(live().read_error, "搜索条件无效或超过限制。");
  EXPECT_EQ(RowIDs(), (std::vector<std::string>{"h0", "h1"}));
  EXPECT_TRUE(live().connected);
  EXPECT_EQ(live().page_retry, clock.Now() + 2'000);
  EXPECT_EQ(live().next_refresh, clock.Now() + 2'000);
  fake->Succeed("SearchHistory");
  clock.Advance(2'001);
  ASSERT_TRUE(PumpUntil([&] { return live().loading; }));
  ASSERT_TRUE(Settle());
  EXPECT_EQ(RowIDs().front(), "fresh");
}

// The retry timer may wake a frame in the very millisecond it is due, when the retry is not yet
// past: the frame must arm the same deadline again rather than leave the history unread for good.
TEST_F(BrowsingTest, ARetryWokenInItsOwnMillisecondIsArmedAgain) {
  StartLoaded(Items(2));
  fake->Fail("SearchHistory", api::NewError("bad", "invalid_argument", 400));
  fake->Insert(TextItem("fresh"));
  Refresh();
  ASSERT_EQ(live().page_retry, clock.Now() + 2'000);
  fake->Succeed("SearchHistory");
  int seen = waker->count();
  clock.Advance(2'000);
  ASSERT_GT(waker->count(), seen);
  desk->Poll();
  EXPECT_FALSE(live().loading);  // due, but not past
  seen = waker->count();
  clock.Advance(1);
  EXPECT_GT(waker->count(), seen);
  ASSERT_TRUE(PumpUntil([&] { return live().loading; }));
  ASSERT_TRUE(Settle());
  EXPECT_EQ(RowIDs().front(), "fresh");
}

TEST_F(BrowsingTest, ForegroundLoadingShowsOnlyAfter120ms) {
  fake->Hold("SearchHistory");
  Start();
  desk->Poll();
  ASSERT_TRUE(live().foreground_loading);
  clock.Advance(119);
  EXPECT_FALSE(ShowForegroundLoading(live()));
  clock.Advance(1);
  EXPECT_TRUE(ShowForegroundLoading(live()));
  fake->Release("SearchHistory");
  ASSERT_TRUE(PumpUntil([&] { return live().loaded; }));
  EXPECT_FALSE(ShowForegroundLoading(live()));
}

}  // namespace
}  // namespace zuvi::desktopui
