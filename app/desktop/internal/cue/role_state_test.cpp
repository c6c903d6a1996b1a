#include "app/desktop/internal/cue/role_state.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/localapi/test_server.h"
#include "platform/host.h"

namespace zuvi::cue {
namespace {

using api::testing::JsonReply;
using api::testing::RecordedRequest;
using api::testing::ScriptedServer;

TEST(CueRoleStateTest, InitialStateTakesTheSlotAndTheFirstLargeReceive) {
  ScriptedServer server([](const RecordedRequest& r) {
    if (r.target == "/v1/cue") {
      return JsonReply(200, R"({"slot":{"cue_id":"c1","history_id":"h","actions":[],)"
                            R"("expires_at_ms":1}})");
    }
    if (r.target == "/v1/operations?active=true") {
      return JsonReply(
          200, R"([{"id":"small","kind":"receive","receive":{"state":"receiving","peer_id":"d1",)"
               R"("progress":{"total_bytes":10}}},)"
               R"({"id":"big","kind":"receive","receive":{"state":"receiving","peer_id":"d2",)"
               R"("content_kind":"file","progress":{"bytes_received":5,"total_bytes":10}}}])");
    }
    if (r.target == "/v1/status") {
      return JsonReply(200, R"({"id":"me","name":"","peers":[{"id":"d2","name":"",)"
                            R"("user_name":"Ann's laptop","reported_name":"x"}],"pending":[]})");
    }
    return JsonReply(404, "{}");
  });
  api::Client client(server.socket_path());
  InitialCueState s = FetchInitialCueState(api::testing::Ctx(), client);
  ASSERT_TRUE(s.slot);
  EXPECT_EQ(s.slot->cue_id, "c1");  // expired, but handed on: the controller ends it
  ASSERT_TRUE(s.receive);
  EXPECT_EQ(s.receive->operation_id, "big");
  EXPECT_EQ(s.receive->peer_name, "Ann's laptop");
}

TEST(CueRoleStateTest, FailuresCountAsNothingFound) {
  ScriptedServer server([](const RecordedRequest& r) {
    if (r.target == "/v1/cue") return JsonReply(500, R"({"error":"boom"})");
    if (r.target == "/v1/status") return JsonReply(500, R"({"error":"boom"})");
    return JsonReply(200, R"([{"id":"op","kind":"receive","receive":{"state":"receiving",)"
                          R"("peer_id":"dev-7","file_count":2}}])");
  });
  api::Client client(server.socket_path());
  InitialCueState s = FetchInitialCueState(api::testing::Ctx(), client);
  EXPECT_FALSE(s.slot);
  ASSERT_TRUE(s.receive);
  EXPECT_EQ(s.receive->peer_name, "dev-7");  // no name: the device ID
}

TEST(CueRoleStateTest, PeerDisplayNamePrefersNameThenUserThenReported) {
  api::Status st;
  auto peer = [](std::string id, std::string name, std::string user, std::string reported) {
    api::PeerStatus p;
    p.id = std::move(id);
    p.name = std::move(name);
    p.user_name = std::move(user);
    p.reported_name = std::move(reported);
    return p;
  };
  st.peers = {peer("a", "A", "ua", "ra"), peer("b", "", "ub", "rb"), peer("c", "", "", "rc"),
              peer("d", "", "", "")};
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a", "A"}, {"b", "ub"}, {"c", "rc"}, {"d", ""}, {"zz", ""}};
  for (const auto& [id, want] : cases) EXPECT_EQ(PeerDisplayName(st, id), want) << id;
}

TEST(CueRoleStateTest, PerfRegistrationRegistersAtOnceAndRemovesItselfAtTheEnd) {
  ScriptedServer server([](const RecordedRequest&) { return JsonReply(204, ""); });
  api::Client client(server.socket_path());
  const std::string pid = std::to_string(platform::CurrentPid());
  std::function<void()> stop =
      StartOnDemandPerfRegistration(api::testing::Ctx(), client, "cue", 3'600'000);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].body, R"({"role":"cue","pid":)" + pid + "}");
  stop();
  std::vector<RecordedRequest> all = server.requests();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].target, "/v1/audit/perf/process");
  EXPECT_EQ(all[1].body, R"({"role":"cue","pid":0,"expected_pid":)" + pid + "}");
}

TEST(CueRoleStateTest, PerfRegistrationRepeatsUntilStopped) {
  ScriptedServer server([](const RecordedRequest&) { return JsonReply(204, ""); });
  api::Client client(server.socket_path());
  std::function<void()> stop =
      StartOnDemandPerfRegistration(api::testing::Ctx(), client, "stack", 5);
  server.WaitForRequests(3);  // at once, then again
  stop();
  std::vector<RecordedRequest> all = server.requests();
  EXPECT_NE(all.back().body.find("\"expected_pid\""), std::string::npos);
  for (size_t i = 0; i + 1 < all.size(); ++i) {
    EXPECT_EQ(all[i].body.find("expected_pid"), std::string::npos) << i;
  }
}

}  // namespace
}  // namespace zuvi::cue
