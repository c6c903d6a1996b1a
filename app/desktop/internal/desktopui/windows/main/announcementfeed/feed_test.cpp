#include "app/desktop/internal/desktopui/windows/main/announcementfeed/feed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "app/desktop/internal/desktopui/live/live_test_util.h"
#include "gui/headless_host.h"

namespace zuvi::desktopui::announcementfeed {
namespace {

using announcements::Announcement;

class FeedTest : public testing::LiveFixture {
 protected:
  void SetUp() override {
    Start();
    feed->target = [](const std::string& update_channel) {
      return FeedTarget{.version = "2.4.0", .channel = update_channel};
    };
    feed->fetch =
        [this](const base::Context&,
               const announcements::FetchRequest& r) -> base::Result<std::vector<Announcement>> {
      std::lock_guard<std::mutex> l(mu);
      requests.push_back(r.locale + "/" + r.channel + "/" + r.target_version);
      if (!answer) return base::Err("feed unreachable");
      return *answer;
    };
    ASSERT_TRUE(PumpUntil([&] { return live().loaded; }));
  }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> l(mu);
    return requests;
  }
  // Starts a read when one is due and waits until its result is applied.
  void Load() {
    EnsureAnnouncementsLoaded(feed, v());
    ASSERT_TRUE(PumpUntil([&] { return !feed->state.fetch_in_flight; }));
  }
  void Answer(std::optional<std::vector<Announcement>> a) {
    std::lock_guard<std::mutex> l(mu);
    answer = std::move(a);
  }

  FeedPtr feed = std::make_shared<AnnouncementFeed>();
  std::mutex mu;
  std::vector<std::string> requests;
  std::optional<std::vector<Announcement>> answer = std::vector<Announcement>{};
};

TEST_F(FeedTest, ReadsForTheLanguageAndChannelAtMostEveryFiveMinutes) {
  Answer(std::vector<Announcement>{{.ID = "a1", .Severity = "info", .Title = "Hello"}});
  Load();
  ASSERT_EQ(Requests().size(), 1u);
  EXPECT_EQ(Requests()[0], "zh-CN/stable/2.4.0");
  ASSERT_EQ(feed->state.remote.size(), 1u);

  Load();
  clock.Advance(announcements::kRefetchMs - 1);
  Load();
  EXPECT_EQ(Requests().size(), 1u) << "not again within five minutes";

  // A failed read keeps what was shown.
  Answer(std::nullopt);
  clock.Advance(1);
  Load();
  EXPECT_EQ(Requests().size(), 2u);
  EXPECT_EQ(feed->state.remote.size(), 1u);

  // Another channel is read at once; anything but "alpha" counts as "stable".
  v().live->config.config.desktop.update_channel = "alpha";
  Load();
  ASSERT_EQ(Requests().size(), 3u);
  EXPECT_EQ(Requests()[2], "zh-CN/alpha/2.4.0");
  v().live->config.config.desktop.update_channel = "nightly";
  Load();
  ASSERT_EQ(Requests().size(), 4u);
  EXPECT_EQ(Requests()[3], "zh-CN/stable/2.4.0");
}

TEST_F(FeedTest, ResultOfAnEarlierLanguageIsDropped) {
  std::atomic<bool> release{false};
  feed->fetch =
      [&](const base::Context&,
          const announcements::FetchRequest& r) -> base::Result<std::vector<Announcement>> {
    while (!release.load()) std::this_thread::yield();
    return std::vector<Announcement>{{.ID = r.locale, .Severity = "info", .Title = "t"}};
  };
  EnsureAnnouncementsLoaded(feed, v());
  ASSERT_TRUE(feed->state.fetch_in_flight);
  feed->state.fetch_locale = "en";  // the language changed and a newer read stands for it
  release = true;
  ASSERT_TRUE(PumpUntil([&] { return !feed->state.fetch_in_flight; }));
  EXPECT_TRUE(feed->state.remote.empty());
  EXPECT_FALSE(feed->state.remote_loaded);
}

TEST_F(FeedTest, DismissalsAreTrimmedKeptOnceAndPersisted) {
  std::vector<std::string> persisted;
  std::vector<std::string> ids = {" a1 ", "", "  ", "b2"};
  SetDismissedAnnouncements(*feed, ids, [&](const std::string& id) { persisted.push_back(id); });
  EXPECT_EQ(feed->dismissed, (std::set<std::string>{"a1", "b2"}));
  PersistDismissed(*feed, "a1");
  PersistDismissed(*feed, " ");
  PersistDismissed(*feed, " c3\n");
  PersistDismissed(*feed, "c3");
  EXPECT_EQ(persisted, std::vector<std::string>{"c3"});
}

TEST_F(FeedTest, SidebarCardShowsTheWarningFirstAndItsLinkFailureAsAToast) {
  Answer(std::vector<Announcement>{{.ID = "i1", .Severity = "info", .Title = "News"},
                                   {.ID = "w1",
                                    .Severity = "warning",
                                    .Title = "Maintenance",
                                    .ActionURL = "https://example.com/m"}});
  Load();
  v().commands.Handle<cmd::OpenExternalURL>(
      [](std::string_view) -> base::Status { return base::Err("no browser"); });
  gui::HeadlessHost host(clock, gui::HeadlessOptions{{320, 600}, 1});
  bool shown = false;
  host.SetView([&](gui::Ui& ui) {
    ui.Root().Children([&] { shown = SidebarAnnouncement(feed, ui, v(), false); });
  });
  host.Frame();
  host.Frame();
  ASSERT_TRUE(shown);
  EXPECT_EQ(feed->cards.card.item.ID, "w1");
  host.Click(host.Center("action"));
  host.Frame();
  ASSERT_FALSE(v().toasts.items().empty());
  EXPECT_EQ(v().toasts.items().back().title, "无法打开链接。");
  EXPECT_FALSE(feed->dismissed.contains("w1")) << "a link that did not open is not dismissed";
}

}  // namespace
}  // namespace zuvi::desktopui::announcementfeed
