// Pairing and candidate routes over the socket. The service's engine has no peer-session backend,
// so every pairing it would start is refused with the engine's answer; the wait for a pairing
// that did start is shown on operations made in the engine directly.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/service/internal/daemon/pairing_reply.h"
#include "app/service/internal/daemon/service_test_util.h"
#include "engine/core.h"
#include "engine/submit/operations.h"
#include "internal/localapi/errors.h"
#include "plugin/rpc/messages_peer.h"

namespace zuvi::daemon {
namespace {

constexpr std::string_view kCannotPair = "that sync backend cannot pair devices";

class PairingRoutesTest : public testing::ServiceTest {
 protected:
  // A device as peer authentication records it: pending, named name.
  std::string Meet(uint8_t key_byte, std::string_view name) {
    auto r = svc_->engine().core().devices->RecordPeer(
        "builtin.p2p", std::vector<uint8_t>(32, key_byte), name, "addr", {}, false);
    EXPECT_TRUE(r) << r.error().message();
    return r ? r->device.ID : "";
  }

  base::Status Post(std::string_view target, std::optional<std::string> body) {
    return client_.DoWithStatus(ctx_, "POST", std::string(target), std::move(body), nullptr, 200);
  }
};

void ExpectRefused(const base::Status& st, int status, std::string_view reason,
                   std::string_view message, const std::string& what) {
  ASSERT_FALSE(st) << what;
  const api::Error* e = api::FindError(st.error());
  ASSERT_NE(e, nullptr) << what << ": " << st.error().message();
  EXPECT_EQ(e->status, status) << what;
  EXPECT_EQ(e->reason, reason) << what << ": " << e->message;
  if (!message.empty()) {
    EXPECT_EQ(e->message, message) << what;
  }
}

TEST_F(PairingRoutesTest, CodesAndTicketsNeedABackendThatCanPair) {
  // No code is offered at first, and withdrawing none is harmless.
  ExpectRefused(client_.Code(ctx_).status, 404, "not_found", "no pairing code is being offered",
                "GET /v1/code");
  EXPECT_TRUE(client_.CancelCode(ctx_));

  ExpectRefused(client_.NewCode(ctx_).status, 501, "unsupported", kCannotPair, "NewCode");
  ExpectRefused(client_.NewCodeVia(ctx_, "builtin.p2p").status, 501, "unsupported", kCannotPair,
                "NewCodeVia");
  ExpectRefused(client_.ExportTicket(ctx_).status, 501, "unsupported", kCannotPair, "ExportTicket");
  ExpectRefused(client_.ExportTicketVia(ctx_, "lan").status, 501, "unsupported", kCannotPair,
                "ExportTicketVia");
  // Nothing was left behind by the refusals.
  ExpectRefused(client_.Code(ctx_).status, 404, "not_found", "", "GET /v1/code after");
}

TEST_F(PairingRoutesTest, JoinsAreCheckedThenRefusedWithoutABackend) {
  struct Case {
    const char* name;
    base::Status status;
    int code;
    std::string reason;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"join by a short code", client_.Join(ctx_, "12-3").status, 400, "incomplete",
       "enter all 6 digits of the code"},
      {"join by a full code", client_.JoinVia(ctx_, "123-456", "builtin.p2p").status, 501,
       "unsupported", ""},
      {"pair with a text that is no ticket", client_.Pair(ctx_, "192.0.2.1:7000").status, 400,
       "invalid_argument", "that is not a valid pairing ticket"},
      {"join without a code", Post("/v1/join", "{}"), 400, "invalid_argument", "code: required"},
      {"join with a number for a code", Post("/v1/join", "{\"code\":123456}"), 400,
       "invalid_argument", ""},
      {"join with a body that is no object", Post("/v1/join", "[1]"), 400, "invalid_argument", ""},
      {"pair without an address", Post("/v1/peers", std::nullopt), 400, "invalid_argument",
       "addr: required"},
      {"code for a backend that is no string", Post("/v1/code", "{\"backend_id\":5}"), 400,
       "invalid_argument", ""},
      {"ticket with a broken body", Post("/v1/pairing-ticket", "{"), 400, "invalid_argument", ""},
  };
  for (const Case& c : cases) ExpectRefused(c.status, c.code, c.reason, c.message, c.name);
  // No refused join left an operation behind.
  auto ops = client_.Operations(ctx_, false, "");
  ASSERT_TRUE(ops.ok()) << ops.error().message();
  EXPECT_TRUE(ops->empty());
}

// ---- the wait for a started pairing ----

// Starts a pairing operation in the engine itself and has finish end it on another thread.
class PairingWait {
 public:
  explicit PairingWait(engine::Core& core) : core_(core) {}
  ~PairingWait() {
    if (worker_.joinable()) worker_.join();
  }

  StartPairingFunc Start(std::function<void(engine::Operation&)> finish) {
    return [this, finish](const base::Context&,
                          const std::string& request_id) -> base::Result<std::string> {
      std::string id;
      {
        std::lock_guard lock(core_.mu());
        engine::Digest hash{};
        hash[0] = 1;
        auto op = core_.ops->NewOpLocked(engine::operation_kinds::kPairing, request_id,
                                         engine::operation_phases::kConnecting, hash);
        if (!op) return base::Err(op.error());
        id = op->entry->op.id;
      }
      if (finish) {
        worker_ = std::thread([this, id, finish] { core_.ops->UpdateOp(id, finish); });
      }
      return id;
    };
  }

 private:
  engine::Core& core_;
  std::thread worker_;
};

TEST_F(PairingRoutesTest, AnsweredWithTheDeviceOnceThePairingSucceeds) {
  const std::string peer = Meet(0x61, "phone");
  PairingWait wait(svc_->engine().core());
  httpd::Response r = PairingReply(*svc_, ctx_, wait.Start([&](engine::Operation& op) {
    op.phase = engine::operation_phases::kSucceeded;
    op.pairing = engine::PairingResult{peer, "1234-5678", false, true};
  }));
  ASSERT_EQ(r.status, 200) << r.body;
  auto result = base::json::Unmarshal<api::PairResult>(r.body);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->peer.id, peer);
  EXPECT_EQ(result->peer.name, "phone");
  EXPECT_GT(result->peer.revision, 0);
  EXPECT_TRUE(result->awaiting_approval);
  EXPECT_EQ(result->fingerprint, "1234-5678");
  // The result's fingerprint is its own: the peer part carries none (the key appears once).
  EXPECT_TRUE(result->peer.fingerprint.empty());
  EXPECT_EQ(r.body.find("\"fingerprint\""), r.body.rfind("\"fingerprint\""));
}

TEST_F(PairingRoutesTest, AFailedPairingAnswersWithItsError) {
  PairingWait wait(svc_->engine().core());
  httpd::Response r = PairingReply(*svc_, ctx_, wait.Start([](engine::Operation& op) {
    op.phase = engine::operation_phases::kFailed;
    op.error = engine::ErrorOf(engine::NewErr(engine::codes::kIdentityMismatch,
                                              "the other device is not the one the ticket names"));
  }));
  EXPECT_EQ(r.status, 409);
  EXPECT_NE(r.body.find("\"identity_mismatch\""), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("the other device is not the one the ticket names"), std::string::npos);
}

TEST_F(PairingRoutesTest, APairingThatDoesNotEndAnswersWhenTheCallerGivesUp) {
  PairingWait wait(svc_->engine().core());
  auto [ctx, cancel] = base::WithTimeout(ctx_, 50);
  httpd::Response r = PairingReply(*svc_, ctx, wait.Start(nullptr));
  cancel();
  EXPECT_EQ(r.status, 504);
  EXPECT_NE(r.body.find("\"timeout\""), std::string::npos) << r.body;
}

TEST_F(PairingRoutesTest, ARefusedStartIsTheAnswer) {
  httpd::Response r = PairingReply(*svc_, ctx_, [](const base::Context&, const std::string&) {
    return base::Result<std::string>(
        engine::Fail(engine::codes::kSuspended, "the host suspended networking"));
  });
  EXPECT_EQ(r.status, 503);
  EXPECT_NE(r.body.find("the host suspended networking"), std::string::npos) << r.body;
}

// ---- candidates ----

class CandidateRoutesTest : public PairingRoutesTest {
 protected:
  // A candidate as a paired device introduces it.
  void Introduce(const std::string& introducer, const std::string& id, const std::string& name) {
    base::Status st = svc_->engine().core().pairing->Introduced(
        "builtin.p2p", introducer, {plugin::rpc::Candidate{id, name, "peer-address"}});
    ASSERT_TRUE(st) << st.error().message();
  }
};

TEST_F(CandidateRoutesTest, ListedWithTheirIntroducersNamesAndIgnored) {
  const std::string desk = Meet(0x71, "desk");
  const std::string cand(26, 'c');
  Introduce(desk, cand, "tablet");

  auto listed = client_.Candidates(ctx_);
  ASSERT_TRUE(listed.ok()) << listed.error().message();
  ASSERT_EQ(listed->size(), 1u);
  const api::Candidate& c = listed->front();
  EXPECT_EQ(c.id, cand);
  EXPECT_EQ(c.backend_id, "builtin.p2p");
  EXPECT_EQ(c.name, "tablet");
  EXPECT_EQ(c.introduced_by, std::vector<std::string>{"desk"});
  EXPECT_GT(c.last_seen, 0);
  EXPECT_FALSE(c.ignored);
  EXPECT_FALSE(c.requested);

  ASSERT_TRUE(client_.IgnoreCandidate(ctx_, cand, true));
  listed = client_.Candidates(ctx_);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_TRUE(listed->front().ignored);
  ASSERT_TRUE(client_.IgnoreCandidate(ctx_, cand, false));
  listed = client_.Candidates(ctx_);
  ASSERT_TRUE(listed.ok());
  EXPECT_FALSE(listed->front().ignored);
}

TEST_F(CandidateRoutesTest, PairingAndIgnoringAreChecked) {
  const std::string desk = Meet(0x72, "desk");
  const std::string cand(26, 'd');
  Introduce(desk, cand, "watch");
  const std::string unknown(26, 'e');
  struct Case {
    const char* name;
    base::Status status;
    int code;
    std::string reason;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"pair over a backend that cannot pair",
       client_.PairCandidate(ctx_, cand, "builtin.p2p").status, 501, "unsupported",
       std::string(kCannotPair)},
      // Without a backend the candidate's own is used.
      {"pair over the candidate's backend", client_.PairCandidate(ctx_, cand, "").status, 501,
       "unsupported", std::string(kCannotPair)},
      {"pair an unknown candidate", client_.PairCandidate(ctx_, unknown, "builtin.p2p").status, 404,
       "not_found", "no such candidate (it may have expired)"},
      {"pair an unknown candidate without a backend",
       client_.PairCandidate(ctx_, unknown, "").status, 404, "not_found", ""},
      {"ignore what is no device ID", client_.IgnoreCandidate(ctx_, "x", true), 400,
       "invalid_argument", "that is not a device ID"},
      {"ignore without the flag", Post("/v1/candidates/" + cand + "/ignore", "{}"), 400,
       "invalid_argument", "ignored: required"},
      {"ignore with a text flag",
       Post("/v1/candidates/" + cand + "/ignore", "{\"ignored\":\"yes\"}"), 400, "invalid_argument",
       ""},
      {"pair with a broken body", Post("/v1/candidates/" + cand + "/pair", "{"), 400,
       "invalid_argument", ""},
  };
  for (const Case& c : cases) ExpectRefused(c.status, c.code, c.reason, c.message, c.name);
  auto listed = client_.Candidates(ctx_);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_FALSE(listed->front().ignored);
}

}  // namespace
}  // namespace zuvi::daemon
