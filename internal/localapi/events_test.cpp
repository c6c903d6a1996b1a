#include <gtest/gtest.h>

#include <thread>

#include "internal/localapi/localapi.h"
#include "internal/localapi/test_server.h"

namespace zuvi::api {
namespace {

using testing::ChunkedReply;
using testing::Ctx;
using testing::RecordedRequest;
using testing::ScriptedReply;
using testing::ScriptedServer;

// Serves the body as an event stream, split into the given chunks.
ScriptedReply Stream(const std::vector<std::string>& chunks) {
  ScriptedReply r = ChunkedReply(200, chunks, {}, "Content-Type: text/event-stream\r\n");
  r.close = true;
  return r;
}

std::vector<Event> Follow(ScriptedServer& server, base::Status* status) {
  Client client(server.socket_path());
  std::vector<Event> events;
  *status = client.Events(Ctx(), [&](const Event& e) { events.push_back(e); });
  return events;
}

TEST(EventsTest, OnlyWellFormedDataLinesAreEvents) {
  ScriptedServer server([](const RecordedRequest&) {
    return Stream({
        ": a comment\n", "\n", "event: history\n", "id: 7\nretry: 100\n",
        "data: \n",                       // nothing after the prefix
        "data:{\"kind\":\"nospace\"}\n",  // no space after the colon
        "data: not json\n",
        "data: {\"kind\":\"peers\",\"peer\":\"p1\",\"info\":\"i\",\"time\":42}\r\n",
        "data: {\"kind\":\"hist",  // one line split over chunks
        "ory\"}\n", "data: {\"kind\":\"a\"}\ndata: {\"kind\":\"b\"}\n",
        "data: {\"kind\":\"last\"}",  // no line end before the stream ends
    });
  });
  base::Status st;
  std::vector<Event> events = Follow(server, &st);
  ASSERT_TRUE(st) << st.error().message();
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0].kind, "peers");
  EXPECT_EQ(events[0].peer, "p1");
  EXPECT_EQ(events[0].info, "i");
  EXPECT_EQ(events[0].time, 42);
  EXPECT_EQ(events[1].kind, "history");
  EXPECT_EQ(events[1].peer, "");
  EXPECT_EQ(events[1].time, 0);
  EXPECT_EQ(events[2].kind, "a");
  EXPECT_EQ(events[3].kind, "b");
  EXPECT_EQ(events[4].kind, "last");
  EXPECT_EQ(server.last().method, "GET");
  EXPECT_EQ(server.last().target, "/v1/events");
}

std::string LineOfLength(size_t total_with_newline) {
  std::string prefix = "data: {\"kind\":\"big\",\"info\":\"";
  std::string suffix = "\"}\n";
  return prefix + std::string(total_with_newline - prefix.size() - suffix.size(), 'x') + suffix;
}

TEST(EventsTest, LinesUpTo64KiBAreReadLongerOnesEndTheStream) {
  ScriptedServer server([](const RecordedRequest&) {
    return Stream({LineOfLength(65536), "data: {\"kind\":\"after\"}\n"});
  });
  base::Status st;
  std::vector<Event> events = Follow(server, &st);
  ASSERT_TRUE(st) << st.error().message();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].info.size(), 65536 - 31u);
  EXPECT_EQ(events[1].kind, "after");

  server.set_handler([](const RecordedRequest&) {
    return Stream(
        {"data: {\"kind\":\"before\"}\n", LineOfLength(65537), "data: {\"kind\":\"never\"}\n"});
  });
  events = Follow(server, &st);
  EXPECT_FALSE(st);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, "before");
}

TEST(EventsTest, CancellingABlockedStreamReturnsSuccess) {
  ScriptedServer server([](const RecordedRequest&) {
    ScriptedReply r;
    r.raw =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n"
        "17\r\ndata: {\"kind\":\"first\"}\n\r\n";
    r.keep_open = true;
    return r;
  });
  Client client(server.socket_path());
  auto [ctx, cancel] = base::WithCancel(Ctx());
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> kinds;
  base::Status st = base::Err("not finished");
  std::thread t([&, ctx = ctx] {
    st = client.Events(ctx, [&](const Event& e) {
      std::lock_guard lock(mu);
      kinds.push_back(e.kind);
      cv.notify_all();
    });
  });
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return !kinds.empty(); });
  }
  cancel();
  t.join();
  EXPECT_TRUE(st) << st.error().message();
  EXPECT_EQ(kinds, std::vector<std::string>{"first"});
  server.WaitForClientClosed(1);  // the stream's connection was dropped
}

}  // namespace
}  // namespace zuvi::api
