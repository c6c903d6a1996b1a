#include <gtest/gtest.h>

#include "app/desktop/internal/stackhelper/stack_test_util.h"

namespace zuvi::stackhelper {
namespace {

using testing::Harness;

std::vector<std::string> IDs(const Snapshot& s) {
  std::vector<std::string> out;
  for (const Entry& e : s.Items) out.push_back(e.HistoryID);
  return out;
}

std::vector<std::string> Range(int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i < to; ++i) out.push_back("h" + std::to_string(i));
  return out;
}

class StackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const std::string& id : Range(0, 80)) h.reader->Add(id, "text of " + id);
  }
  Harness h;
};

TEST_F(StackTest, StartChoosesTheMode) {
  struct Case {
    std::string asked;
    std::vector<std::string> ids;
    std::string mode;
  };
  const Case cases[] = {
      {"multi_select", {}, "empty_collect"},
      {"", {}, "empty_collect"},
      {"", {"h1"}, "multi_select"},
      {"multi_select", {"h1"}, "multi_select"},
      {"empty_collect", {"h1"}, "empty_collect"},
      {"custom", {"h1"}, "custom"},
      // IDs that all fail to load still count as a request with IDs.
      {"", {"missing"}, "multi_select"},
  };
  for (const Case& c : cases) {
    Snapshot s = h.Started(c.ids, c.asked);
    EXPECT_TRUE(s.Active);
    EXPECT_EQ(s.Mode_, c.mode) << c.asked << " " << c.ids.size();
    EXPECT_EQ(s.LastEvent, "started");
  }
}

TEST_F(StackTest, StartKeepsTheFirstFiftyLoadableInOrderAndLoadsNoMore) {
  std::vector<std::string> ids = {"", "missing"};
  for (const std::string& id : Range(0, 60)) ids.push_back(id);
  Snapshot s = h.Started(ids);
  EXPECT_EQ(IDs(s), Range(0, 50));
  EXPECT_TRUE(s.Full);
  EXPECT_EQ(s.Capacity, 50);
  EXPECT_EQ(h.reader->loads().size(), 51u);  // "missing" and h0..h49; never h50
  EXPECT_EQ(s.Items[3].Title, "text of h3");
  EXPECT_EQ(s.Items[3].Kind, "text");
}

TEST_F(StackTest, EntryTitleAndFingerprint) {
  h.reader->Add("img", "", "image");
  h.reader->Add("padded", "  hello \n");
  Snapshot s = h.Started({"img", "padded", "padded"});
  ASSERT_EQ(s.Items.size(), 3u);  // a repeated ID is loaded and kept each time
  EXPECT_EQ(s.Items[0].Title, "image");
  EXPECT_EQ(s.Items[0].Fingerprint, "id:img");
  EXPECT_EQ(s.Items[1].Title, "hello");
  EXPECT_EQ(s.Items[1].Fingerprint, "text:9:  hello \n");
}

TEST_F(StackTest, WithoutAReaderTheIDIsTheEntry) {
  Harness bare([](Options& o) { o.history = nullptr; });
  Snapshot s = bare.Started({"x1"});
  ASSERT_EQ(s.Items.size(), 1u);
  EXPECT_EQ(s.Items[0], (Entry{"x1", "", "x1", 0, "id:x1"}));
}

TEST_F(StackTest, CursorWraps) {
  struct Case {
    size_t items;
    std::vector<int> steps;
    int64_t index;
  };
  const Case cases[] = {
      {3, {+1, +1, +1}, 0},  // past the last wraps to the first
      {3, {-1}, 2},          // before the first wraps to the last
      {3, {+1, -1, -1}, 2}, {1, {+1}, 0}, {1, {-1}, 0},
  };
  for (const Case& c : cases) {
    h.Started(Range(0, static_cast<int>(c.items)));
    Snapshot s;
    for (int d : c.steps) s = h.stack->Step(d);
    EXPECT_EQ(s.Index, c.index) << c.items;
    EXPECT_EQ(s.LastEvent, "navigated");
  }
}

TEST_F(StackTest, ActionsWithoutSessionChangeNothingAndSendNoSnapshot) {
  const size_t before = h.change_count();
  EXPECT_FALSE(h.stack->Exit().Active);
  EXPECT_FALSE(h.stack->Step(1).Active);
  EXPECT_FALSE(h.stack->Skip().Active);
  EXPECT_TRUE(h.stack->PasteCurrent(base::Context::Background()));
  EXPECT_EQ(h.change_count(), before);
  EXPECT_EQ(h.stack->Status().LastEvent, "");
  EXPECT_EQ(h.stack->Status().DisplayModePref, "cursor");
}

TEST_F(StackTest, SkippingTheLastOfThreeWrapsTheCursorToTheFirst) {
  h.Started({"h0", "h1", "h2"});
  h.stack->Step(-1);
  Snapshot s = h.stack->Skip();
  EXPECT_EQ(IDs(s), (std::vector<std::string>{"h0", "h1"}));
  EXPECT_EQ(s.Index, 0);
  EXPECT_EQ(s.LastEvent, "skipped");
}

TEST_F(StackTest, TheOnlyItemEndsOnlyAMultiSelectSession) {
  struct Case {
    std::string mode;
    bool paste;
    bool active;
    std::string event;
  };
  const Case cases[] = {
      {"multi_select", false, false, "completed"},
      {"multi_select", true, false, "completed"},
      {"empty_collect", false, true, "skipped"},
      {"empty_collect", true, true, "pasted"},
  };
  for (const Case& c : cases) {
    h.Started({"h1"}, c.mode);
    if (c.paste) {
      ASSERT_TRUE(h.Paste());
    } else {
      h.stack->Skip();
    }
    Snapshot s = h.stack->Status();
    EXPECT_EQ(s.Active, c.active) << c.mode << c.paste;
    EXPECT_EQ(s.LastEvent, c.event) << c.mode << c.paste;
    EXPECT_TRUE(s.Items.empty());
    EXPECT_EQ(s.Mode_, c.active ? c.mode : "");
  }
}

TEST_F(StackTest, CopiesAreCollectedOnceInARow) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> copies;  // ID, text
    std::vector<std::string> kept;
    std::string last;
  };
  const Case cases[] = {
      {{{"a1", "A"}, {"a2", "A"}}, {"a1"}, "duplicate_ignored"},
      {{{"a1", "A"}, {"b1", "B"}, {"a2", "A"}}, {"a1", "b1", "a2"}, "enqueued"},
      {{{"a1", "A"}, {"a1", "A"}}, {"a1"}, "enqueued"},  // a seen ID is dropped silently
  };
  for (const Case& c : cases) {
    h.Started({});
    for (const auto& [id, text] : c.copies) {
      h.reader->Add(id, text);
      h.Copy(id);
    }
    Snapshot s = h.stack->Status();
    EXPECT_EQ(IDs(s), c.kept);
    EXPECT_EQ(s.LastEvent, c.last);
  }
}

TEST_F(StackTest, OnlyHistoryEventsOfAnActiveSessionAreTaken) {
  h.stack->Observe({"history", "", "h1", 0});  // no session yet
  h.Started({});
  h.stack->Observe({"peer", "", "h2", 0});
  h.stack->Observe({"history", "", "", 0});
  EXPECT_EQ(h.stack->HandleQueued(base::Context::Background()), 0u);
  h.Copy("h3");
  h.Copy("missing");  // fails to load: skipped, nothing reported
  EXPECT_EQ(IDs(h.stack->Status()), (std::vector<std::string>{"h3"}));
}

TEST_F(StackTest, TheIntakeQueueHoldsSixtyFour) {
  h.Started({});
  for (const std::string& id : Range(0, 70)) h.stack->Observe({"history", "", id, 0});
  EXPECT_EQ(h.stack->HandleQueued(base::Context::Background()), 64u);
  EXPECT_EQ(h.stack->Status().Items.size(), 50u);
}

TEST_F(StackTest, OwnWritesAreNotCollectedAgain) {
  h.Started({"h1", "h2"}, "empty_collect");
  ASSERT_TRUE(h.Paste());
  const size_t before = h.change_count();
  // The service reports the write of h1 as a new copy (same content, new ID) and as h1 itself.
  h.reader->Add("echo", "text of h1");
  h.Copy("echo");
  h.Copy("h1");
  EXPECT_EQ(IDs(h.stack->Status()), (std::vector<std::string>{"h2"}));
  EXPECT_EQ(h.change_count(), before);  // ignored without a snapshot
  // After the mark expired the same content is a copy again, but h1 stays seen.
  h.clock.Advance(5'000);
  h.Copy("h1");
  EXPECT_EQ(IDs(h.stack->Status()), (std::vector<std::string>{"h2"}));
  h.reader->Add("echo2", "text of h1");
  h.Copy("echo2");
  EXPECT_EQ(IDs(h.stack->Status()), (std::vector<std::string>{"h2", "echo2"}));
}

TEST_F(StackTest, MarksOutliveExitAndTheSeenSetDoesNot) {
  h.Started({"h1"}, "empty_collect");
  ASSERT_TRUE(h.Paste());
  h.stack->Exit();
  h.Started({});
  h.Copy("h1");  // the mark lives on
  EXPECT_TRUE(h.stack->Status().Items.empty());
  h.clock.Advance(5'000);
  h.Copy("h1");  // a new session has its own seen set
  EXPECT_EQ(IDs(h.stack->Status()), (std::vector<std::string>{"h1"}));
}

TEST_F(StackTest, ASkippedItemIsNotCollectedAgain) {
  h.Started({});
  h.Copy("h1");
  h.stack->Skip();
  h.Copy("h1");
  EXPECT_TRUE(h.stack->Status().Items.empty());
}

TEST_F(StackTest, TheFiftyFirstCopyIsFullUntilOneIsPasted) {
  h.Started({});
  for (const std::string& id : Range(0, 50)) h.Copy(id);
  EXPECT_TRUE(h.stack->Status().Full);
  h.Copy("h50");
  Snapshot s = h.stack->Status();
  EXPECT_EQ(s.LastEvent, "full");
  EXPECT_EQ(s.Items.size(), 50u);
  ASSERT_TRUE(h.Paste());
  h.Copy("h51");
  s = h.stack->Status();
  EXPECT_EQ(s.LastEvent, "enqueued");
  EXPECT_EQ(s.Items.back().HistoryID, "h51");
  EXPECT_EQ(s.Items.size(), 50u);
}

TEST_F(StackTest, ToggleStartsEmptyAndExits) {
  Snapshot s = h.stack->ToggleEmpty(base::Context::Background());
  EXPECT_TRUE(s.Active);
  EXPECT_EQ(s.Mode_, "empty_collect");
  s = h.stack->ToggleEmpty(base::Context::Background());
  EXPECT_FALSE(s.Active);
  EXPECT_EQ(s.LastEvent, "exited");
}

TEST_F(StackTest, StopEndsForGood) {
  h.Started({"h1"});
  h.runner.Drain();
  ASSERT_FALSE(h.registrar->keys.empty());
  const size_t before = h.change_count();
  h.stack->Stop();
  EXPECT_TRUE(h.registrar->keys.empty());  // removed at once, on the caller
  EXPECT_EQ(h.intercept_press, nullptr);
  EXPECT_FALSE(h.stack->Active());
  // Only the flag changes report snapshots.
  for (size_t i = before; i < h.changes.size(); ++i) EXPECT_FALSE(h.changes[i].Active);
  Snapshot s = h.Started({"h2"});
  EXPECT_FALSE(s.Active);
  h.stack->Observe({"history", "", "h3", 0});
  EXPECT_EQ(h.stack->HandleQueued(base::Context::Background()), 0u);
  EXPECT_TRUE(h.stack->Status().Items.empty());
}

TEST_F(StackTest, RefreshConfigReportsTheDisplayModeOfAnActiveSession) {
  h.stack->RefreshConfig();
  h.runner.Drain();
  EXPECT_EQ(h.change_count(), 0u);
  h.Started({});
  {
    std::lock_guard lock(h.mu);
    h.settings.DisplayMode = "cue";
  }
  h.stack->RefreshConfig();
  EXPECT_EQ(h.changes.back().DisplayModePref, "cue");
}

}  // namespace
}  // namespace zuvi::stackhelper
