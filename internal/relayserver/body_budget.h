// What a listener sets aside for request bodies, from the time their headers are read until their
// answers are written: all connections' together, and the share of it one source address and one
// owner (the access key a body comes with) may hold, so that one key, or one address, cannot take
// what every other user needs; and the sources and owners whose bodies came too slowly, which
// may hold none of it for a while.
//
// Thread safety: any thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace zuvi::relay {

class BodyBudget {
 public:
  struct Limits {
    size_t total = 0;
    size_t per_source = 0;
    size_t per_owner = 0;
  };
  explicit BodyBudget(Limits limits) : limits_(limits) {}

  enum class Take {
    kTaken,
    kShare,  // the source's or the owner's share would pass its limit
    kFull,   // the total would: others hold it
  };
  // Takes bytes for a body of source and owner (empty: its source's alone); while only the total
  // stands in the way, waits up to wait_ms for bodies to give theirs back.
  Take Reserve(const std::string& source, const std::string& owner, size_t bytes,
               int64_t wait_ms = 0);
  void Release(const std::string& source, const std::string& owner, size_t bytes);

  // The bytes held now, and how many of them would have to be given back for bytes more to fit.
  size_t held() const;
  size_t Shortfall(size_t bytes) const;

  // Bars source and owner (empty: source alone) from holding any of the budget for wait_ns from
  // now_ns (the listener's steady clock); whether source was not barred already.
  bool Bar(const std::string& source, const std::string& owner, int64_t now_ns, int64_t wait_ns);
  // The nanoseconds from now_ns until a body of source and owner may hold some again; 0: now.
  int64_t BarredFor(const std::string& source, const std::string& owner, int64_t now_ns) const;

 private:
  // REQUIRES: mu_ held.
  Take TryLocked(const std::string& source, const std::string& owner, size_t bytes);

  const Limits limits_;
  mutable std::mutex mu_;
  std::condition_variable released_;
  size_t held_ = 0;                                  // GUARDED_BY(mu_)
  std::unordered_map<std::string, size_t> sources_;  // GUARDED_BY(mu_)
  std::unordered_map<std::string, size_t> owners_;   // GUARDED_BY(mu_)
  // Until when each barred source, and owner, is barred: those past are dropped at the next bar.
  std::unordered_map<std::string, int64_t> barred_;  // GUARDED_BY(mu_)
};

}  // namespace zuvi::relay
