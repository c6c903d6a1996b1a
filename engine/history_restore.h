// Restored-history sync: after the host restored a history item to the clipboard and reported the
// apply as "applied", one follow-up call sends that stored item unchanged to the other devices
// (when the settings ask for it): no processing, no new history item, no clipboard change.
//
// Thread safety: any thread. The call holds the commit gate shared for its whole length (a
// stopping run waits for it) and the engine lock only to test and use up the restore's re-send.
#pragma once

#include <optional>
#include <string>

#include "base/json.h"
#include "engine/core/error.h"

namespace zuvi::engine {

struct RestoreSyncResult {
  bool local_applied = true;     // the local restore was applied (true on every result)
  std::string sync_disposition;  // "not_requested" when no sync was attempted
  std::string operation_id;      // the send operation, when dispatch started one
  std::optional<Error> sync_error;
  bool operator==(const RestoreSyncResult&) const = default;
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
