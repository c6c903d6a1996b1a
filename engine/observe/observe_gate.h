// What clipboard observation and apply ask of the engine around them: the call gate, the engine
// state they read and the changes they publish (ObserveGate), and their neighbours: captures as
// submissions, the held received items, stored history items, the plugin observers and the audit
// recorder (ObserveNeighbours). The engine implements both (engine/observe_host.h).
//
// Thread safety: every method may be called from any thread. Methods ending in Locked REQUIRE the
// engine lock `mu` held and do not take it; the others are called without it, except
// NotifyObservers, which only offers the notice and may be called under both locks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "engine/core/call_guard.h"
#include "engine/observe/apply_audit.h"
#include "engine/observe/capabilities.h"

namespace zuvi::engine {

struct ContentObj;   // engine/content/content_store.h
struct HeldReceipt;  // the held received item, owned by its holder

class ObserveGate {
 public:
  virtual ~ObserveGate() = default;
  // The entry guard; keep it until the call returns.
  virtual base::Result<CallGuard> Enter(const base::Context& ctx) = 0;
  // The engine state now. REQUIRES: engine lock held.
  virtual ObserveEngineState StateLocked() = 0;
  // Publishes an "apply" change, with a "received" change when received is set.
  // REQUIRES: engine lock held.
  virtual void PublishApplyLocked(bool received) = 0;
  // Publishes a "capabilities" change. REQUIRES: engine lock held.
  virtual void PublishCapabilitiesLocked() = 0;
  // Counts a capture finishing on its own thread as an operation in flight, which a stop waits
  // for; OperationDone ends it.
  virtual void AddOperation() = 0;
  virtual void OperationDone() = 0;
};

// A capture's submission as observation starts it.
struct CaptureRequest {
  std::string request_id;
  std::string lease_id;
  bool local_only = false;
  std::optional<base::Context> trace_ctx;  // the caller's trace, for the capture's spans
};

// How a capture's submission ended.
struct CaptureOutcome {
  std::string operation_id;
  std::string history_id;          // the item it stored, if any
  bool failed = false;             // the submission itself failed
  std::optional<base::Error> err;  // the error a caller of the older interface sees, if any
};

// A capture under way.
class Capture {
 public:
  virtual ~Capture() = default;
  // Cancels the capture's run; callable on any thread, also once it ended.
  virtual std::function<void()> Canceller() const = 0;
  // Waits for the run's end, with no deadline, and reads its outcome. Call with no lock held.
  virtual CaptureOutcome Wait() = 0;
};

// What an apply reads of a held received item, copied under the engine lock.
struct HeldForApply {
  std::shared_ptr<HeldReceipt> handle;  // the item itself, for marking and for the holder's tests
  std::shared_ptr<ContentObj> c;        // may be null
  std::string backend;                  // the sync backend that received it
  std::string peer_id;                  // empty for channel items
  std::string channel_id;               // empty for peer items
  uint64_t send_seq = 0;
  std::string history_id;  // set when the item was also committed to history
  std::string audit_trace_id;
  uint64_t audit_gen = 0;
  std::optional<base::Context> trace_ctx;
};

// A stored history item as an apply of it needs it: its content, with a reference the caller
// drops, and the kind of its origin.
struct HistoryForApply {
  std::shared_ptr<ContentObj> c;
  std::string origin_kind;
};

class ObserveNeighbours : public ApplyAuditRecorder {
 public:
  // Starts the submission of a capture under run_ctx. Errors: the submission's.
  // REQUIRES: engine lock held (and the observation lock).
  virtual base::Result<std::shared_ptr<Capture>> StartCaptureLocked(const base::Context& run_ctx,
                                                                    CaptureRequest req) = 0;
  // The last held item with this receipt ID whose expiry lies after now_ms, or nullopt.
  // REQUIRES: engine lock held.
  virtual std::optional<HeldForApply> FindHeldLocked(std::string_view receipt_id,
                                                     int64_t now_ms) = 0;
  // Whether an automatic apply of the item is beaten by a newer send from the same peer device.
  // REQUIRES: engine lock held.
  virtual bool AutoApplySupersededLocked(const HeldReceipt& item, int64_t now_ms) = 0;
  // Sets whether an apply ticket uses the item, and its apply state. REQUIRES: engine lock held.
  virtual void MarkHeldLocked(HeldReceipt& item, bool locked, std::string_view apply_state) = 0;
  // Re-arms the held items' expiry timer. REQUIRES: engine lock held.
  virtual void RescheduleReceivedLocked() = 0;
  // The stored history item id, its content with a reference the caller drops; the reads stop
  // when ctx ends. Errors: the history content and item errors, the context's error.
  virtual base::Result<HistoryForApply> LoadHistory(const base::Context& ctx,
                                                    std::string_view id) = 0;
  // Offers notice for ids to the plugin observers without waiting; may be called under mu.
  virtual void NotifyObservers(std::string_view notice, const std::vector<std::string>& ids) = 0;
};

}  // namespace zuvi::engine
