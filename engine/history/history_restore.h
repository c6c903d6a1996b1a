// Restored-history sync: after the host restored a history item to the clipboard and reported the
// apply as "applied", one follow-up call sends that stored item unchanged to the other devices
// (when the settings ask for it): no processing, no new history item, no clipboard change.
//
// Thread safety: any thread. HistoryRestore holds no lock of its own. The call holds the commit
// gate shared for its whole length (a stopping run waits for it), the engine lock only to test
// and use up the restore's re-send (through HistoryRestoreHost), and the sync lock to link the
// item to its send.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "engine/core/error.h"
#include "engine/core/sync_results.h"

namespace zuvi::store {
class Store;
}

namespace zuvi::engine {

class ContentStore;
class HistoryGate;
class HistorySyncState;
struct ContentObj;

struct RestoreSyncResult {
  bool local_applied = true;     // the local restore was applied (true on every result)
  std::string sync_disposition;  // "not_requested" when no sync was attempted
  std::string operation_id;      // the send operation, when dispatch started one
  std::optional<Error> sync_error;
  bool operator==(const RestoreSyncResult&) const = default;
};

// A restore whose re-send was used up.
struct RestoreToSend {
  std::string history_id;   // the restored item
  bool on_restore = false;  // the settings ask for the send
  uint64_t generation = 0;  // the audit generation when it was used up
};

// What the send of a restored item gave.
struct RestoreSent {
  std::string operation_id;  // empty when no send operation was started
  std::string disposition;
  std::vector<BackendSubmissionResult> results;
  std::optional<Error> sync_error;
};

// What a restored-history send asks of the engine; the engine implements it in
// engine/history_host.h.
class HistoryRestoreHost {
 public:
  virtual ~HistoryRestoreHost() = default;
  // The commit gate's read side, held for the whole call.
  virtual std::shared_lock<std::shared_mutex> ShareCommits() = 0;
  // Under the engine lock: uses up the re-send of the successful restore of apply_token, whatever
  // follows. conflict "no successful unsent history restore for this token" when the last apply
  // report was of another token, restored no item, or its re-send was used up.
  virtual base::Result<RestoreToSend> TakeRestore(std::string_view apply_token) = 0;
  // Sends c, the content of the restored item, unchanged as an explicit submission of the
  // request "restore-<apply_token>" with its own audit trace (sync_blocked: with sync off); a
  // send that started no operation is recorded as skipped. Errors are dispatch's.
  virtual base::Result<RestoreSent> SendRestored(const base::Context& ctx,
                                                 const RestoreToSend& restore,
                                                 const std::shared_ptr<ContentObj>& c,
                                                 std::string_view apply_token,
                                                 bool sync_blocked) = 0;
};

class HistoryRestore {
 public:
  // Every reference must outlive the object.
  HistoryRestore(store::Store& db, ContentStore& content, base::Clock& clock, HistoryGate& gate,
                 HistorySyncState& sync_state, HistoryRestoreHost& host)
      : db_(db),
        content_(content),
        clock_(clock),
        gate_(gate),
        sync_state_(sync_state),
        host_(host) {}
  HistoryRestore(const HistoryRestore&) = delete;
  HistoryRestore& operator=(const HistoryRestore&) = delete;

  // Sends the item restored by the apply of apply_token, whose content the lease lease_id holds,
  // once; the item records the send's sync state. The failures of the send itself come back in
  // the result; conflict when there is no unsent restore of the token.
  base::Result<RestoreSyncResult> SyncRestored(const base::Context& ctx,
                                               std::string_view apply_token,
                                               std::string_view lease_id);

 private:
  store::Store& db_;
  ContentStore& content_;
  base::Clock& clock_;
  HistoryGate& gate_;
  HistorySyncState& sync_state_;
  HistoryRestoreHost& host_;
};

}  // namespace zuvi::engine

template <>
struct zuvi::base::json::Fields<zuvi::engine::RestoreSyncResult> {
  using R = zuvi::engine::RestoreSyncResult;
  static constexpr auto kList = FieldList{Field("local_applied", &R::local_applied),
                                          Field("sync_disposition", &R::sync_disposition),
                                          Field("operation_id", &R::operation_id, kOmitEmpty),
                                          Field("sync_error", &R::sync_error, kOmitEmpty)};
};
