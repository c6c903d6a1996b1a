#include "app/desktop/internal/desktopui/live/live_details.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "app/desktop/internal/desktopui/live/images/link_preview.h"
#include "app/desktop/internal/desktopui/live/live_internal.h"
#include "app/desktop/internal/desktopui/live/live_selection.h"
#include "app/desktop/internal/desktopui/live/live_test_util.h"

namespace zuvi::desktopui {
namespace {

using testing::EdgePictures;
using testing::FakeClient;
using testing::ImageItem;
using testing::Items;
using testing::LiveFixture;

class DetailTest : public LiveFixture {
 protected:
  void StartWith(int n) {
    std::vector<api::HistoryItem> items;
    for (int i = 0; i < n; ++i) {
      items.push_back(ImageItem("i" + std::to_string(i)));
      fake->SetContent("i" + std::to_string(i), 0, "png", "image/png");
    }
    fake->SetItems(items);
    Start();
    desk->SetPictureSource(std::make_shared<EdgePictures>());
    ASSERT_TRUE(PumpUntil([&] { return live().loaded; }));
    ASSERT_TRUE(Settle());
    ASSERT_TRUE(PumpUntil([&] { return live().detail_reads.empty(); }));
  }
  // The IDs of the reads in flight, and of those not cancelled, sorted.
  std::vector<std::string> Reads(bool running_only = false) {
    std::vector<std::string> ids;
    for (const auto& [id, r] : live().detail_reads) {
      if (!running_only || !r->obsolete) ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  std::vector<std::string> Running() { return Reads(true); }
  std::vector<std::string> Window(int rows, int first, int last) {
    std::vector<Entry> entries(rows);
    for (int i = 0; i < rows; ++i) entries[i].id = std::to_string(i);
    PrefetchDetails(v(), entries, first, last);
    return live().detail_window;
  }
};

TEST_F(DetailTest, WindowHoldsTheVisibleRowsThenTenEitherSide) {
  fake->Hold("Status");
  Start();
  std::vector<std::string> w = Window(100, 30, 39);
  ASSERT_EQ(w.size(), 30u);
  EXPECT_EQ(w[0], "30");
  EXPECT_EQ(w[9], "39");
  EXPECT_EQ(w[10], "20");
  EXPECT_EQ(w[20], "40");
  EXPECT_EQ(w[29], "49");
  w = Window(100, 0, 5);
  ASSERT_EQ(w.size(), 16u);
  EXPECT_EQ(w.back(), "15");
  EXPECT_TRUE(Window(100, -1, 5).empty());
  fake->Release("Status");
}

TEST_F(DetailTest, SelectedRowIsReadFullSizeAndWindowRowsAsThumbnails) {
  StartWith(3);
  ASSERT_EQ(live().selected, "i0");
  PrefetchDetails(v(), v().live->history_rows.entries, 0, 2);
  ASSERT_TRUE(PumpUntil([&] { return live().details.size() == 3 && live().detail_reads.empty(); }));
  EXPECT_EQ(live().details.at("i0").picture->edge, 0);
  EXPECT_EQ(live().details.at("i1").picture->edge, 256);
  EXPECT_NE(v().live->history_rows.entries[1].picture, nullptr);
  EXPECT_EQ(live().detail_loading_since, 0);
  // On another workspace the full-size picture no longer fits: it is dropped and read again small.
  uint64_t serial = live().content_serial;
  v().page = "devices";
  desk->Poll();
  EXPECT_FALSE(live().details.contains("i0") && live().details.at("i0").picture->edge == 0);
  ASSERT_TRUE(
      PumpUntil([&] { return live().details.contains("i0") && live().detail_reads.empty(); }));
  EXPECT_EQ(live().details.at("i0").picture->edge, 256);
  EXPECT_GT(live().content_serial, serial);
  // Rows that leave the window lose their detail and its fields.
  PrefetchDetails(v(), v().live->history_rows.entries, 0, 0);
  live().detail_window = {"i0"};
  LoadDetail(v());
  EXPECT_FALSE(live().details.contains("i2"));
  EXPECT_EQ(v().live->history_rows.entries[2].picture, nullptr);
}

TEST_F(DetailTest, AtMostFourReadsAndTheSelectedRowGetsRoom) {
  StartWith(8);
  fake->Hold("HistoryContent");
  SelectEntry(v(), "");
  PrefetchDetails(v(), v().live->history_rows.entries, 0, 7);
  EXPECT_EQ(live().detail_reads.size(), 4u);
  ASSERT_TRUE(fake->WaitHeld("HistoryContent", 4));
  SelectEntry(v(), "i7");
  LoadDetail(v());
  EXPECT_EQ(Reads(), (std::vector<std::string>{"i0", "i1", "i2", "i3", "i7"}));
  EXPECT_EQ(Running().size(), 4u) << "one thumbnail read cancelled to make room";
  ASSERT_TRUE(live().detail_reads.contains("i7")) << "started at once beside the cancelled read";
  EXPECT_EQ(live().detail_reads.at("i7")->edge, 0);
  EXPECT_GT(live().detail_loading_since, 0);
  ASSERT_TRUE(PumpUntil([&] { return live().detail_reads.size() == 4; }));
  EXPECT_EQ(Running().size(), 4u);
  fake->Release("HistoryContent");
  ASSERT_TRUE(
      PumpUntil([&] { return live().details.contains("i7") && live().detail_reads.empty(); }));
  EXPECT_EQ(live().detail_loading_since, 0);
  EXPECT_EQ(live().details.size(), 8u) << "the cancelled row is read again later";
}

// The selected row is read alone: the rows around it wait until its read is back.
TEST_F(DetailTest, OtherRowsWaitWhileTheSelectedRowIsRead) {
  StartWith(8);
  fake->Hold("HistoryContent");
  SelectEntry(v(), "i5");
  PrefetchDetails(v(), v().live->history_rows.entries, 0, 7);
  EXPECT_EQ(Reads(), (std::vector<std::string>{"i5"}));
  ASSERT_TRUE(fake->WaitHeld("HistoryContent", 1));
  desk->Poll();
  EXPECT_EQ(Reads(), (std::vector<std::string>{"i5"}));
  fake->Release("HistoryContent");
  ASSERT_TRUE(PumpUntil([&] { return live().details.contains("i5"); }));
  EXPECT_EQ(live().detail_reads.size(), 4u) << "then the window's rows, four at a time";
  ASSERT_TRUE(PumpUntil([&] { return live().details.size() == 8 && live().detail_reads.empty(); }));
}

// End or Home: the frame of the key press still has the old window, whose reads are out; the
// selected row's read starts in that frame, and the new window's rows wait for it while the old
// window's cancelled reads come back.
TEST_F(DetailTest, ASelectionFarOutsideTheWindowIsReadAtOnceAndFirst) {
  StartWith(40);
  fake->Hold("HistoryContent");
  PrefetchDetails(v(), v().live->history_rows.entries, 0, 5);
  ASSERT_TRUE(fake->WaitHeld("HistoryContent", 4));
  ASSERT_EQ(Running().size(), 4u);
  SelectEntry(v(), "i39");
  LoadDetail(v());
  ASSERT_TRUE(live().detail_reads.contains("i39"));
  EXPECT_EQ(live().detail_reads.at("i39")->edge, 0);
  PrefetchDetails(v(), v().live->history_rows.entries, 30, 39);
  EXPECT_EQ(Running(), (std::vector<std::string>{"i39"})) << "the old window's reads cancelled";
  ASSERT_TRUE(PumpUntil([&] { return live().detail_reads.size() == 1; }));
  EXPECT_EQ(Reads(), (std::vector<std::string>{"i39"})) << "the new window waits";
  fake->Release("HistoryContent");
  ASSERT_TRUE(PumpUntil([&] { return live().details.contains("i39"); }));
  EXPECT_EQ(live().details.at("i39").picture->edge, 0);
  ASSERT_TRUE(
      PumpUntil([&] { return live().details.size() == 20 && live().detail_reads.empty(); }));
}

// A selection that moves on faster than the reads come back: every move cancels the read of the
// row left, and the new row's read starts beside the cancelled ones only while fewer than eight
// reads are out in all; past that it waits for one of them to come back.
TEST_F(DetailTest, AFastMovingSelectionPilesUpNoMoreThanEightReads) {
  StartWith(12);
  fake->Hold("HistoryContent");
  live().detail_window.clear();
  for (int i = 1; i < 12; ++i) {
    SelectEntry(v(), "i" + std::to_string(i));
    LoadDetail(v());  // no poll: the cancelled reads' results are not taken in yet
    EXPECT_LE(live().detail_reads.size(), kDetailReadsInFlightMax) << i;
    EXPECT_LE(Running().size(), 1u) << i;
  }
  EXPECT_EQ(live().detail_reads.size(), kDetailReadsInFlightMax);
  EXPECT_TRUE(Running().empty()) << "the last row waits for a cancelled read to come back";
  fake->Release("HistoryContent");
  ASSERT_TRUE(
      PumpUntil([&] { return live().details.contains("i11") && live().detail_reads.empty(); }));
  EXPECT_EQ(live().details.size(), 1u) << "only the selected row, the window being empty";
}

TEST_F(DetailTest, AResultForAnOlderQueryIsThrownAway) {
  StartWith(2);
  fake->Hold("HistoryContent");
  PrefetchDetails(v(), v().live->history_rows.entries, 0, 1);
  ASSERT_TRUE(fake->WaitHeld("HistoryContent", 1));  // i1; the selected i0 is loaded already
  uint64_t serial = live().content_serial;
  TypeQuery("i1");  // a new key: the reads become stale
  desk->Poll();
  fake->Release("HistoryContent");
  const int reads_at_change = fake->calls("HistoryContent");
  ASSERT_TRUE(PumpUntil([&] { return live().displayed_key == LiveQueryKey(v()); }));
  ASSERT_TRUE(Settle());
  EXPECT_EQ(v().live->history_rows.entries.size(), 1u);
  EXPECT_GE(live().content_serial, serial);
  if (fake->calls("HistoryContent") == reads_at_change) {
    // Only the stale read came back, and it was dropped.
    EXPECT_FALSE(live().details.contains("i1"));
    EXPECT_EQ(v().live->history_rows.entries[0].picture, nullptr);
  } else {
    // The row is still in the detail window, so the new query read it again; what shows is that
    // read's, never the stale one's (which would have left nothing to read again).
    ASSERT_TRUE(PumpUntil([&] { return live().detail_reads.empty(); }));
    EXPECT_TRUE(live().details.contains("i1"));
  }
}

TEST_F(DetailTest, PreviewsAreReadWithTheEntryAndAgainForANewRevision) {
  fake->SetItems({TextItem("t0")});
  fake->SetContent("t0", 0, "#fff", "text/plain");
  Start();
  std::atomic<int> refreshes{0};
  desk->SetPreviewLoader(PreviewLoader{
      .can_load = [](const api::HistoryItem& item, const Entry&) { return item.kind == "text"; },
      .refresh =
          [&refreshes](const base::Context&, int, const api::HistoryItem& item, Entry& e) {
            ++refreshes;
            e.preview_revision = item.revision;
            e.qr_preview = e.text + "@" + std::to_string(item.revision);
          },
  });
  ASSERT_TRUE(PumpUntil([&] { return live().loaded; }));
  ASSERT_TRUE(Settle());
  live().selected = "t0";
  LoadDetail(v());
  ASSERT_TRUE(
      PumpUntil([&] { return live().details.contains("t0") && live().detail_reads.empty(); }));
  uint64_t first = live().items.at("t0").revision;
  EXPECT_EQ(live().details.at("t0").qr_preview, "#fff@" + std::to_string(first));
  EXPECT_EQ(refreshes.load(), 1);

  // The same revision is not asked again; a new one is, on a copy of the cached entry.
  LoadDetail(v());
  EXPECT_TRUE(live().detail_reads.empty());
  const int reads = fake->calls("HistoryContent");
  live().items.at("t0").revision = first + 1;
  LoadDetail(v());
  ASSERT_TRUE(PumpUntil([&] { return live().detail_reads.empty(); }));
  EXPECT_EQ(live().details.at("t0").qr_preview, "#fff@" + std::to_string(first + 1));
  EXPECT_EQ(refreshes.load(), 2);
  EXPECT_EQ(fake->calls("HistoryContent"), reads);  // the content was not read again

  // A cached link card is read again for a new revision even when the entry no longer looks
  // worth a request, so that the refresh can drop it.
  desk->SetPreviewLoader(PreviewLoader{
      .can_load = [](const api::HistoryItem&, const Entry&) { return false; },
      .refresh =
          [&refreshes](const base::Context&, int, const api::HistoryItem& item, Entry& e) {
            ++refreshes;
            e.preview_revision = item.revision;
            e.link_preview.reset();
          },
  });
  live().details.at("t0").link_preview = std::make_shared<images::LinkPreviewInfo>();
  live().items.at("t0").revision = first + 2;
  LoadDetail(v());
  ASSERT_TRUE(PumpUntil([&] { return live().detail_reads.empty(); }));
  EXPECT_EQ(refreshes.load(), 3);
  EXPECT_FALSE(live().details.at("t0").link_preview);
  live().items.at("t0").revision = first + 3;
  LoadDetail(v());
  EXPECT_TRUE(live().detail_reads.empty()) << "without a card nothing qualifies";
}

// End and Home while the next page is read: the page that comes back trims the rows the
// selection has just moved to (or lies on the far side of them); the row selected now stays
// known and its details load, whichever way the window moved.
TEST_F(DetailTest, ARowSelectedWhileAPageIsReadKeepsItsDetails) {
  struct Case {
    const char* name;
    bool more;      // the next page (trims the front) or the previous one
    bool to_front;  // the selection moves to the first row of the window, else to the last
  };
  for (const Case& c : {Case{"Home during the next page", true, true},
                        Case{"End during the previous page", false, false}}) {
    SCOPED_TRACE(c.name);
    fake = std::make_shared<FakeClient>();
    fake->SetItems(Items(700));
    Start();
    ASSERT_TRUE(PumpUntil([&] { return live().loaded; }));
    ASSERT_TRUE(Settle());
    for (int round = 0; round < 11 && !live().cursor.empty(); ++round) {
      int count = static_cast<int>(v().live->history_rows.entries.size());
      BrowseRange(v(), count - 5, count - 1, count);
      ASSERT_TRUE(Settle());
    }
    ASSERT_EQ(v().live->history_rows.entries.size(), 500u);
    ASSERT_GT(live().window_offset, 0);
    ASSERT_FALSE(live().cursor.empty());
    const std::string first = v().live->history_rows.entries.front().id;
    const std::string last = v().live->history_rows.entries.back().id;
    // The selection sits at the other end of the window as the page is asked for.
    SelectEntry(v(), c.to_front ? last : first);
    PrefetchDetails(v(), v().live->history_rows.entries, c.to_front ? 495 : 0,
                    c.to_front ? 499 : 4);
    ASSERT_TRUE(PumpUntil([&] { return live().detail_reads.empty(); }));
    fake->Hold("SearchHistory");
    if (c.more) {
      BrowseRange(v(), 495, 499, 500);
    } else {
      BrowseRange(v(), 0, 4, 500);
    }
    ASSERT_TRUE(live().loading);
    ASSERT_TRUE(fake->WaitHeld("SearchHistory"));
    const std::string target = c.to_front ? first : last;
    SelectEntry(v(), target);
    PrefetchDetails(v(), v().live->history_rows.entries, c.to_front ? 0 : 495,
                    c.to_front ? 4 : 499);
    fake->Release("SearchHistory");
    ASSERT_TRUE(Settle());
    EXPECT_EQ(live().selected, target);
    ASSERT_NE(Current(v()), nullptr);
    EXPECT_TRUE(live().items.contains(target));
    ASSERT_TRUE(PumpUntil([&] { return live().details.contains(target) && !live().detail_busy; }));
    EXPECT_EQ(Current(v())->text, live().details.at(target).text);
    desk->Close();
    desk.reset();
  }
}

}  // namespace
}  // namespace zuvi::desktopui
