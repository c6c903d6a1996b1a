// Random pairing tickets (JSON and pasted text) and typed pairing codes: no crash or hang, and a
// ticket that parses encodes back to the same ticket.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/fuzz.h"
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

}  // namespace
}  // namespace zuvi::rendezvous
