#include "app/desktop/internal/desktopui/workspaces/audit/perf_background.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/audit/perf_meta.h"
#include "base/clock.h"
#include "gui/headless_host.h"

namespace zuvi::desktopui::audit {
namespace {

BackgroundWindow Session(int64_t start, int64_t end, std::string status, int64_t samples = 3) {
  BackgroundWindow w;
  w.status = std::move(status);
  w.started_at_ms = start;
  w.ended_at_ms = end;
  w.duration_ms = end - start;
  w.sample_count = samples;
  return w;
}

TEST(PerfBackground, StatusTextsDependOnTheAnswer) {
  struct Case {
    bool loaded;
    std::string status;
    std::string_view text, tone;
  };
  const Case cases[] = {
      {true, "summary", "所选时间段汇总", "summary"},
      {true, "interrupted", "采集中断", "interrupted"},
      {true, "active", "正在采集", "active"},
      {true, "completed", "最近完整时段", "completed"},
      {true, "Active", "最近完整时段", "completed"},
      {false, "active", "正在采集", "active"},
      {false, "interrupted", "最近完整时段", "completed"},
      {false, "summary", "最近完整时段", "completed"},
  };
  for (const Case& c : cases) {
    BackgroundStatus got = BackgroundStatusDisplay(c.loaded, c.status);
    EXPECT_EQ(got.text, c.text) << c.loaded << " " << c.status;
    EXPECT_EQ(got.tone, c.tone) << c.loaded << " " << c.status;
  }
}

TEST(PerfBackground, LatestSessionIsTheOneThatStartedLast) {
  // Newest first, as the service lists them.
  std::vector<BackgroundWindow> sessions = {Session(300, 400, "active"),
                                            Session(200, 250, "completed"),
                                            Session(100, 150, "interrupted")};
  EXPECT_EQ(LatestBackgroundSession(sessions), &sessions[0]);
  sessions.push_back(Session(300, 320, "completed"));
  EXPECT_EQ(LatestBackgroundSession(sessions), &sessions[3]) << "equal starts: the later one";
  EXPECT_EQ(LatestBackgroundSession({}), nullptr);
}

TEST(PerfBackground, TimelineRangeCoversThePageRangeAndEverySession) {
  struct Case {
    std::string name;
    std::vector<BackgroundWindow> sessions;
    std::string window;
    int64_t since, until;
    std::vector<int64_t> ts;
    int64_t start, end;
  };
  const Case cases[] = {
      {"sessions only",
       {Session(5000, 9000, "completed"), Session(2000, 3000, "completed")},
       "1h",
       0,
       0,
       {},
       2000,
       9000},
      {"a start of 0 is no start", {Session(0, 9000, "completed")}, "1h", 0, 0, {}, 0, 9000},
      {"custom range widens",
       {Session(5000, 9000, "completed")},
       "custom",
       4000,
       20000,
       {},
       4000,
       20000},
      {"a session past the custom end",
       {Session(5000, 30000, "completed")},
       "custom",
       4000,
       20000,
       {},
       4000,
       30000},
      {"unapplied custom range: the timestamps",
       {Session(5000, 9000, "completed")},
       "custom",
       0,
       0,
       {1000, 12000},
       1000,
       12000},
      {"timestamps widen",
       {Session(5000, 9000, "completed")},
       "1h",
       0,
       0,
       {3000, 6000, 10000},
       3000,
       10000},
      {"one timestamp changes nothing",
       {Session(5000, 9000, "completed")},
       "1h",
       0,
       0,
       {1},
       5000,
       9000},
      {"an empty span is a minute",
       {Session(7000, 7000, "completed")},
       "1h",
       0,
       0,
       {},
       7000,
       67000},
      {"nothing at all", {}, "1h", 0, 0, {}, 0, 60000},
  };
  for (const Case& c : cases) {
    PerfState s{.window = c.window, .since_ms = c.since, .until_ms = c.until};
    s.data.timestamps_ms = c.ts;
    TimelineRange r = PerfTimelineRange(s, c.sessions);
    EXPECT_EQ(r.start_ms, c.start) << c.name;
    EXPECT_EQ(r.end_ms, c.end) << c.name;
  }
  PerfState s{.window = "2h"};
  PerfTimelineRange(s, {});
  EXPECT_EQ(s.window, "1h") << "the window is normalised";
}

TEST(PerfBackground, BlocksAreAtLeastTenWideAndStayOnTheTrack) {
  struct Case {
    int64_t start, end;
    float left, width;
  };
  const Case cases[] = {
      {0, 500, 0, 500},     {250, 750, 250, 500}, {400, 401, 400, 10},   {999, 1000, 990, 10},
      {995, 5000, 990, 10}, {-500, 100, 0, 100},  {1500, 2000, 990, 10},
  };
  for (const Case& c : cases) {
    BlockGeometry g = SessionBlockGeometry(Session(c.start, c.end, "completed"), 0, 1000, 1000);
    EXPECT_FLOAT_EQ(g.left, c.left) << c.start << ".." << c.end;
    EXPECT_FLOAT_EQ(g.width, c.width) << c.start << ".." << c.end;
  }
}

// The section alone in a 1000-wide window.
class PerfBackgroundViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.SetView([this](gui::Ui& ui) {
      Palette p = NewPalette(kit);
      Draw d{ui, kit, v, p};
      ui.Root().Children([&] {
        gui::El page = ui.Scroll("page");
        page.Width(gui::Pct(100)).Height(gui::Pct(100)).Children([&] {
          PerfBackgroundView(d, s, fallback ? &*fallback : nullptr, 0, width);
        });
      });
    });
  }
  void Frames() {
    host.Frame();
    host.Frame();
  }
  void Loaded(std::vector<BackgroundWindow> sessions) {
    s.background_loaded = true;
    s.background.summary = Session(1000, 50000, "summary", 9);
    s.background.sessions = std::move(sessions);
    Frames();
  }
  // The first text inside the element with the key, depth first.
  std::string TextOf(std::string_view key) {
    const gui::Tree& t = host.LastTree();
    std::function<std::string(uint32_t)> find = [&](uint32_t i) -> std::string {
      if (!t.Text(t.at(i)).empty()) return std::string(t.Text(t.at(i)));
      for (uint32_t c = t.at(i).first_child; c != gui::kNoNode; c = t.at(c).next_sibling) {
        if (std::string got = find(c); !got.empty()) return got;
      }
      return "";
    };
    uint32_t i = t.FindKey(key);
    return i == gui::kNoNode ? "" : find(i);
  }

  base::ManualClock clock;
  ViewState v;
  desktopkit::Kit kit = desktopkit::For(false);
  PerfState s{.window = "1h"};
  std::optional<BackgroundWindow> fallback;
  float width = 1000;
  gui::HeadlessHost host{clock, gui::HeadlessOptions{{1000, 900}, 1}};
};

TEST_F(PerfBackgroundViewTest, BeforeTheAnswerOnlyThePluginAnswersWindowShows) {
  Frames();
  EXPECT_TRUE(host.Bounds("empty"));
  EXPECT_EQ(TextOf("empty"), "GUI 退出后，服务会采集后台进程。进入此页可查看最近一次后台时段。");
  EXPECT_FALSE(host.Bounds("pill"));
  EXPECT_FALSE(host.Bounds("period"));
  EXPECT_TRUE(host.Bounds("scope"));

  fallback = Session(1000, 61000, "interrupted");
  Frames();
  EXPECT_EQ(TextOf("pill"), "最近完整时段") << "two states only before the answer";
  EXPECT_TRUE(host.Bounds("seg-0")) << "the window itself is the only block";
  EXPECT_FALSE(host.Bounds("seg-1"));
  EXPECT_FALSE(host.Bounds("toggle"));
  EXPECT_TRUE(host.Bounds("stats"));
  EXPECT_TRUE(host.Bounds("resident"));
  EXPECT_FALSE(host.Bounds("comp")) << "no resident processes, no composition";
  EXPECT_FALSE(host.Bounds("ondemand"));

  s.background_loaded = true;
  Frames();
  EXPECT_EQ(TextOf("empty"), "所选时间段暂无后台性能统计") << "an answer without a summary";
}

TEST_F(PerfBackgroundViewTest, BlocksAndTheToggleMoveTheSelection) {
  std::vector<BackgroundWindow> sessions = {Session(30000, 50000, "active"),
                                            Session(10000, 20000, "completed")};
  Loaded(sessions);
  ASSERT_TRUE(host.Bounds("toggle"));
  EXPECT_EQ(TextOf("pill"), "所选时间段汇总");
  host.Click(host.Center("seg-1"));
  Frames();
  EXPECT_EQ(s.background_selection, "10000:20000:completed");
  EXPECT_EQ(TextOf("pill"), "最近完整时段");
  host.Click(host.Center("seg-1"));
  Frames();
  EXPECT_EQ(s.background_selection, "summary") << "the selected block goes back to the summary";
  host.Click(host.Center("latest"));
  Frames();
  EXPECT_EQ(s.background_selection, "30000:50000:active") << "the one that started last";
  EXPECT_EQ(TextOf("pill"), "正在采集");

  // The active session grows; it stays selected, so a click on it returns to the summary.
  s.background.sessions[0].ended_at_ms = 55000;
  Frames();
  EXPECT_EQ(TextOf("pill"), "正在采集");
  host.Click(host.Center("seg-0"));
  Frames();
  EXPECT_EQ(s.background_selection, "summary");
  host.Click(host.Center("latest"));
  Frames();
  EXPECT_EQ(s.background_selection, "30000:55000:active");
  host.Click(host.Center("sum"));
  Frames();
  EXPECT_EQ(s.background_selection, "summary");
}

TEST_F(PerfBackgroundViewTest, DurationShowsFromFortyTwoPixelsAndTheHoverCardLetsClicksThrough) {
  Loaded({Session(1000, 2000, "completed")});
  std::optional<gui::Rect> track = host.Bounds("track");
  ASSERT_TRUE(track);
  auto w = static_cast<int64_t>(track->w);
  ASSERT_EQ(static_cast<float>(w), track->w) << "a whole-pixel track keeps the sums exact";
  s.window = "custom";
  s.since_ms = 1'000'000;
  s.until_ms = s.since_ms + w * 1000;  // a millisecond per thousandth of a pixel
  s.background.sessions = {Session(s.since_ms, s.since_ms + 41'000, "completed"),
                           Session(s.since_ms + 100'000, s.since_ms + 142'000, "interrupted")};
  Frames();
  EXPECT_FLOAT_EQ(host.Bounds("seg-0")->w, 41);
  EXPECT_FLOAT_EQ(host.Bounds("seg-1")->w, 42);
  ASSERT_TRUE(host.Bounds("dur"));
  EXPECT_GT(host.Bounds("dur")->x, host.Bounds("seg-1")->x) << "only the 42-pixel block";
  EXPECT_FALSE(host.Bounds("tip"));

  host.MovePointer(host.Center("seg-1"));
  Frames();
  ASSERT_TRUE(host.Bounds("tip")) << "the hover card";
  EXPECT_LT(host.Bounds("tip")->Bottom(), host.Bounds("seg-1")->y) << "above the block";
  host.PointerDown(host.Center("seg-1"));
  host.Frame();
  host.PointerUp(host.Center("seg-1"));
  Frames();
  EXPECT_EQ(s.background_selection, BackgroundSessionKey(s.background.sessions[1]))
      << "the card lets the click through";
}

// The card of a block at either end of the track keeps the one-line width it has in the middle
// and moves in from the window's edge.
TEST_F(PerfBackgroundViewTest, TheHoverCardKeepsItsWidthAtTheEdgesOfTheWindow) {
  Loaded({Session(1000, 2000, "completed"), Session(25000, 26000, "completed"),
          Session(49000, 50000, "completed")});
  auto card = [&](std::string_view block) {
    host.MovePointer(host.Center(block));
    Frames();
    Frames();
    std::optional<gui::Rect> tip = host.Bounds("tip");
    EXPECT_TRUE(tip) << block;
    return tip.value_or(gui::Rect{});
  };
  const gui::Rect middle = card("seg-1");
  ASSERT_GT(middle.w, 320) << "one line of text, wider than a plain tooltip";
  ASSERT_LT(middle.h, 30) << "one line of text";
  for (std::string_view block : {"seg-0", "seg-2"}) {
    const gui::Rect tip = card(block);
    EXPECT_FLOAT_EQ(tip.w, middle.w) << block;
    EXPECT_FLOAT_EQ(tip.h, middle.h) << block;
    EXPECT_GE(tip.x, 8) << block;
    EXPECT_LE(tip.Right(), 1000 - 8) << block;
  }
}

}  // namespace
}  // namespace zuvi::desktopui::audit
