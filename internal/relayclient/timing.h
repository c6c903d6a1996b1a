// Timing of transfer creates, kept only while the client logs at debug level: the caller's
// preparation, the request's build, exchange and decode, and per control attempt the steps of
// its connection (lookup, connect, TLS, write, wait, headers) from the transport's trace.
//
// Thread safety: a CreateTiming and an AttemptTrace belong to one create on one thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/log.h"
#include "internal/relayclient/transport.h"
#include "internal/relayclient/types.h"

namespace zuvi::relayclient {

// Owned attribute texts, written out as log attributes.
class TimingAttrs {
 public:
  void Add(std::string_view key, std::string value);
  // The duration in whole microseconds as decimal text.
  void AddDuration(std::string_view key, int64_t ns);
  void Append(const TimingAttrs& more);
  // Views into this object: valid while it lives unchanged.
  std::vector<base::LogAttr> Attrs() const;
  const std::vector<std::pair<std::string, std::string>>& items() const { return items_; }

 private:
  std::vector<std::pair<std::string, std::string>> items_;
};

struct CreateTiming {
  CreateTiming(int64_t start_ns, const CreatePreparation* prep);
  int64_t start_ns = 0;
  TimingAttrs attrs;
};

// One control attempt's connection steps, gathered over its hops (a redirect is a hop of its
// own), on the client's monotonic clock.
class AttemptTrace {
 public:
  explicit AttemptTrace(int64_t start_ns) : start_ns_(start_ns) {}
  // A hop whose exchange began at requested_ns and measured t.
  void AddHop(int64_t requested_ns, const ExchangeTrace& t);
  // The attempt's attributes, in the order its log line lists them. status 0: no response.
  TimingAttrs Attributes(std::string_view label, std::string_view result, int64_t end_ns,
                         int status, std::string_view ray) const;

 private:
  // First occurrences, except obtained which keeps the last; -1 while not seen.
  int64_t start_ns_;
  int connections_ = 0;
  int64_t requested_ = -1;
  int64_t obtained_ = -1;
  bool reused_ = false;
  int64_t lookup_start_ = -1, lookup_end_ = -1;
  int64_t connect_start_ = -1, connect_end_ = -1;
  int64_t tls_start_ = -1, tls_end_ = -1;
  int64_t written_ = -1, first_byte_ = -1;
};

}  // namespace zuvi::relayclient
