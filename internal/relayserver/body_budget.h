// What a listener sets aside for request bodies, from the time their headers are read until their
// handlers return: all connections' together, and the most one owner (the access key a body comes
// with) may hold of it. Under contention the budget is shared fairly instead of first come, first
// served (PlanRoom): between source addresses, and between the keys of one address (many users
// behind one NAT), so that slow bodies from one source or one key cannot keep the room every other
// user needs.
//
// Thread safety: BodyBudget may be used from any thread; PlanRoom is a plain function.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zuvi::relay {

class BodyBudget {
 public:
  struct Limits {
    size_t total = 0;
    size_t per_owner = 0;
  };
  explicit BodyBudget(Limits limits) : limits_(limits) {}

  enum class Take {
    kTaken,
    kShare,  // the owner's share would pass its limit
    kFull,   // the total would: others hold it
  };
  // Takes bytes for a body of owner (empty: none); while only the total stands in the way,
  // waits up to wait_ms for bodies to give theirs back.
  Take Reserve(const std::string& owner, size_t bytes, int64_t wait_ms = 0);
  void Release(const std::string& owner, size_t bytes);

  // The bytes held now, and how many of them would have to be given back for bytes more to fit.
  size_t held() const;
  size_t Shortfall(size_t bytes) const;
  size_t total() const { return limits_.total; }

 private:
  // REQUIRES: mu_ held.
  Take TryLocked(const std::string& owner, size_t bytes);

  const Limits limits_;
  mutable std::mutex mu_;
  std::condition_variable released_;
  size_t held_ = 0;                                 // GUARDED_BY(mu_)
  std::unordered_map<std::string, size_t> owners_;  // GUARDED_BY(mu_)
};

// One body holding some of the budget, as a newcomer's room is planned.
struct HeldBody {
  std::string_view source;  // its sender's source (SourceOf its address)
  std::string_view owner;   // its key; empty: none
  size_t bytes = 0;
  double rate = 0;        // how fast it comes, bytes a second: a holder's slowest is cut first
  bool cuttable = false;  // still being read (one being handled keeps its bytes to the end)
};

// Which bodies of held (their indexes) to cut so that need bytes more are free for a newcomer's
// body of bytes from source and owner, in a budget of total; none when no fair cut frees as
// much. The newcomer may take from others while, with its body, its source holds no more than
// an even share of the budget among the sources holding some (its own counted): then from the
// source holding most past that share, that source's key holding most first, its slowest body
// first. Else, while its key holds no more than an even share of what its source would hold
// among that source's keys, from the key of its own source holding most past that share. A
// newcomer past both shares waits for room: so bodies of equal holders are never cut for each
// other, and the one cut could not cut back.
std::vector<size_t> PlanRoom(std::string_view source, std::string_view owner, size_t bytes,
                             size_t need, size_t total, const std::vector<HeldBody>& held);

}  // namespace zuvi::relay
