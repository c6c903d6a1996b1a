#include "engine/pairing/pairing.h"

#include <gtest/gtest.h>

#include "engine/core/error.h"
#include "engine/pairing/pairing_node_test_util.h"
#include "engine/pairing/rendezvous_test_server.h"
#include "internal/rendezvous/ticket.h"

namespace zuvi::engine {
namespace {

using testing::FakeNetwork;
using testing::FakeRendezvous;
using testing::PairingNode;

class PairingTest : public ::testing::Test {
 protected:
  base::Context Ctx() { return base::Context::Background(clock_); }

  // Joins b's ticket from a and waits for the operation's end.
  testing::FakePairingHost::Op JoinTicket(PairingNode& joiner, const std::string& ticket,
                                          const std::string& request_id = "r1") {
    auto op = joiner.pairing().JoinByTicket(Ctx(), {"", request_id, ticket});
    EXPECT_TRUE(op) << op.error().message();
    if (!op) return {};
    return joiner.host().Wait(*op);
  }

  base::ManualClock clock_;
  FakeRendezvous rv_{clock_};
  FakeNetwork net_;
  PairingNode a_{clock_, net_, 1, "alpha", rv_.url()};
  PairingNode b_{clock_, net_, 2, "beta", rv_.url()};
};

void ExpectError(const testing::FakePairingHost::Op& op, std::string_view code,
                 std::string_view message) {
  EXPECT_EQ(op.phase, "failed");
  ASSERT_TRUE(op.error.has_value());
  EXPECT_EQ(op.error->code, code);
  EXPECT_EQ(op.error->message, message);
}

TEST_F(PairingTest, PairingByTicketRecordsBothDevicesAndUsesTheTicketOnce) {
  auto ticket = b_.pairing().ExportPairingTicket(Ctx(), "");
  ASSERT_TRUE(ticket) << ticket.error().message();
  EXPECT_TRUE(ticket->ticket.starts_with("zuvi-pair:"));
  EXPECT_EQ(ticket->expires_at_ms, clock_.Now() + kExportedTicketLifeMs);
  // A second export while the ticket lives returns the same ticket.
  EXPECT_EQ(b_.pairing().ExportPairingTicket(Ctx(), "")->ticket, ticket->ticket);

  auto op = JoinTicket(a_, ticket->ticket);
  ASSERT_EQ(op.phase, "succeeded") << (op.error ? op.error->Text() : "");
  EXPECT_EQ(op.outcome->peer_id, b_.device().id());
  EXPECT_EQ(op.outcome->fingerprint, identity::Fingerprint(a_.device().pk(), b_.device().pk()));
  EXPECT_TRUE(op.outcome->awaiting_local_approval);
  EXPECT_TRUE(op.outcome->awaiting_remote_approval);
  EXPECT_GE(a_.host().pushes, 1);
  // The issuer recorded the joiner as a device that came through a ticket.
  auto bind = b_.device().db().InstanceBinding(a_.device().id(), "builtin.p2p");
  ASSERT_TRUE(bind);
  EXPECT_TRUE(bind->Ticket);
  EXPECT_EQ(b_.device().db().GetDevice(a_.device().id())->Trust, "pending");
  EXPECT_EQ(a_.device().db().GetDevice(b_.device().id())->Trust, "pending");

  // The ticket is used up: the same ticket again is refused by the issuer.
  auto again = JoinTicket(a_, ticket->ticket, "r2");
  ExpectError(again, "unavailable", "could not reach the device");
  // What the user's message hides is in the joiner's log.
  EXPECT_NE(a_.log().find("WARN pairing.unreachable stage=dial error="), std::string::npos)
      << a_.log();
  EXPECT_EQ(b_.log(), "");
  EXPECT_EQ(b_.device().host().pair_checks, 2);
  // And a new export makes a new ticket.
  EXPECT_NE(b_.pairing().ExportPairingTicket(Ctx(), "")->ticket, ticket->ticket);
}

TEST_F(PairingTest, ApprovedDevicesConnectAndUnpairingRevokes) {
  auto ticket = b_.pairing().ExportPairingTicket(Ctx(), "");
  ASSERT_EQ(JoinTicket(a_, ticket->ticket).phase, "succeeded");
  a_.device().Approve(b_.device().id());
  b_.device().Approve(a_.device().id());
  // A later connection is allowed on both sides and reported connected.
  testing::LinkResult r = testing::Link(a_.device(), b_.device());
  ASSERT_TRUE(r.at_dialer && r.at_listener);
  EXPECT_EQ(r.at_dialer->decision, "allow");
  EXPECT_EQ(r.at_listener->decision, "allow");
  const std::string tok = *r.at_listener->session_token;
  ASSERT_TRUE(b_.device().auth().PeerEvent(Ctx(), {r.listen_conn, tok, 1, "connected", true}));
  EXPECT_TRUE(b_.device().auth().Connected(a_.device().id()));

  // Unpairing on b removes the binding; the session's next event is refused and the device no
  // longer authenticates as trusted.
  auto d = b_.device().db().GetDevice(a_.device().id());
  ASSERT_TRUE(b_.device().devices().UnpairDevice(Ctx(), {a_.device().id(), d->Revision}));
  EXPECT_FALSE(b_.device().db().InstanceBinding(a_.device().id(), "builtin.p2p").has_value());
  EXPECT_EQ(testing::RpcCodeOf(
                b_.device().auth().PeerEvent(Ctx(), {r.listen_conn, tok, 2, "connected", true})),
            "permission_denied");
  testing::LinkResult later = testing::Link(a_.device(), b_.device());
  ASSERT_TRUE(later.at_listener);
  EXPECT_EQ(later.at_listener->decision, "pending");
}

TEST_F(PairingTest, PairingByCodeThroughTheService) {
  auto code = b_.pairing().CreatePairingCode(Ctx(), "");
  ASSERT_TRUE(code) << code.error().message();
  EXPECT_EQ(code->expires_at_ms, clock_.Now() + 120'000);
  EXPECT_EQ(b_.pairing().GetPairingCode(), code.value());
  EXPECT_TRUE(b_.pairing().CodeState(clock_.Now()).active);
  EXPECT_EQ(b_.host().code_changes, 1);
  // The export while the code lives hands out the code's ticket.
  auto exported = b_.pairing().ExportPairingTicket(Ctx(), "");
  ASSERT_TRUE(exported);
  EXPECT_EQ(exported->expires_at_ms, code->expires_at_ms);

  // Typed with a space instead of the hyphen.
  std::string typed = code->code;
  typed[3] = ' ';
  auto op = a_.pairing().JoinByCode(Ctx(), {"", "j1", typed});
  ASSERT_TRUE(op) << op.error().message();
  auto done = a_.host().Wait(*op);
  ASSERT_EQ(done.phase, "succeeded") << (done.error ? done.error->Text() : "");
  EXPECT_EQ(done.outcome->peer_id, b_.device().id());
  // The same request again is the same operation.
  EXPECT_EQ(*a_.pairing().JoinByCode(Ctx(), {"", "j1", code->code}), *op);

  // The issuer's code went with its ticket and was withdrawn at the service.
  EXPECT_FALSE(b_.pairing().GetPairingCode().has_value());
  EXPECT_FALSE(b_.pairing().CodeState(clock_.Now()).active);
  b_.host().Idle();
  EXPECT_EQ(rv_.Consumed(), std::vector<std::string>{code->code});
  EXPECT_TRUE(rv_.Codes().empty());
}

TEST_F(PairingTest, ANewCodeReplacesAndWithdrawsTheFirst) {
  auto first = b_.pairing().CreatePairingCode(Ctx(), "");
  clock_.Advance(1000);
  auto second = b_.pairing().CreatePairingCode(Ctx(), "");
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->code, second->code);
  b_.host().Idle();
  EXPECT_EQ(rv_.Consumed(), std::vector<std::string>{first->code});
  auto state = b_.pairing().CodeState(clock_.Now());
  EXPECT_TRUE(state.active);
  EXPECT_EQ(state.expires_at_ms, second->expires_at_ms);
  // The first code's timer is gone; the second fires at its own expiry.
  clock_.Advance(119'000);
  EXPECT_TRUE(b_.pairing().CodeState(clock_.Now()).active);
  const int changes = b_.host().code_changes;
  clock_.Advance(1000);
  EXPECT_FALSE(b_.pairing().CodeState(clock_.Now()).active);
  EXPECT_EQ(b_.host().code_changes, changes + 1);
  EXPECT_FALSE(b_.pairing().GetPairingCode().has_value());
}

TEST_F(PairingTest, ExpiredWrongAndCancelledCodesAreRefused) {
  auto code = b_.pairing().CreatePairingCode(Ctx(), "");
  ASSERT_TRUE(code);
  // A code the service does not know.
  auto wrong = a_.pairing().JoinByCode(Ctx(), {"", "w", "999-999"});
  ExpectError(a_.host().Wait(*wrong), "expired",
              "this code has expired or was already used; ask for a new one");
  // Five digits never reach the service.
  EXPECT_EQ(ErrorOf(a_.pairing().JoinByCode(Ctx(), {"", "f", "12345"}).error()).code, "incomplete");
  EXPECT_EQ(ErrorOf(a_.pairing().JoinByCode(Ctx(), {"", "", "123456"}).error()).message,
            "RequestID is required");
  // Past its expiry the code is gone at the service and here.
  clock_.Advance(120'000);
  EXPECT_FALSE(b_.pairing().GetPairingCode().has_value());
  auto late = a_.pairing().JoinByCode(Ctx(), {"", "l", code->code});
  ExpectError(a_.host().Wait(*late), "expired",
              "this code has expired or was already used; ask for a new one");

  // A new code withdraws the expired one; cancelling withdraws the new one at once.
  auto next = b_.pairing().CreatePairingCode(Ctx(), "");
  ASSERT_TRUE(next);
  b_.host().Idle();
  EXPECT_EQ(rv_.Consumed(), std::vector<std::string>{code->code});
  b_.pairing().CancelPairingCode();
  EXPECT_FALSE(b_.pairing().CodeState(clock_.Now()).active);
  b_.host().Idle();
  EXPECT_EQ(rv_.Consumed(), (std::vector<std::string>{code->code, next->code}));
  EXPECT_FALSE(b_.pairing().GetPairingCode().has_value());
}

TEST_F(PairingTest, ServiceFailuresMapToTheirErrors) {
  const struct {
    int status;
    std::string code;
  } cases[] = {{429, "rate_limited"}, {503, "unavailable"}, {400, "incomplete"}};
  for (const auto& c : cases) {
    rv_.FailWith(c.status);
    auto r = b_.pairing().CreatePairingCode(Ctx(), "");
    ASSERT_FALSE(r);
    EXPECT_EQ(ErrorOf(r.error()).code, c.code) << c.status;
  }
  rv_.FailWith(0);
  EXPECT_TRUE(b_.pairing().CreatePairingCode(Ctx(), ""));
}

TEST_F(PairingTest, IssuerRefusals) {
  EXPECT_EQ(ErrorOf(b_.pairing().ExportPairingTicket(Ctx(), "other.backend").error()).message,
            "that sync backend cannot pair devices");
  b_.plugin().address_ok = false;
  auto no_addr = b_.pairing().ExportPairingTicket(Ctx(), "");
  ASSERT_FALSE(no_addr);
  EXPECT_EQ(ErrorOf(no_addr.error()).code, "unavailable");
  EXPECT_TRUE(ErrorOf(no_addr.error()).retryable);
  b_.host().running = Fail(codes::kInvalidState, "the engine is not running");
  EXPECT_EQ(ErrorOf(b_.pairing().ExportPairingTicket(Ctx(), "").error()).message,
            "the engine is not running");
}

TEST_F(PairingTest, JoinRefusals) {
  EXPECT_EQ(
      ErrorOf(a_.pairing().JoinByTicket(Ctx(), {"", "r", "zuvi-pair:nonsense"}).error()).message,
      "that is not a valid pairing ticket");
  // This device's own ticket.
  auto own = a_.pairing().ExportPairingTicket(Ctx(), "");
  ExpectError(JoinTicket(a_, own->ticket, "own"), "invalid_argument", "that is this device itself");
  // A ticket of a backend not installed here.
  auto ticket = rendezvous::ParseText(b_.pairing().ExportPairingTicket(Ctx(), "")->ticket);
  ASSERT_TRUE(ticket);
  rendezvous::Ticket other = *ticket;
  other.backend = "someone.else";
  ExpectError(JoinTicket(a_, rendezvous::Text(other), "be"), "unsupported",
              "no installed sync backend can use this ticket");
  // The address answers with another device than the ticket names.
  PairingNode c(clock_, net_, 3, "gamma", rv_.url());
  net_.Listen("addr-beta", &c.device());
  ExpectError(JoinTicket(a_, rendezvous::Text(*ticket), "id"), "identity_mismatch",
              "the other device is not the one the ticket names");
  EXPECT_EQ(a_.device().auth().PeerSessions(c.device().id()).size(), 0u);
}

TEST_F(PairingTest, StopEndsTheCodeTimer) {
  auto code = b_.pairing().CreatePairingCode(Ctx(), "");
  ASSERT_TRUE(code);
  b_.pairing().Stop();
  const int changes = b_.host().code_changes;
  clock_.Advance(200'000);
  EXPECT_EQ(b_.host().code_changes, changes);
  EXPECT_EQ(clock_.PendingTimers(), 0u);
}

TEST(PairingErrors, MapNetErr) {
  const struct {
    base::Error in;
    std::string code;
    std::string message;
  } cases[] = {
      {NewErr(codes::kConflict, "kept"), "conflict", "kept"},
      {base::Error(base::kDeadlineExceeded), "timeout", "the operation timed out"},
      {base::Error(base::kCanceled), "cancelled", "the operation was cancelled"},
      {base::Error(rendezvous::kErrExpired), "expired",
       "this code has expired or was already used; ask for a new one"},
      {base::Error(rendezvous::kErrInvalid), "invalid", "that is not a zuvi pairing code"},
      {base::Error(rendezvous::kErrRateLimited), "rate_limited",
       "too many tries; wait a minute and try again"},
      {base::Error("socket closed"), "unavailable", "could not reach the device"},
  };
  for (const auto& c : cases) {
    const Error e = ErrorOf(Pairing::MapNetErr(c.in));
    EXPECT_EQ(e.code, c.code) << c.in.message();
    EXPECT_EQ(e.message, c.message) << c.in.message();
  }
}

}  // namespace
}  // namespace zuvi::engine
