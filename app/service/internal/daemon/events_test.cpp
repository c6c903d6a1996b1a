// The feed of the service's own stream events: every reader sees what was published after it
// subscribed, in order; a waiting reader is woken; a reader that does not keep up loses the oldest.
// Engine events as stream events: a history event too long for one line is written as several.
#include "app/service/internal/daemon/events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/json.h"

namespace zuvi::daemon {
namespace {

api::Event Ev(std::string info) { return api::Event{"cue.updated", "", std::move(info), 1}; }

std::vector<std::string> Infos(const std::vector<api::Event>& events) {
  std::vector<std::string> out;
  for (const api::Event& e : events) out.push_back(e.info);
  return out;
}

TEST(EventFeedTest, ReadersSeeWhatFollowsTheirSubscriptionInOrder) {
  EventFeed feed;
  feed.Publish(Ev("before"));
  auto early = feed.Subscribe();
  feed.Publish(Ev("a"));
  auto late = feed.Subscribe();
  feed.Publish(Ev("b"));
  EXPECT_EQ(Infos(early->Take()), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Infos(late->Take()), std::vector<std::string>{"b"});
  EXPECT_TRUE(early->Take().empty());

  // A dropped reader is simply no longer served.
  late.reset();
  feed.Publish(Ev("c"));
  EXPECT_EQ(Infos(early->Take()), std::vector<std::string>{"c"});
}

TEST(EventFeedTest, AWaitingReaderIsWokenOnce) {
  EventFeed feed;
  auto r = feed.Subscribe();
  int wakes = 0;
  r->WakeOnEvent([&] { ++wakes; });
  feed.Publish(Ev("a"));
  feed.Publish(Ev("b"));
  EXPECT_EQ(wakes, 1);
  // Events already waiting wake at once; a cleared wait is not called.
  r->WakeOnEvent([&] { ++wakes; });
  EXPECT_EQ(wakes, 2);
  EXPECT_EQ(r->Take().size(), 2u);
  r->WakeOnEvent([&] { ++wakes; });
  r->WakeOnEvent(nullptr);
  feed.Publish(Ev("c"));
  EXPECT_EQ(wakes, 2);
}

TEST(EventFeedTest, AReaderThatFallsBehindLosesTheOldest) {
  EventFeed feed;
  auto r = feed.Subscribe();
  for (size_t i = 0; i < kFeedBacklog + 2; ++i) feed.Publish(Ev(std::to_string(i)));
  std::vector<std::string> got = Infos(r->Take());
  ASSERT_EQ(got.size(), kFeedBacklog);
  EXPECT_EQ(got.front(), "2");
  EXPECT_EQ(got.back(), std::to_string(kFeedBacklog + 1));
}

// Thousands of items changed at once (an expiry sweep, say) still reach the client: each line
// stays within what it reads, and the lines name every item once, in order. IDs that grow when
// escaped are counted as written.
TEST(BridgeEventTest, ManyChangedItemsAreSpreadOverLinesTheClientTakes) {
  struct Case {
    const char* name;
    std::string id_body;
    size_t count;
    size_t min_lines;
  };
  const Case cases[] = {
      {"few", "0123456789abcdef0123456789abcdef", 3, 1},
      {"thousands", "0123456789abcdef0123456789abcdef", 5000, 3},
      {"escaped", std::string(20, '\x01'), 3000, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine::Event ev;
    ev.kind = engine::event_kinds::kHistory;
    ev.at_ms = 1'700'000'000'000;
    std::vector<std::string> ids;
    for (size_t i = 0; i < c.count; ++i) {
      ids.push_back(std::to_string(i) + c.id_body);
      ev.objects.push_back({"history", ids.back()});
      if (i == 1) ev.objects.push_back({"device", "not an item"});
    }
    const std::vector<api::Event> lines = BridgeEvent(ev);
    ASSERT_GE(lines.size(), c.min_lines);
    std::vector<std::string> named;
    for (const api::Event& e : lines) {
      EXPECT_EQ(e.kind, "history");
      EXPECT_EQ(e.time, ev.at_ms);
      const std::string line = EventLine(e);
      EXPECT_LE(line.size(), kMaxEventLine);
      base::Result<base::json::Value> parsed =
          base::json::Parse(std::string_view(line).substr(6, line.size() - 7));
      ASSERT_TRUE(parsed);
      for (size_t at = 0; at <= e.info.size();) {
        const size_t comma = std::min(e.info.find(',', at), e.info.size());
        named.push_back(e.info.substr(at, comma - at));
        at = comma + 1;
      }
    }
    EXPECT_EQ(named, ids);
  }
}

}  // namespace
}  // namespace zuvi::daemon
