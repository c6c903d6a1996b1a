// The structured log of one queued peer send ("sync.peer_send" records at information level) and
// the diagnostic labels it carries: the backend label and the content kind.
//
// Thread safety: a log is written by the single task that runs its send.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.h"
#include "engine/core/hooks.h"
#include "engine/sync/backend.h"

namespace zuvi::engine::peer {

// "none" for an empty ID, "vartel" for the built-in peer-to-peer backend, else "external".
std::string_view DiagnosticBackend(std::string_view backend_id);
// Over the view's send set: "files", "image", "text", "mixed" or "unknown".
std::string DiagnosticContentKind(const sync::SendSet& set);

class PeerSendLog {
 public:
  // hooks must outlive the log; clock reads the durations.
  PeerSendLog(const Hooks* hooks, base::Clock* clock, std::string backend, std::string kind)
      : hooks_(hooks), clock_(clock), backend_(std::move(backend)), kind_(std::move(kind)) {}

  const std::string& backend() const { return backend_; }
  const std::string& kind() const { return kind_; }
  void Start() { started_ms_ = clock_->Now(); }
  int64_t started_ms() const { return started_ms_; }

  void Queue(std::string_view result, int64_t duration_ms);
  void Route(std::string_view route, std::string_view reason);
  // Only the first call writes a record.
  void FirstProgress(std::string_view route, std::string_view reason);

 private:
  void Record(std::string_view stage, int64_t duration_ms, std::string_view k1, std::string_view v1,
              std::string_view k2, std::string_view v2);

  const Hooks* hooks_;
  base::Clock* clock_;
  std::string backend_;
  std::string kind_;
  int64_t started_ms_ = 0;
  bool progress_seen_ = false;
};

}  // namespace zuvi::engine::peer
