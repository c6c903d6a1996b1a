// Random pairing tickets (JSON and pasted text), typed pairing codes and the rendezvous service's
// answers: no crash or hang, a ticket that parses encodes back to the same ticket, and an answer
// that is accepted gives a well-formed code or ticket.
#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/fuzz.h"
#include "base/json.h"
#include "internal/rendezvous/client.h"
#include "internal/rendezvous/ticket.h"

namespace zuvi::rendezvous {
namespace {

namespace fuzz = base::fuzz;

TEST(TicketFuzz, TicketsAndCodesSurvive) {
  Ticket t;
  t.transport = "peer_sessions";
  t.backend = "builtin.p2p";
  t.device.assign(32, 0xfb);
  t.access = {'1', '9', '2', '.', '1', '6', '8', '.', '1', '.', '2', ':', '9'};
  t.token.assign(16, 0x3e);
  Ticket store = t;
  store.transport = "object_store";
  store.access.assign(300, 'k');
  const std::vector<std::string> corpus = {
      Encode(t), Text(t), Encode(store), Text(store), "123-456", "１２３ ４５６", " 123456 ",
  };
  fuzz::Options opt;
  opt.iterations = 10000;
  opt.dictionary = {"zuvi-pair:", "\"v\":1", "\"kind\":", "\"tok\":\"", "==", "\xe2\x80\x8b", "-"};
  fuzz::Run(corpus, opt, [&](std::string_view in) {
    if (auto code = NormalizeCode(in)) {
      EXPECT_EQ(code->size(), 7u) << fuzz::CurrentInput();
      EXPECT_EQ(NormalizeCode(*code), code);
    }
    for (auto parsed : {ParseTicket(in), ParseText(in)}) {
      if (!parsed) continue;
      EXPECT_EQ(ParseTicket(Encode(*parsed)), parsed) << fuzz::CurrentInput();
      EXPECT_EQ(ParseText(Text(*parsed)), parsed) << fuzz::CurrentInput();
    }
  });
}

// Answers every request with 200 and the body it is given, cut to the size asked for.
class AnswerClient final : public HttpClient {
 public:
  std::string body;
  base::Result<HttpResponse> Post(const base::Context&, const std::string&, std::string_view,
                                  std::string_view, size_t max_body_bytes,
                                  std::span<const std::string>) override {
    HttpResponse r;
    r.status = 200;
    r.body = body.substr(0, max_body_bytes);
    r.truncated = body.size() > max_body_bytes;
    return r;
  }
};

TEST(TicketFuzz, ServiceAnswersSurvive) {
  Ticket t;
  t.transport = "peer_sessions";
  t.backend = "builtin.p2p";
  t.device.assign(32, 0xfb);
  t.access = {'1', '0', '.', '0', '.', '0', '.', '2', ':', '9'};
  t.token.assign(16, 0x3e);
  std::string resolved = "{\"ticket\":";
  base::json::AppendString(resolved, Encode(t));
  resolved += "}";
  const std::vector<std::string> corpus = {
      R"({"code":"123456","expiresAtMs":1700000060000.75,"x":1})",
      R"( {"code":"111-222","expiresAtMs":1e300} trailing)",
      resolved,
  };
  auto http = std::make_shared<AnswerClient>();
  auto client = Client::New("https://pair.invalid", http);
  ASSERT_TRUE(client);
  base::ManualClock clock(1'700'000'000'000);
  const base::Context ctx = base::Context::Background(clock);
  fuzz::Options opt;
  opt.iterations = 4000;
  opt.dictionary = {"\"code\":", "\"expiresAtMs\":", "\"ticket\":", "NaN", "-0", "1e309",
                    "\\u0000"};
  fuzz::Run(corpus, opt, [&](std::string_view in) {
    http->body = std::string(in);
    if (auto code = client->Create(ctx, t)) {
      EXPECT_EQ(NormalizeCode(code->code), code->code) << fuzz::CurrentInput();
      EXPECT_GE(code->expires_ms, clock.Now()) << fuzz::CurrentInput();
      EXPECT_LE(code->expires_ms, clock.Now() + kMaxCodeLifeMs) << fuzz::CurrentInput();
    }
    if (auto ticket = client->Resolve(ctx, "123-456")) {
      EXPECT_EQ(ParseTicket(Encode(*ticket)), ticket) << fuzz::CurrentInput();
    }
  });
}

}  // namespace
}  // namespace zuvi::rendezvous
