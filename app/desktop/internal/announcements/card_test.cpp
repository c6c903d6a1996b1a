#include "app/desktop/internal/announcements/card.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace zuvi::announcements {
namespace {

Announcement A(std::string id, std::string severity) {
  return Announcement{.ID = std::move(id),
                      .Severity = std::move(severity),
                      .Title = "t",
                      .PublishedAt = "2026-01-02T03:04:05Z"};
}

TEST(RefreshCard, OrderFollowsSeverityThenFeedOrder) {
  const std::vector<Announcement> feed = {A("A", "info"), A("B", "warning"), A("C", "critical")};
  std::set<std::string> dismissed;
  CardState card;
  std::vector<std::string> shown;
  for (int i = 0; i < 4; ++i) {
    RefreshCard(card, feed, dismissed);
    if (!card.displayed) break;
    shown.push_back(card.item.ID);
    ASSERT_TRUE(card.open);
    dismissed.insert(card.item.ID);  // the close button
    RefreshCard(card, feed, dismissed);
    EXPECT_FALSE(card.open);  // closing
    card.displayed = false;   // its exit animation ended
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"B", "C", "A"}));
}

TEST(RefreshCard, DisplayedEntryFollowsTheFeed) {
  std::vector<Announcement> feed = {A("A", "info")};
  CardState card;
  RefreshCard(card, feed, {});
  ASSERT_TRUE(card.displayed);
  feed[0].Title = "new title";
  RefreshCard(card, feed, {});
  EXPECT_EQ(card.item.Title, "new title");
  EXPECT_TRUE(card.open);
  feed.clear();  // it left the feed: it leaves with its old content
  RefreshCard(card, feed, {});
  EXPECT_FALSE(card.open);
  EXPECT_EQ(card.item.Title, "new title");
  // All dismissed: nothing is chosen.
  CardState none;
  RefreshCard(none, std::vector<Announcement>{A("X", "critical"), A("Y", "info")}, {"X", "Y"});
  EXPECT_FALSE(none.displayed);
}

TEST(NormalizeDismissed, TrimsAndDropsEmpty) {
  const std::vector<std::string> ids = {" a ", "", "  ", "b", "a"};
  EXPECT_EQ(NormalizeDismissed(ids), (std::set<std::string>{"a", "b"}));
}

TEST(FeedState, FetchesOnceThenOnChangeOrAfterFiveMinutes) {
  FeedState s;
  EXPECT_TRUE(FetchDue(s, "en", "stable", 0));
  StartFetch(s, "en", "stable", 1000);
  EXPECT_FALSE(FetchDue(s, "ja", "stable", 1000));  // one at a time
  ASSERT_TRUE(ApplyFetch(s, "en", "stable", std::vector<Announcement>{A("A", "info")}));
  EXPECT_TRUE(s.remote_loaded);
  struct Case {
    const char* locale;
    const char* channel;
    int64_t now;
    bool due;
  } cases[] = {{"en", "stable", 1000 + kRefetchMs - 1, false},
               {"en", "stable", 1000 + kRefetchMs, true},
               {"ja", "stable", 2000, true},
               {"en", "alpha", 2000, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(FetchDue(s, c.locale, c.channel, c.now), c.due) << c.locale << c.channel << c.now;
  }
  // A failure keeps the feed and still counts as loaded.
  StartFetch(s, "en", "stable", 5000);
  ASSERT_TRUE(ApplyFetch(s, "en", "stable", base::Err("down")));
  EXPECT_EQ(s.remote.size(), 1u);
  EXPECT_FALSE(FetchDue(s, "en", "stable", 6000));
}

TEST(FeedState, LanguageSwitchMidFetchDropsTheResult) {
  FeedState s;
  StartFetch(s, "en", "stable", 0);
  const std::string fetched_for = s.fetch_locale;
  // The language changes while the fetch runs: its result is dropped, and a new fetch is due.
  s.fetch_in_flight = false;  // the worker still runs, but the view asks again after its result
  StartFetch(s, "de", "stable", 10);
  EXPECT_FALSE(ApplyFetch(s, fetched_for, "stable", std::vector<Announcement>{A("A", "info")}));
  EXPECT_TRUE(s.remote.empty());
  EXPECT_FALSE(s.remote_loaded);
  EXPECT_TRUE(FetchDue(s, "de", "stable", 20));
  StartFetch(s, "de", "stable", 20);
  EXPECT_TRUE(ApplyFetch(s, "de", "stable", std::vector<Announcement>{A("D", "info")}));
  EXPECT_EQ(s.remote[0].ID, "D");
}

TEST(AnnouncementTexts, MarkdownStripping) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"## Heading\r\n- item with **bold** and [a link](https://x.example)",
       "Heading\nitem with bold and a link"},
      {"   > quoted `code` __under__ *em*", "quoted code under em"},
      {"1. first\n    2. not a list at four spaces", "first\n    2. not a list at four spaces"},
      {"  plain  ", "plain"},
      {"[x](y", "[x](y"},
  };
  for (const Case& c : cases) EXPECT_EQ(StripAnnouncementMarkdown(c.in), c.want) << c.in;
}

TEST(AnnouncementTexts, SummaryCutsAt84CodePoints) {
  const std::string s84(84, 'a');
  EXPECT_EQ(AnnouncementSummary(s84), s84);
  EXPECT_EQ(AnnouncementSummary(s84 + "b"), std::string(83, 'a') + "…");
  std::string cjk;
  for (int i = 0; i < 85; ++i) cjk += "中";
  std::string want;
  for (int i = 0; i < 83; ++i) want += "中";
  EXPECT_EQ(AnnouncementSummary(cjk), want + "…");
  // Trailing white space at the cut goes; runs of white space collapse.
  EXPECT_EQ(AnnouncementSummary(std::string(82, 'a') + "  \n\n b" + std::string(10, 'c')),
            std::string(82, 'a') + "…");
  EXPECT_EQ(AnnouncementSummary("one\n\ntwo\t three"), "one two three");
  EXPECT_EQ(AnnouncementSummary("**"), "");
}

TEST(AnnouncementTexts, DatesInTheLocalZone) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  setenv("TZ", "Asia/Shanghai", 1);
  tzset();
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {{"2026-03-01T17:00:00Z", "2026-03-02"},
               {" 2026-03-01T01:00:00+09:00 ", "2026-03-01"},
               {"2024-02-29T00:00:00Z", "2024-02-29"},
               {"2023-02-29T00:00:00Z", ""},
               {"2026-03-01 17:00:00Z", ""},
               {"yesterday", ""},
               {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(FormatAnnouncementDate(c.in), c.want) << c.in;
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(AnnouncementTexts, SeverityTagsAndActions) {
  EXPECT_EQ(SeverityTagOf("critical").tint, "red");
  EXPECT_EQ(SeverityTagOf("warning").text, "注意事项");
  EXPECT_EQ(SeverityTagOf("info").text, "发布公告");
  Announcement a = A("A", "info");
  EXPECT_FALSE(HasAction(a));
  a.Content = "  \n ";
  EXPECT_FALSE(HasAction(a));
  a.Content = "text";
  EXPECT_TRUE(HasAction(a));
  a.Content.clear();
  a.ActionURL = "https://x.example";
  EXPECT_TRUE(HasAction(a));
}

}  // namespace
}  // namespace zuvi::announcements
