// Clipboard observation: the host reports every clipboard state it sees, numbered by epoch and
// sequence; the engine decides whether it is new content to capture (a submission of origin
// "clipboard"), the same content as before, an empty clipboard, or the host's own write of an apply
// ticket (an echo, never captured again).
//
// One observation state per engine (held by Clipboard, clipboard.h): the epoch, the highest
// admitted sequence, the content key taken as the clipboard's current state (the baseline) and
// the last admitted record. The apply side (apply.h) reads and moves the same state.
//
// Thread safety: Clipboard::ObserveClipboard may be called from any thread; it takes the
// observation lock, then the engine lock mu. The state and every record field are guarded by mu
// (admission also holds the observation lock); a finished record no longer changes and is read
// without a lock once its done signal is raised.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/sync.h"
#include "engine/core/digest.h"

namespace zuvi::engine {

namespace observe_modes {
inline constexpr std::string_view kBaseline = "baseline";
inline constexpr std::string_view kChange = "change";
}  // namespace observe_modes

namespace observe_dispositions {
inline constexpr std::string_view kBaseline = "baseline";
inline constexpr std::string_view kEcho = "echo";
inline constexpr std::string_view kUnchanged = "unchanged";
inline constexpr std::string_view kEmpty = "empty";
inline constexpr std::string_view kPreparing = "preparing";
inline constexpr std::string_view kSubmitted = "submitted";
inline constexpr std::string_view kLocalOnly = "local_only";
inline constexpr std::string_view kNoTargets = "no_targets";
inline constexpr std::string_view kDisabled = "disabled";
inline constexpr std::string_view kTooLarge = "too_large";
}  // namespace observe_dispositions

struct Observation {
  std::string epoch;      // 1 to 64 bytes
  uint64_t sequence = 0;  // at least 1, rising within the epoch
  std::string mode;       // observe_modes
  std::string lease_id;   // empty: nothing the host could import
  std::string copy_id;    // the system's identity of the write; at most 128 bytes
  bool local_only = false;
  bool cancel_on_context = false;  // else the capture runs under a background context
  std::string applied_token;       // the host's write of an apply ticket
  bool operator==(const Observation&) const = default;
};

struct ObservationResult {
  std::string disposition;   // observe_dispositions
  std::string operation_id;  // only with "submitted"
  std::string history_id;
  bool operator==(const ObservationResult&) const = default;
};

// One admitted observation.
struct ObsRecord {
  std::function<void()> directory_cancel;  // cancels the capture; automatic folder sends only
  uint64_t seq = 0;
  Digest params{};
  ObservationResult result;
  std::optional<base::Error> err;
  std::shared_ptr<base::Event> done = std::make_shared<base::Event>();
  std::string key;  // content key; "" without content
  std::string copy_id;
  bool local_only = false;
  bool finished = false;
};

// The observation state, guarded by mu.
struct ObservationState {
  std::string epoch;  // empty before the first observation and after a reset
  uint64_t seq = 0;
  std::string baseline;  // content key of the clipboard's current state
  std::string baseline_copy_id;
  std::shared_ptr<ObsRecord> last;

  // Back to the initial values (entering "suspended"). REQUIRES: mu held.
  void Reset() { *this = ObservationState{}; }
};

// The finishing tasks of captures, joined when the engine's core goes away (every one of them
// has finished by then: a stop waits for the operations in flight, which count them).
class ObservationTasks {
 public:
  ObservationTasks() = default;
  ObservationTasks(const ObservationTasks&) = delete;
  ObservationTasks& operator=(const ObservationTasks&) = delete;
  ~ObservationTasks();
  // Runs fn on a thread of its own, first joining tasks that already ended.
  void Spawn(std::function<void()> fn);

 private:
  struct Task {
    std::shared_ptr<std::atomic<bool>> ended;
    std::jthread thread;
  };
  std::mutex mu_;
  std::list<Task> tasks_;  // guarded by mu_
};

// The observation digest: tells a replay of one observation from a different one.
Digest ObservationDigest(const Observation& obs);

}  // namespace zuvi::engine

template <>
struct zuvi::base::json::Fields<zuvi::engine::Observation> {
  using O = zuvi::engine::Observation;
  static constexpr auto kList =
      FieldList{Field("Epoch", &O::epoch),
                Field("Sequence", &O::sequence),
                Field("Mode", &O::mode),
                Field("LeaseID", &O::lease_id),
                Field("CopyID", &O::copy_id, kOmitEmpty),
                Field("LocalOnly", &O::local_only, kOmitEmpty),
                Field("CancelOnContext", &O::cancel_on_context, kOmitEmpty),
                Field("AppliedToken", &O::applied_token)};
};
template <>
struct zuvi::base::json::Fields<zuvi::engine::ObservationResult> {
  using R = zuvi::engine::ObservationResult;
  static constexpr auto kList =
      FieldList{Field("Disposition", &R::disposition), Field("OperationID", &R::operation_id),
                Field("HistoryID", &R::history_id, kOmitEmpty)};
};
