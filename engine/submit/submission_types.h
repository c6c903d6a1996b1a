// The records of a submission: what asks for one (SubmitRequest, internal), and what callers and
// the local API read back (SubmissionResult and its dispositions).
//
// Thread safety: plain values.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/json.h"
#include "engine/core/error.h"
#include "engine/core/digest.h"
#include "engine/core/sync_results.h"

namespace zuvi::engine {

// Where a submission's content comes from.
namespace origins {
inline constexpr std::string_view kClipboard = "clipboard";  // clipboard observation
inline constexpr std::string_view kAutomatic = "automatic";  // automatic text capture
inline constexpr std::string_view kExplicit = "explicit";    // commits, history sends, restores
}  // namespace origins

// The phases a SubmissionResult reports.
namespace submission_phases {
inline constexpr std::string_view kProcessing = "processing";
inline constexpr std::string_view kFailed = "failed";
inline constexpr std::string_view kCommitted = "committed";
}  // namespace submission_phases

// The conflict message of a RequestID that the submission registry or the operations table holds
// for a different request.
inline constexpr std::string_view kRequestIDConflict =
    "this RequestID was used for a different request";

// One requested run of an action on a stored item. The pipeline layer that owns the actions makes
// it; the engine only carries it and hands it back to ContentPipeline::ProduceAction.
struct ActionRun {
  std::string plugin_id;
  std::string action_id;
  bool host_owned = false;  // the host, not a plugin, implements the action
  std::string source;       // the history item the action runs on
  std::string Key() const { return plugin_id + "/" + action_id; }
};

// A caller's request to run a registered action on a stored item and commit what it produces.
struct RunActionRequest {
  std::string history_id;          // the item the action runs on
  std::string key;                 // the plugin instance's ID "/" the action's ID
  std::string request_id;          // the submission's idempotency key; required
  bool cancel_on_context = false;  // the caller's end cancels the run
};

// The file an "export_file" effect asks the host to export.
struct ActionExportFile {
  std::string history_id;
  int64_t part_index = 0;  // in the item's full part list, from 0
  std::string suggested_name;
  std::string mime;
  bool operator==(const ActionExportFile&) const = default;
};

// What an action asks the host to do instead of producing content.
struct ActionEffect {
  std::string kind;  // "open_url", "notify" or "export_file"
  std::string url;
  std::string notice;
  std::optional<ActionExportFile> export_file;
  bool operator==(const ActionEffect&) const = default;
};

// The internal request handed to the registry. Exactly one content source applies: action set
// means action output; otherwise a non-empty history means a history send; otherwise the content
// held by lease_id.
struct SubmitRequest {
  bool restored = false;      // restored-history sync re-sends an item
  bool local_only = false;    // commit without sync
  bool suppress_cue = false;  // no action cue for the committed item
  Digest automatic_hash{};    // the idempotency hash of origin "automatic"
  std::string history;        // history send: the stored item to send
  std::string request_id;     // the caller's idempotency key; required
  std::string lease_id;       // leased-content submissions
  std::string origin;         // origins::k*, or empty
  std::optional<std::vector<std::string>> backend_ids;  // sorted; nullopt: not chosen
  std::optional<std::vector<std::string>> device_ids;   // sorted; nullopt: not chosen
  std::shared_ptr<const ActionRun> action;              // action submissions only
  // The context whose trace the submission's work inherits (never its end).
  std::optional<base::Context> trace_ctx;
};

struct SubmissionResult {
  std::string stage;
  std::string request_id;
  std::string phase;  // submission_phases
  std::string item_id;
  std::string history_id;
  std::string sync_disposition;
  std::string operation_id;
  std::vector<BackendSubmissionResult> backend_results;
  std::optional<Error> sync_error;
  std::optional<Error> error;
  bool operator==(const SubmissionResult&) const = default;
};

// What an action submission gives its caller: the submission's result and, for an action that
// produced no content, a copy of its effect.
struct ActionResult {
  SubmissionResult submission;
  std::optional<ActionEffect> effect;
};

// The overall disposition of several backends' answers: "queued" if any queued, else "failed",
// "disabled", "no_targets", "policy_filtered" by the first present; empty when none of these.
std::string CombineDispositions(const std::vector<BackendSubmissionResult>& results);

}  // namespace zuvi::engine

template <>
struct zuvi::base::json::Fields<zuvi::engine::BackendSubmissionResult> {
  using B = zuvi::engine::BackendSubmissionResult;
  static constexpr auto kList =
      FieldList{Field("backend_id", &B::backend_id), Field("disposition", &B::disposition),
                Field("error", &B::error, kOmitEmpty)};
};
template <>
struct zuvi::base::json::Fields<zuvi::engine::SubmissionResult> {
  using S = zuvi::engine::SubmissionResult;
  static constexpr auto kList =
      FieldList{Field("stage", &S::stage, kOmitEmpty),
                Field("request_id", &S::request_id),
                Field("phase", &S::phase),
                Field("item_id", &S::item_id),
                Field("history_id", &S::history_id, kOmitEmpty),
                Field("sync_disposition", &S::sync_disposition, kOmitEmpty),
                Field("operation_id", &S::operation_id, kOmitEmpty),
                Field("backend_results", &S::backend_results, kOmitEmpty),
                Field("sync_error", &S::sync_error, kOmitEmpty),
                Field("error", &S::error, kOmitEmpty)};
};
template <>
struct zuvi::base::json::Fields<zuvi::engine::ActionExportFile> {
  using X = zuvi::engine::ActionExportFile;
  static constexpr auto kList =
      FieldList{Field("history_id", &X::history_id), Field("part_index", &X::part_index),
                Field("suggested_name", &X::suggested_name), Field("mime", &X::mime)};
};
template <>
struct zuvi::base::json::Fields<zuvi::engine::ActionEffect> {
  using A = zuvi::engine::ActionEffect;
  static constexpr auto kList = FieldList{
      Field("kind", &A::kind), Field("url", &A::url, kOmitEmpty),
      Field("notice", &A::notice, kOmitEmpty), Field("export", &A::export_file, kOmitEmpty)};
};
