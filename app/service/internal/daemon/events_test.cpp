// The feed of the service's own stream events: every reader sees what was published after it
// subscribed, in order; a waiting reader is woken; a reader that does not keep up loses the oldest.
#include "app/service/internal/daemon/events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

}  // namespace
}  // namespace zuvi::daemon
