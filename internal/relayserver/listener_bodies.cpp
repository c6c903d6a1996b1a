// The body budget as the listener's connections take and give back their room: a body that does
// not fit cuts, where PlanRoom finds it fair, others still being read (the slowest of the holder
// furthest past its share first) and waits for their bytes to come back.
#include <cstdio>
#include <vector>

#include "internal/relayserver/listener.h"

namespace zuvi::relay {
namespace {

// How long a body waits for the bytes of the bodies cut to make room for it: their threads give
// them back as soon as their reads fail.
constexpr int64_t kCutBodyGoneMs = 1000;

// How fast c's body came so far, in bytes a second of the time the listener waited for it:
// counted as if it had begun with a window of least bytes a second, so that one just begun is not
// taken for the slowest, and one that brings nothing falls towards none.
double BodyRate(const Conn& c, int64_t now, size_t least, int64_t window_ns) {
  const double arrived = static_cast<double>(c.reads.bytes.load() - c.activity.body_from.load());
  const double waited =
      static_cast<double>(c.reads.WaitedBy(now) - c.activity.body_waited_from.load()) / 1e9;
  const double window = static_cast<double>(window_ns) / 1e9;
  return (arrived + static_cast<double>(least) * window) / (waited + window);
}

}  // namespace

bool HttpServer::Impl::ReserveBody(Conn& c, const std::string& owner, size_t bytes,
                                   int64_t& retry_after_s) {
  retry_after_s = 1;
  if (bytes == 0) return true;
  BodyBudget::Take got = budget->Reserve(owner, bytes);
  if (got == BodyBudget::Take::kFull && MakeBodyRoom(c, owner, bytes)) {
    got = budget->Reserve(owner, bytes, kCutBodyGoneMs);
  }
  if (got != BodyBudget::Take::kTaken) return false;
  c.body_bytes = bytes;
  std::lock_guard lock(mu);
  c.body_owner = owner;
  return true;
}

void HttpServer::Impl::ReleaseBody(Conn& c, const std::string& owner, size_t bytes) {
  if (bytes == 0) return;
  c.body_bytes = 0;
  budget->Release(owner, bytes);
  std::lock_guard lock(mu);
  c.body_owner.clear();
}

bool HttpServer::Impl::MakeBodyRoom(const Conn& c, const std::string& owner, size_t bytes) {
  std::lock_guard lock(mu);
  const int64_t now = SteadyNanos();
  std::vector<Conn*> holders;
  std::vector<HeldBody> held;
  // Bytes of bodies already cut, on their way back.
  size_t leaving = 0;
  for (Conn& other : conns) {
    const size_t body = other.body_bytes.load();
    if (&other == &c || other.done || body == 0) continue;
    const int state = other.activity.state.load();
    if (state == kClosed) {
      leaving += body;
      continue;
    }
    holders.push_back(&other);
    held.push_back(HeldBody{
        .source = other.source,
        .owner = other.body_owner,
        .bytes = body,
        .rate = BodyRate(other, now, handlers.min_body_bytes_per_s,
                         handlers.body_rate_window_ms * kNanosPerMs),
        .cuttable = state == kBody,
    });
  }
  const size_t short_by = budget->Shortfall(bytes);
  if (short_by <= leaving) return short_by > 0;
  const std::vector<size_t> cuts =
      PlanRoom(c.source, owner, bytes, short_by - leaving, budget->total(), held);
  bool cut = false;
  for (size_t i : cuts) {
    Conn& victim = *holders[i];
    if (!victim.activity.CloseIf(kBody)) continue;
    boost::system::error_code ignored;
    victim.sock.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    std::fprintf(stderr,
                 "zuvi-relay: a request body from %s cut to make room for one from %s: its "
                 "sender holds more than its share of the body budget\n",
                 victim.source.c_str(), c.source.c_str());
    cut = true;
  }
  return cut || leaving > 0;
}

}  // namespace zuvi::relay
