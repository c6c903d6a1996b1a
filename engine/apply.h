// Apply tickets: the engine never writes the clipboard itself. A host that is to put content on the
// clipboard asks for a ticket (BeginApply for a held received item, BeginApplyHistory for a stored
// history item), which names the content and hands it a fresh lease; it writes the clipboard and
// reports the outcome (ReportApplyResult). At most one ticket exists at a time. An "applied"
// report moves the observation baseline to what was written, so the write is never captured
// again; a clipboard change seen meanwhile spoils it. Ending a ticket early (a new baseline, a
// suspension, a stop, a change of capabilities or settings) marks it dead, hands a received item
// back as "available", and the ticket stays in place until the host reports on its token.
//
// Thread safety: the public calls may be called from any thread; they take core.obs_mu, then mu,
// and hold obs_mu until the ticket is made or the report is settled. Functions ending in Locked
// REQUIRE core.mu() held. The ticket, last_apply, last_auto_applied_seq and the held received items
// are guarded by mu. Hooks, the audit recorder and trace spans run with no lock held.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "engine/apply_audit.h"
#include "engine/apply_diagnostics.h"
#include "engine/capabilities.h"
#include "engine/received/received_items.h"
#include "engine/submission_types.h"

namespace zuvi::engine {

struct Core;
struct ContentObj;
class LifecycleController;

namespace apply_outcomes {
inline constexpr std::string_view kApplied = "applied";
inline constexpr std::string_view kFailed = "failed";
inline constexpr std::string_view kDeferred = "deferred";
}  // namespace apply_outcomes

namespace apply_kinds {
inline constexpr std::string_view kReceived = "received";
inline constexpr std::string_view kHistory = "history";
}  // namespace apply_kinds

struct ApplyRequest {
  std::string receipt_id;  // the held received item
  // The observation position the host last reported; empty and 0 when it has reported none.
  std::string expected_epoch;
  uint64_t expected_sequence = 0;
  bool automatic = false;  // the host applies the item on its own, not at the user's request
  bool operator==(const ApplyRequest&) const = default;
};

struct ApplyHistoryRequest {
  bool user_restore = false;
  std::string history_id;  // required
  // The observation position the host last reported; empty and 0 when it has reported none.
  std::string expected_epoch;
  uint64_t expected_sequence = 0;
  bool operator==(const ApplyHistoryRequest&) const = default;
};

struct ApplyTicket {
  std::string token;
  std::string content_id;
  std::string lease_id;  // a new lease the host reads the content through and releases
  bool operator==(const ApplyTicket&) const = default;
};

struct ApplyResult {
  std::string token;
  std::string outcome;            // apply_outcomes
  std::string baseline_lease_id;  // "applied": the clipboard's content as imported after writing
  std::string epoch;              // the observation position of the host's own write
  uint64_t sequence = 0;
  std::string copy_id;     // "applied" only; at most 128 bytes
  std::string error_code;  // at most 64 bytes
  bool operator==(const ApplyResult&) const = default;
};

// The ticket as the state snapshot shows it, dead or not.
struct ActiveApply {
  std::string kind;  // apply_kinds
  std::string history_id;
  std::string receipt_id;
  std::string content_id;
  bool operator==(const ActiveApply&) const = default;
};

// The live ticket (Core::ticket), guarded by mu.
struct LiveTicket {
  ApplyDiagnosticState diag;  // kind, start and end times, dead, the diagnostic claim, trace end
  int64_t started_ms = 0;
  int64_t ended_ms = 0;  // when it was ended early
  bool user_restore = false;
  std::string source_kind;  // history applies
  std::string token;
  std::string receipt;  // received applies
  std::string history;  // history applies
  std::string content;
  std::string lease;
  std::shared_ptr<HeldReceipt> rc;  // received applies: the held item, locked while live
  ApplyAuditState audit;
  bool automatic = false;
  bool dirty = false;  // the clipboard changed while the ticket lived
  bool dead() const { return diag.dead; }
};

// The last finished apply (Core::last_apply), guarded by mu.
struct ApplyDone {
  std::string token;
  Digest params{};
  std::string history;  // set when that report applied a history item
  bool resent = false;
};

// "files", "image", "text", "mixed" or "unknown" (no parts or no content).
std::string ApplyContentKind(const ContentObj* c);
// Whether at least one part of c can be written by a host with these capabilities under the
// switches.
bool Appliable(const ContentObj& c, const HostCapabilities& host, bool text, bool images,
               bool files);

// The digest of a report, telling a repeat from another report on the same token.
Digest ApplyReportDigest(const ApplyResult& r);

// Ends the live ticket early when there is one that is not dead yet; it stays in place until the
// host reports on its token. The caller reports the cancelled apply on its way out
// (EmitCancelledApplyOf). REQUIRES: core.mu() held.
void KillTicketLocked(Core& core);
// Gives the cancelled diagnostic of a dead ticket once (no-op otherwise). Call with no lock held.
void EmitCancelledApplyOf(Core& core, const base::Context& ctx);
// The ticket as the snapshot shows it. REQUIRES: core.mu() held.
std::optional<ActiveApply> ActiveApplyLocked(const Core& core);

// ---- public calls (Engine delegates here) ----
// A ticket for a held received item. Errors: the entry guard's; invalid_state "the engine is not
// running"; suspended "the host suspended networking"; unavailable (retryable) /
// permission_denied / unsupported by the host's apply ability; sync_disabled "sync is paused";
// in_use "another application is under way"; conflict "the clipboard changed since the last
// observation"; not_found "no such received content (it may have expired)"; conflict "a newer
// send from this device takes precedence" (automatic applies); unsupported "nothing in this
// content can be applied here". A refused begin leaves no ticket and no lease.
base::Result<ApplyTicket> BeginApply(Core& core, LifecycleController& life,
                                     const base::Context& ctx, const ApplyRequest& req);
// A ticket for a stored history item. Errors: the entry guard's; invalid_argument "HistoryID is
// required"; the history content and item errors; invalid_state "the engine is not running";
// suspended "the host suspended the engine"; unavailable (retryable) / permission_denied /
// unsupported by the host's apply ability; in_use "another application is under way"; conflict
// "the clipboard changed since the last observation"; unsupported "nothing in this content can
// be applied here". A refused begin leaves no ticket and no lease.
base::Result<ApplyTicket> BeginApplyHistory(Core& core, LifecycleController& life,
                                            const base::Context& ctx,
                                            const ApplyHistoryRequest& req);
// Finishes the ticket named by the report. A repeat of the report that finished it succeeds
// without effect. Errors: invalid_argument "unknown outcome" / "invalid apply result"; conflict
// "that apply token is not current"; lease errors of the baseline lease (the ticket stays);
// conflict "the clipboard changed while the content was being applied" (the ticket is finished
// as failed).
base::Status ReportApplyResult(Core& core, LifecycleController& life, const base::Context& ctx,
                               const ApplyResult& r);

}  // namespace zuvi::engine

template <>
struct zuvi::base::json::Fields<zuvi::engine::ApplyRequest> {
  using R = zuvi::engine::ApplyRequest;
  static constexpr auto kList = FieldList{
      Field("ReceiptID", &R::receipt_id), Field("ExpectedEpoch", &R::expected_epoch),
      Field("ExpectedSequence", &R::expected_sequence), Field("Automatic", &R::automatic)};
};
template <>
struct zuvi::base::json::Fields<zuvi::engine::ApplyHistoryRequest> {
  using R = zuvi::engine::ApplyHistoryRequest;
  static constexpr auto kList = FieldList{
      Field("UserRestore", &R::user_restore), Field("HistoryID", &R::history_id),
      Field("ExpectedEpoch", &R::expected_epoch), Field("ExpectedSequence", &R::expected_sequence)};
};
template <>
struct zuvi::base::json::Fields<zuvi::engine::ApplyTicket> {
  using T = zuvi::engine::ApplyTicket;
  static constexpr auto kList =
      FieldList{Field("Token", &T::token), Field("ContentID", &T::content_id),
                Field("LeaseID", &T::lease_id)};
};
template <>
struct zuvi::base::json::Fields<zuvi::engine::ApplyResult> {
  using R = zuvi::engine::ApplyResult;
  static constexpr auto kList = FieldList{Field("Token", &R::token),
                                          Field("Outcome", &R::outcome),
                                          Field("BaselineLeaseID", &R::baseline_lease_id),
                                          Field("Epoch", &R::epoch),
                                          Field("Sequence", &R::sequence),
                                          Field("CopyID", &R::copy_id, kOmitEmpty),
                                          Field("ErrorCode", &R::error_code)};
};
template <>
struct zuvi::base::json::Fields<zuvi::engine::ActiveApply> {
  using A = zuvi::engine::ActiveApply;
  static constexpr auto kList =
      FieldList{Field("kind", &A::kind), Field("history_id", &A::history_id, kOmitEmpty),
                Field("receipt_id", &A::receipt_id), Field("content_id", &A::content_id)};
};
