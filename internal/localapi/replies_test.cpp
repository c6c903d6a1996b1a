#include <gtest/gtest.h>

#include "internal/localapi/localapi.h"
#include "internal/localapi/test_server.h"

namespace zuvi::api {
namespace {

using testing::Ctx;
using testing::JsonReply;
using testing::RecordedRequest;
using testing::ScriptedServer;

class RepliesTest : public ::testing::Test {
 protected:
  // Answers every request with 200 and body.
  void Answer(std::string body) {
    server_.set_handler([body](const RecordedRequest&) { return JsonReply(200, body); });
  }
  ScriptedServer server_{[](const RecordedRequest&) { return JsonReply(200, "{}"); }};
  Client client_{server_.socket_path()};
};

TEST_F(RepliesTest, PairResultFingerprintStaysOutOfThePeer) {
  Answer(R"({"id":"d1","name":"Phone","connected":true,"awaiting_approval":true,
             "fingerprint":"AB-CD"})");
  Reply<PairResult> r = client_.JoinVia(Ctx(), "1-2", "lan");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->fingerprint, "AB-CD");
  EXPECT_TRUE(r->awaiting_approval);
  EXPECT_EQ(r->peer.id, "d1");
  EXPECT_EQ(r->peer.name, "Phone");
  EXPECT_TRUE(r->peer.connected);
  EXPECT_EQ(r->peer.fingerprint, "");
}

TEST_F(RepliesTest, ConfigurationStateDecodes) {
  Answer(R"({"scope":"default_directory_only","revision":"9f","path":"/p/config.toml",
             "config":{},"restart_required":["sync.lan.port"],"unknown":1})");
  Reply<ConfigState> r = client_.SaveConfig(Ctx(), "8e", "x = 1\n");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->revision, "9f");
  EXPECT_EQ(r->path, "/p/config.toml");
  EXPECT_EQ(r->restart_required, std::vector<std::string>{"sync.lan.port"});
}

TEST_F(RepliesTest, RevisionsDecodeFromStringsAndNumbers) {
  Answer(R"({"hits":[{"item":{"id":"h1","revision":18446744073709551615}}],
             "history_revision":"18446744073709551614","evaluated_at_ms":5})");
  Reply<HistorySearchPage> page = client_.SearchHistory(Ctx(), {});
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ(page->history_revision, 18446744073709551614ull);
  ASSERT_EQ(page->hits.size(), 1u);
  EXPECT_EQ(page->hits[0].item.revision, 18446744073709551615ull);

  Answer(R"({"items":[],"revision":12,"next_cursor":"n"})");
  Reply<HistoryPage> list = client_.QueryHistory(Ctx(), {});
  ASSERT_TRUE(list);
  EXPECT_EQ(list->revision, 12u);
  EXPECT_EQ(list->next_cursor, "n");
}

TEST_F(RepliesTest, PluginIconDecodesFromBase64) {
  Answer(R"([{"id":"p1","icon_png":"iVBORw=="},{"id":"p2"}])");
  Reply<std::vector<PluginInfo>> r = client_.Plugins(Ctx());
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].icon_png, (std::vector<uint8_t>{0x89, 'P', 'N', 'G'}));
  EXPECT_TRUE((*r)[1].icon_png.empty());
}

TEST_F(RepliesTest, AdapterCallErrorWinsOverValue) {
  Answer(R"({"value":{"x":1},"error":{"code":"unavailable","message":"no session"}})");
  base::json::Raw out;
  base::Status st = client_.AdapterCall(Ctx(), "s", "m", base::json::Raw{R"({"in": true})"}, &out);
  ASSERT_FALSE(st);
  EXPECT_EQ(ReasonOf(st), "unavailable");
  EXPECT_EQ(server_.last().body, R"({"session":"s","method":"m","value":{"in":true}})");

  Answer("{}");
  EXPECT_TRUE(client_.AdapterCall(Ctx(), "", "m", std::nullopt, nullptr));
  EXPECT_TRUE(client_.AdapterCall(Ctx(), "", "m", std::nullopt, &out).error().Is(base::kErrEOF));

  Answer(R"({"value":[1,2]})");
  ASSERT_TRUE(client_.AdapterCall(Ctx(), "", "m", std::nullopt, &out));
  EXPECT_EQ(out.text, "[1,2]");

  // Input that is not JSON is refused before anything is sent.
  const size_t sent = server_.requests().size();
  EXPECT_FALSE(client_.AdapterCall(Ctx(), "", "m", base::json::Raw{"{oops"}, nullptr));
  EXPECT_EQ(server_.requests().size(), sent);
}

TEST_F(RepliesTest, CueWithoutSlotIsNoSlot) {
  Answer("{}");
  Reply<std::optional<CueSlot>> none = client_.Cue(Ctx());
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  Answer(R"({"slot":{"cue_id":"c1","history_id":"h1","actions":[{"key":"k","title":"T"}]}})");
  Reply<std::optional<CueSlot>> slot = client_.Cue(Ctx());
  ASSERT_TRUE(slot && slot->has_value());
  EXPECT_EQ((*slot)->cue_id, "c1");
  EXPECT_EQ((*slot)->actions.at(0).title, "T");
}

TEST_F(RepliesTest, CaptureBlockTraceIDIsEmptyOnFailure) {
  Answer(R"({"trace_id":"t1"})");
  EXPECT_EQ(client_.RecordCaptureBlock(Ctx(), std::nullopt, "", "", 0).value, "t1");
  EXPECT_EQ(server_.last().body, "{}");
  Answer(R"({"trace_id":5})");
  Reply<std::string> bad = client_.RecordCaptureBlock(Ctx(), std::nullopt, "", "", 0);
  EXPECT_FALSE(bad);
  EXPECT_EQ(bad.value, "");
}

TEST_F(RepliesTest, WaitSubmissionStopsAtCommittedOrFailed) {
  Answer(R"({"stage":"done","phase":"committed","request_id":"r1"})");
  std::vector<std::string> stages;
  Reply<SubmissionResult> r =
      client_.WaitSubmission(Ctx(), "r1", [&](std::string_view s) { stages.emplace_back(s); });
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(stages, std::vector<std::string>{"done"});
  EXPECT_EQ(server_.requests().size(), 1u);

  Answer(R"({"stage":"","phase":"failed","error":{"code":"no_targets","message":"none"}})");
  r = client_.WaitSubmission(Ctx(), "r1", nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(ReasonOf(r.status), "no_targets");
  EXPECT_EQ(r->phase, "failed");
}

TEST_F(RepliesTest, WaitSubmissionEndsWithTheContextAndKeepsTheLastReply) {
  Answer(R"({"stage":"sending","phase":"processing"})");
  auto [ctx, cancel] = base::WithCancel(Ctx());
  int polls = 0;
  // The context ends after the first poll, before the wait for the next one.
  Reply<SubmissionResult> r =
      client_.WaitSubmission(ctx, "r1", [&, cancel = cancel](std::string_view) {
        ++polls;
        cancel();
      });
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(base::kCanceled));
  EXPECT_EQ(r->stage, "sending");
  EXPECT_EQ(polls, 1);
}

}  // namespace
}  // namespace zuvi::api
