#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "internal/localapi/localapi.h"
#include "internal/localapi/test_server.h"
#include "internal/localapi/wire.h"

namespace zuvi::api {
namespace {

using testing::Ctx;
using testing::JsonReply;
using testing::RecordedRequest;
using testing::ScriptedReply;
using testing::ScriptedServer;

TEST(WireTest, PathEscapingKeepsOnlyTheSegmentSafeBytes) {
  EXPECT_EQ(EscapePath("a/b;c,d?e%f g"), "a%2Fb%3Bc%2Cd%3Fe%25f%20g");
  EXPECT_EQ(EscapePath("AZaz09-_.~$&+:=@"), "AZaz09-_.~$&+:=@");
  EXPECT_EQ(EscapePath("é"), "%C3%A9");
}

TEST(WireTest, QueryKeysSortedListsRepeatedSpacesAsPlus) {
  Query q;
  q.Add("tag", "b c");
  q.Add("kind", "text");
  q.Add("kind", "image");
  q.Add("cursor", "x&y=z");
  EXPECT_EQ(q.Encode(), "cursor=x%26y%3Dz&kind=text&kind=image&tag=b+c");
  EXPECT_EQ(Query().Append("/v1/x"), "/v1/x");
}

TEST(WireTest, FirstValueOnlyIsRead) {
  base::Result<base::json::Value> v = ParseFirstValue(R"( {"a":"}"} trailing {"b":1})");
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(v->ToJson(), R"({"a":"}"})");
  EXPECT_TRUE(ParseFirstValue("true\n")->bool_value());
  EXPECT_TRUE(ParseFirstValue("  ").error().Is(base::kErrEOF));
  EXPECT_FALSE(base::json::FirstValueLength(R"({"a":)", false).has_value());
}

TEST(ClientTest, NothingListeningIsServiceNotRunning) {
  ScriptedServer server([](const RecordedRequest&) { return JsonReply(200, "{}"); });
  const std::string missing = server.dir() + "/absent.sock";
  Client client(missing);
  EXPECT_TRUE(client.Service(Ctx()).error().Is(kErrServiceNotRunning));
  EXPECT_TRUE(client.Events(Ctx(), [](const Event&) {}).error().Is(kErrServiceNotRunning));
  EXPECT_TRUE(client.SendException(Ctx(), base::json::Raw{"{}"}).error().Is(kErrServiceNotRunning));
  EXPECT_EQ(client.Service(Ctx()).error().message(), "the zuvi service is not running");
}

TEST(ClientTest, ErrorBodiesBecomeErrorsWithReasonAndStatus) {
  struct Case {
    int status;
    std::string body;
    std::string message;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {404, R"({"error":"history item not found","reason":"not_found"})", "history item not found",
       "not_found"},
      {500, "", "500 Internal Server Error", ""},
      {500, "<html>oops</html>", "500 Internal Server Error", ""},
      {409, R"({"reason":"conflict"})", "409 Conflict", "conflict"},
      {503, R"({"error":"shutting down"} junk)", "shutting down", ""},
  };
  for (const Case& c : cases) {
    ScriptedServer server([&](const RecordedRequest&) {
      std::string headers = c.body.starts_with("<") ? "Content-Type: text/html\r\n" : "";
      return JsonReply(c.status, c.body, headers);
    });
    Client client(server.socket_path());
    Reply<HistoryItem> r = client.GetHistory(Ctx(), "h1");
    ASSERT_FALSE(r) << c.body;
    const Error* e = FindError(r.error());
    ASSERT_NE(e, nullptr) << c.body;
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_EQ(e->message, c.message);
    EXPECT_EQ(e->reason, c.reason);
    EXPECT_EQ(e->status, c.status);
    EXPECT_TRUE(r.error().Is(kErrLocalAPI));
    EXPECT_EQ(ReasonOf(base::Wrap(r.error(), "loading item")), c.reason);
  }
}

TEST(ClientTest, ReasonOfEngineErrorsAndOthers) {
  EXPECT_EQ(ReasonOf(NewEngineError({"in_use", "the item is in use"})), "in_use");
  EXPECT_EQ(ReasonOf(base::Wrap(NewEngineError({"in_use", "x"}), "outer")), "in_use");
  EXPECT_EQ(ReasonOf(base::Error("plain")), "");
  EXPECT_EQ(ReasonOf(base::Status()), "");
}

TEST(ClientTest, OkOnANoContentRouteIsRefused) {
  ScriptedServer server([](const RecordedRequest&) { return JsonReply(200, "{}"); });
  Client client(server.socket_path());
  base::Status st = client.SendException(Ctx(), base::json::Raw{R"({"message":"boom"})"});
  ASSERT_FALSE(st);
  ASSERT_NE(FindError(st.error()), nullptr);
  EXPECT_EQ(FindError(st.error())->status, 200);

  server.set_handler([](const RecordedRequest&) { return JsonReply(204, ""); });
  EXPECT_TRUE(client.SendException(Ctx(), base::json::Raw{R"({"message":"boom"})"}));
}

TEST(ClientTest, RepliesDecodeLenientlyAndEmptyBodiesFail) {
  ScriptedServer server([](const RecordedRequest& r) {
    if (r.target == "/v1/status") return JsonReply(200, R"({"id":"d1","peers":null,"x":1})");
    return JsonReply(200, "");
  });
  Client client(server.socket_path());
  Reply<Status> st = client.Status(Ctx());
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(st->id, "d1");
  EXPECT_TRUE(st->peers.empty());
  EXPECT_TRUE(st->pending.empty());

  EXPECT_TRUE(client.Service(Ctx()).error().Is(base::kErrEOF));

  // A reply that fails part way keeps what was decoded before the failure.
  server.set_handler([](const RecordedRequest&) {
    return JsonReply(200, R"({"id":"i1","pid":"not a number","mode":"desktop"})");
  });
  Reply<Instance> partial = client.Service(Ctx());
  EXPECT_FALSE(partial);
  EXPECT_EQ(partial->id, "i1");
}

TEST(ClientTest, ConnectionsAreReused) {
  ScriptedServer server([](const RecordedRequest&) { return JsonReply(200, R"({"id":"x"})"); });
  Client client(server.socket_path());
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(client.Service(Ctx()));
  EXPECT_EQ(server.accepted(), 1);
}

TEST(ClientTest, RequestsCarryNoAcceptOrDefaultContentType) {
  ScriptedServer server([](const RecordedRequest&) { return JsonReply(200, "{}"); });
  Client client(server.socket_path());
  ASSERT_TRUE(client.StopService(Ctx(), "inst-1"));
  RecordedRequest r = server.last();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/v1/service/stop");
  EXPECT_EQ(r.body, R"({"id":"inst-1"})");
  EXPECT_FALSE(r.has_header("Accept"));
  EXPECT_FALSE(r.has_header("Content-Type"));
  EXPECT_FALSE(r.has_header("Expect"));
}

TEST(ClientTest, CancelledContextEndsACallThatWaitsForTheReply) {
  ScriptedServer server([&](const RecordedRequest&) {
    ScriptedReply r;
    r.keep_open = true;  // never answers
    return r;
  });
  Client client(server.socket_path());
  auto [ctx, cancel] = base::WithCancel(Ctx());
  base::Status st;
  std::thread t([&, ctx = ctx] { st = client.Service(ctx).status; });
  server.WaitForHeld(1);
  cancel();
  t.join();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(base::kCanceled));
}

TEST(CodeTest, DisplayReplacesOnlyTheFirstHyphen) {
  EXPECT_EQ((Code{"123-456", 0}).Display(), "123 456");
  EXPECT_EQ((Code{"12-34-56", 0}).Display(), "12 34-56");
  EXPECT_EQ((Code{"123456", 0}).Display(), "123456");
  EXPECT_EQ((Code{"x", 1700000000123}).Expires().time_since_epoch(),
            std::chrono::milliseconds(1700000000123));
}

TEST(SubmitInputTest, DeviceListAbsentAndEmptyStayDistinct) {
  SubmitInput in;
  in.request_id = "r1";
  EXPECT_EQ(*base::json::Marshal(in),
            R"({"request_id":"r1","snapshot":{"Parts":null,"Files":null}})");
  in.device_ids = std::vector<std::string>{};
  EXPECT_NE(base::json::Marshal(in)->find(R"("device_ids":[])"), std::string::npos);
  in.async = true;
  in.device_ids = std::vector<std::string>{"d1"};
  EXPECT_NE(base::json::Marshal(in)->find(R"("async":true)"), std::string::npos);
  EXPECT_NE(base::json::Marshal(in)->find(R"("device_ids":["d1"])"), std::string::npos);
}

}  // namespace
}  // namespace zuvi::api
