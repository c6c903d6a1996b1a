// The value records of the audit trail: traces, steps, attempts, targets, gap windows, the health
// report, list queries and the performance samples and sessions, with their JSON forms.
//
// Thread safety: plain values; distinct objects may be used from distinct threads freely.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/json.h"

namespace zuvi::audit {

// Typed texts chosen by the writers and stored unchanged.
using TraceKind = std::string;
using Impact = std::string;
using Stage = std::string;
using StageState = std::string;
using StepType = std::string;
using StepStatus = std::string;
using ReceiptStage = std::string;
using RouteOutcome = std::string;

struct StageSummary {
  StageState Capture;
  StageState Processing;
  StageState Commit;
  StageState Sync;
  StageState Use;
  StageState End;
};

struct TraceSummary {
  int64_t Generation = 0;  // not serialised
  std::string TraceID;
  std::string Kind;
  std::string Origin;
  std::string EntryType;
  std::string HistoryID;
  std::string ParentTraceID;
  std::string RequestID;  // never stored
  std::string SourceAppID;
  std::string SourceAppName;  // never stored
  std::string SourceAppPlatform;
  std::string OSMarker;
  std::string ContentType;
  // -1 means "no size given": an upsert carrying it keeps the stored size, so a writer that does
  // not know the size cannot wipe one recorded earlier. 0 is a real (empty) size.
  int64_t SizeBytes = -1;
  int64_t ItemCount = 0;
  std::string Impact;
  std::string PrimaryReason;
  bool Incomplete = false;
  std::string IncompleteReason;
  int64_t CreatedMs = 0;
  int64_t UpdatedMs = 0;
  audit::StageSummary Stages;
  std::vector<std::string> TargetIDs;
  int64_t AttemptCount = 0;
  int64_t StepCount = 0;
};

struct ReceivePath {
  std::optional<int64_t> Chunks;
  int64_t Bytes = 0;
  std::optional<int64_t> DurationMs;
  std::string TransportPath;
};

struct ReceiveTransfer {
  std::string Route;
  std::string DeliveryMode;
  std::optional<ReceivePath> P2P;
  std::optional<ReceivePath> Relay;
};

struct StepMeta {
  std::string ProcessorStage;
  std::optional<bool> Persist;
  std::optional<bool> Sync;
  std::optional<int64_t> ExpireSeconds;
  std::vector<std::string> AddedTags;  // never encoded
  std::string OnErrorPolicy;
  std::optional<bool> Deduplicated;
  std::string TargetID;
  std::string TargetKind;
  std::string BackendID;
  std::string BindingID;
  std::string Route;
  std::string TransportPath;
  std::string RouteOutcome;
  std::string ReceiptStage;
  std::string Disposition;
  std::string Trigger;
  std::optional<bool> Replayed;
  std::string ActionKey;
  std::string ExternalEffect;
  std::string ChildTraceID;
  std::string ParentTraceID;
  std::string OSMarker;
  std::string SourceAppID;
  std::string SourceAppName;  // never encoded
  std::string ContentType;
  std::optional<int64_t> SizeBytes;
  std::optional<int64_t> ItemCount;
  std::optional<int64_t> TargetCount;
  std::optional<int64_t> ConfirmedCount;
  std::optional<int64_t> RelayStoredCount;
  std::optional<int64_t> FailedCount;
  std::optional<int64_t> RemovedCount;
  std::optional<audit::ReceiveTransfer> ReceiveTransfer;

  // The sanitised metadata as JSON, and true when it had to be replaced by "{}" (too long for
  // max_bytes, 2048 when max_bytes <= 0, or not encodable).
  std::pair<std::string, bool> Encode(int64_t max_bytes) const;
};

struct StepRecord {
  int64_t Seq = 0;
  std::string Stage;
  std::string Type;
  std::string Status;
  int64_t AtMs = 0;
  // -1 means "no duration given".
  int64_t DurationMs = -1;
  std::string ActorID;
  std::string AttemptID;
  std::string OperationID;
  std::string ReasonCode;
  std::optional<StepMeta> Meta;
};

struct TargetRecord {
  std::string TargetID;
  std::string TargetKind;
  std::string BackendID;
  std::string Status;
  std::string ReceiptStage;
  std::string P2POutcome;
  std::string RelayOutcome;
  std::string ReasonCode;
  int64_t UpdatedMs = 0;
};

struct AttemptRecord {
  std::string AttemptID;
  std::string RequestID;  // never stored
  std::string OperationID;
  std::string Trigger;
  std::string Disposition;
  std::string ReasonCode;
  int64_t StartedMs = 0;
  int64_t FinishedMs = 0;
  bool InFlight = false;
  std::vector<TargetRecord> Targets;
};

struct TraceDetail {
  TraceSummary Trace;
  std::vector<StepRecord> Steps;
  std::vector<AttemptRecord> Attempts;
  std::vector<std::string> ChildTraceIDs;
  bool ParentTraceAvailable = false;
};

struct GapWindow {
  int64_t StartedMs = 0;
  int64_t EndedMs = 0;
  std::string Reason;
  int64_t DroppedCount = 0;
};

struct Availability {
  std::string Status;
  bool Degraded = false;
  int64_t DroppedCount = 0;
  int64_t QueueDepth = 0;
  int64_t QueueCapacity = 0;
  int64_t RetentionDays = 0;
  int64_t DiskBytes = 0;
  int64_t DiskLimitBytes = 0;
  std::string LastErrorReason;
  std::vector<GapWindow> Gaps;
};

struct ListQuery {
  int64_t SinceMs = 0;
  int64_t UntilMs = 0;
  std::string Kind;
  std::string TraceID;
  std::string HistoryID;
  std::string Origin;
  std::string ContentType;
  std::string TargetID;
  std::string Impact;
  std::string ReasonCode;
  std::string Search;
  std::string Cursor;
  int64_t Limit = 0;
  int64_t ExportBeforeMs = 0;
};

struct ListResult {
  std::vector<TraceSummary> Traces;
  std::string NextCursor;
  audit::Availability Availability;
  // How many traces of the whole trail match the query's filters (the cursor and the page size
  // aside); absent from an answer that could not count them.
  std::optional<int64_t> Total;
};

// A partial update: an empty text or false leaves the stored value unchanged.
struct TraceUpdate {
  std::string HistoryID;
  std::string ParentTraceID;
  std::string Impact;
  std::string PrimaryReason;
  bool Incomplete = false;
  std::string IncompleteReason;
  StageState StageCapture;
  StageState StageProcessing;
  StageState StageCommit;
  StageState StageSync;
  StageState StageUse;
  StageState StageEnd;
  int64_t UpdatedMs = 0;
};

struct PerfEntry {
  std::string ID;
  std::string Name;  // not serialised; cleared before storing
  std::string Runtime;
  int64_t PID = 0;
  bool Running = false;
  bool Sampled = false;
  bool CPUValid = false;
  double CPUPercent = 0;
  bool MemorySupported = false;
  uint64_t MemoryBytes = 0;
  std::string MemoryBasis;
  uint64_t Calls = 0;
};

struct PerfSample {
  int64_t Generation = 0;  // not serialised; 0 means the current one
  std::string RunID;
  uint64_t Seq = 0;
  int64_t AtMs = 0;
  int64_t ElapsedNs = 0;
  int64_t GoElapsedNs = 0;
  std::string Kind;
  bool GUIAbsent = false;
  std::string BackgroundSessionID;
  std::vector<PerfEntry> Entries;
};

struct PerfSession {
  int64_t Generation = 0;  // not serialised; 0 means the current one
  std::string SessionID;
  std::string RunID;
  std::string Status;
  int64_t StartedAtMs = 0;
  int64_t EndedAtMs = 0;
  int64_t DurationMs = 0;
  int64_t StartedElapsedNs = 0;
  int64_t EndedElapsedNs = 0;
  int64_t RecordedAtMs = 0;  // not serialised
};

}  // namespace zuvi::audit

namespace zuvi::base::json {

#define ZUVI_AUDIT_F(T, key, member) Field(key, &T::member)
#define ZUVI_AUDIT_O(T, key, member) Field(key, &T::member, kOmitEmpty)

template <>
struct Fields<audit::StageSummary> {
  using T = audit::StageSummary;
  static constexpr auto kList =
      FieldList{ZUVI_AUDIT_F(T, "capture", Capture), ZUVI_AUDIT_F(T, "processing", Processing),
                ZUVI_AUDIT_F(T, "commit", Commit),   ZUVI_AUDIT_F(T, "sync", Sync),
                ZUVI_AUDIT_F(T, "use", Use),         ZUVI_AUDIT_F(T, "end", End)};
};

template <>
struct Fields<audit::TraceSummary> {
  using T = audit::TraceSummary;
  static constexpr auto kList = FieldList{ZUVI_AUDIT_F(T, "trace_id", TraceID),
                                          ZUVI_AUDIT_F(T, "kind", Kind),
                                          ZUVI_AUDIT_F(T, "origin", Origin),
                                          ZUVI_AUDIT_O(T, "entry_type", EntryType),
                                          ZUVI_AUDIT_O(T, "history_id", HistoryID),
                                          ZUVI_AUDIT_O(T, "parent_trace_id", ParentTraceID),
                                          ZUVI_AUDIT_O(T, "request_id", RequestID),
                                          ZUVI_AUDIT_O(T, "source_app_id", SourceAppID),
                                          ZUVI_AUDIT_O(T, "source_app_name", SourceAppName),
                                          ZUVI_AUDIT_O(T, "source_app_platform", SourceAppPlatform),
                                          ZUVI_AUDIT_O(T, "os_marker", OSMarker),
                                          ZUVI_AUDIT_O(T, "content_type", ContentType),
                                          ZUVI_AUDIT_F(T, "size_bytes", SizeBytes),
                                          ZUVI_AUDIT_O(T, "item_count", ItemCount),
                                          ZUVI_AUDIT_F(T, "impact", Impact),
                                          ZUVI_AUDIT_O(T, "primary_reason", PrimaryReason),
                                          ZUVI_AUDIT_O(T, "incomplete", Incomplete),
                                          ZUVI_AUDIT_O(T, "incomplete_reason", IncompleteReason),
                                          ZUVI_AUDIT_F(T, "created_ms", CreatedMs),
                                          ZUVI_AUDIT_F(T, "updated_ms", UpdatedMs),
                                          ZUVI_AUDIT_F(T, "stages", Stages),
                                          ZUVI_AUDIT_O(T, "target_ids", TargetIDs),
                                          ZUVI_AUDIT_O(T, "attempt_count", AttemptCount),
                                          ZUVI_AUDIT_O(T, "step_count", StepCount)};
};

template <>
struct Fields<audit::ReceivePath> {
  using T = audit::ReceivePath;
  static constexpr auto kList = FieldList{
      ZUVI_AUDIT_O(T, "chunks", Chunks), ZUVI_AUDIT_F(T, "bytes", Bytes),
      ZUVI_AUDIT_O(T, "duration_ms", DurationMs), ZUVI_AUDIT_O(T, "transport_path", TransportPath)};
};

template <>
struct Fields<audit::ReceiveTransfer> {
  using T = audit::ReceiveTransfer;
  static constexpr auto kList =
      FieldList{ZUVI_AUDIT_F(T, "route", Route), ZUVI_AUDIT_O(T, "delivery_mode", DeliveryMode),
                ZUVI_AUDIT_O(T, "p2p", P2P), ZUVI_AUDIT_O(T, "relay", Relay)};
};

template <>
struct Fields<audit::StepMeta> {
  using T = audit::StepMeta;
  static constexpr auto kList = FieldList{ZUVI_AUDIT_O(T, "processor_stage", ProcessorStage),
                                          ZUVI_AUDIT_O(T, "persist", Persist),
                                          ZUVI_AUDIT_O(T, "sync", Sync),
                                          ZUVI_AUDIT_O(T, "expire_seconds", ExpireSeconds),
                                          ZUVI_AUDIT_O(T, "added_tags", AddedTags),
                                          ZUVI_AUDIT_O(T, "on_error_policy", OnErrorPolicy),
                                          ZUVI_AUDIT_O(T, "deduplicated", Deduplicated),
                                          ZUVI_AUDIT_O(T, "target_id", TargetID),
                                          ZUVI_AUDIT_O(T, "target_kind", TargetKind),
                                          ZUVI_AUDIT_O(T, "backend_id", BackendID),
                                          ZUVI_AUDIT_O(T, "binding_id", BindingID),
                                          ZUVI_AUDIT_O(T, "route", Route),
                                          ZUVI_AUDIT_O(T, "transport_path", TransportPath),
                                          ZUVI_AUDIT_O(T, "route_outcome", RouteOutcome),
                                          ZUVI_AUDIT_O(T, "receipt_stage", ReceiptStage),
                                          ZUVI_AUDIT_O(T, "disposition", Disposition),
                                          ZUVI_AUDIT_O(T, "trigger", Trigger),
                                          ZUVI_AUDIT_O(T, "replayed", Replayed),
                                          ZUVI_AUDIT_O(T, "action_key", ActionKey),
                                          ZUVI_AUDIT_O(T, "external_effect", ExternalEffect),
                                          ZUVI_AUDIT_O(T, "child_trace_id", ChildTraceID),
                                          ZUVI_AUDIT_O(T, "parent_trace_id", ParentTraceID),
                                          ZUVI_AUDIT_O(T, "os_marker", OSMarker),
                                          ZUVI_AUDIT_O(T, "source_app_id", SourceAppID),
                                          ZUVI_AUDIT_O(T, "source_app_name", SourceAppName),
                                          ZUVI_AUDIT_O(T, "content_type", ContentType),
                                          ZUVI_AUDIT_O(T, "size_bytes", SizeBytes),
                                          ZUVI_AUDIT_O(T, "item_count", ItemCount),
                                          ZUVI_AUDIT_O(T, "target_count", TargetCount),
                                          ZUVI_AUDIT_O(T, "confirmed_count", ConfirmedCount),
                                          ZUVI_AUDIT_O(T, "relay_stored_count", RelayStoredCount),
                                          ZUVI_AUDIT_O(T, "failed_count", FailedCount),
                                          ZUVI_AUDIT_O(T, "removed_count", RemovedCount),
                                          ZUVI_AUDIT_O(T, "receive_transfer", ReceiveTransfer)};
};

template <>
struct Fields<audit::StepRecord> {
  using T = audit::StepRecord;
  static constexpr auto kList = FieldList{ZUVI_AUDIT_F(T, "seq", Seq),
                                          ZUVI_AUDIT_F(T, "stage", Stage),
                                          ZUVI_AUDIT_F(T, "type", Type),
                                          ZUVI_AUDIT_F(T, "status", Status),
                                          ZUVI_AUDIT_F(T, "at_ms", AtMs),
                                          ZUVI_AUDIT_F(T, "duration_ms", DurationMs),
                                          ZUVI_AUDIT_O(T, "actor_id", ActorID),
                                          ZUVI_AUDIT_O(T, "attempt_id", AttemptID),
                                          ZUVI_AUDIT_O(T, "operation_id", OperationID),
                                          ZUVI_AUDIT_O(T, "reason_code", ReasonCode),
                                          ZUVI_AUDIT_O(T, "meta", Meta)};
};

template <>
struct Fields<audit::TargetRecord> {
  using T = audit::TargetRecord;
  static constexpr auto kList = FieldList{
      ZUVI_AUDIT_F(T, "target_id", TargetID),         ZUVI_AUDIT_F(T, "target_kind", TargetKind),
      ZUVI_AUDIT_F(T, "backend_id", BackendID),       ZUVI_AUDIT_F(T, "status", Status),
      ZUVI_AUDIT_O(T, "receipt_stage", ReceiptStage), ZUVI_AUDIT_O(T, "p2p_outcome", P2POutcome),
      ZUVI_AUDIT_O(T, "relay_outcome", RelayOutcome), ZUVI_AUDIT_O(T, "reason_code", ReasonCode),
      ZUVI_AUDIT_F(T, "updated_ms", UpdatedMs)};
};

template <>
struct Fields<audit::AttemptRecord> {
  using T = audit::AttemptRecord;
  static constexpr auto kList = FieldList{
      ZUVI_AUDIT_F(T, "attempt_id", AttemptID),     ZUVI_AUDIT_O(T, "request_id", RequestID),
      ZUVI_AUDIT_O(T, "operation_id", OperationID), ZUVI_AUDIT_F(T, "trigger", Trigger),
      ZUVI_AUDIT_F(T, "disposition", Disposition),  ZUVI_AUDIT_O(T, "reason_code", ReasonCode),
      ZUVI_AUDIT_F(T, "started_ms", StartedMs),     ZUVI_AUDIT_O(T, "finished_ms", FinishedMs),
      ZUVI_AUDIT_O(T, "in_flight", InFlight),       ZUVI_AUDIT_O(T, "targets", Targets)};
};

template <>
struct Fields<audit::TraceDetail> {
  using T = audit::TraceDetail;
  static constexpr auto kList = FieldList{
      ZUVI_AUDIT_F(T, "parent_trace_available", ParentTraceAvailable),
      ZUVI_AUDIT_F(T, "trace", Trace), ZUVI_AUDIT_F(T, "steps", Steps),
      ZUVI_AUDIT_O(T, "attempts", Attempts), ZUVI_AUDIT_O(T, "child_trace_ids", ChildTraceIDs)};
};

template <>
struct Fields<audit::GapWindow> {
  using T = audit::GapWindow;
  static constexpr auto kList =
      FieldList{ZUVI_AUDIT_F(T, "started_ms", StartedMs), ZUVI_AUDIT_F(T, "ended_ms", EndedMs),
                ZUVI_AUDIT_F(T, "reason", Reason), ZUVI_AUDIT_O(T, "dropped_count", DroppedCount)};
};

template <>
struct Fields<audit::Availability> {
  using T = audit::Availability;
  static constexpr auto kList = FieldList{ZUVI_AUDIT_F(T, "status", Status),
                                          ZUVI_AUDIT_O(T, "degraded", Degraded),
                                          ZUVI_AUDIT_O(T, "dropped_count", DroppedCount),
                                          ZUVI_AUDIT_O(T, "queue_depth", QueueDepth),
                                          ZUVI_AUDIT_O(T, "queue_capacity", QueueCapacity),
                                          ZUVI_AUDIT_O(T, "retention_days", RetentionDays),
                                          ZUVI_AUDIT_O(T, "disk_bytes", DiskBytes),
                                          ZUVI_AUDIT_O(T, "disk_limit_bytes", DiskLimitBytes),
                                          ZUVI_AUDIT_O(T, "last_error_reason", LastErrorReason),
                                          ZUVI_AUDIT_O(T, "gaps", Gaps)};
};

template <>
struct Fields<audit::ListResult> {
  using T = audit::ListResult;
  static constexpr auto kList =
      FieldList{ZUVI_AUDIT_F(T, "traces", Traces), ZUVI_AUDIT_O(T, "next_cursor", NextCursor),
                ZUVI_AUDIT_F(T, "availability", Availability), ZUVI_AUDIT_O(T, "total", Total)};
};

template <>
struct Fields<audit::PerfEntry> {
  using T = audit::PerfEntry;
  static constexpr auto kList = FieldList{ZUVI_AUDIT_F(T, "id", ID),
                                          ZUVI_AUDIT_F(T, "runtime", Runtime),
                                          ZUVI_AUDIT_O(T, "pid", PID),
                                          ZUVI_AUDIT_F(T, "running", Running),
                                          ZUVI_AUDIT_F(T, "sampled", Sampled),
                                          ZUVI_AUDIT_F(T, "cpu_valid", CPUValid),
                                          ZUVI_AUDIT_F(T, "cpu_percent", CPUPercent),
                                          ZUVI_AUDIT_F(T, "memory_supported", MemorySupported),
                                          ZUVI_AUDIT_F(T, "memory_bytes", MemoryBytes),
                                          ZUVI_AUDIT_O(T, "memory_basis", MemoryBasis),
                                          ZUVI_AUDIT_O(T, "calls", Calls)};
};

template <>
struct Fields<audit::PerfSample> {
  using T = audit::PerfSample;
  static constexpr auto kList =
      FieldList{ZUVI_AUDIT_F(T, "run_id", RunID),
                ZUVI_AUDIT_F(T, "seq", Seq),
                ZUVI_AUDIT_F(T, "at_ms", AtMs),
                ZUVI_AUDIT_F(T, "elapsed_ns", ElapsedNs),
                ZUVI_AUDIT_F(T, "go_elapsed_ns", GoElapsedNs),
                ZUVI_AUDIT_F(T, "kind", Kind),
                ZUVI_AUDIT_F(T, "gui_absent", GUIAbsent),
                ZUVI_AUDIT_O(T, "background_session_id", BackgroundSessionID),
                ZUVI_AUDIT_F(T, "entries", Entries)};
};

template <>
struct Fields<audit::PerfSession> {
  using T = audit::PerfSession;
  static constexpr auto kList = FieldList{ZUVI_AUDIT_F(T, "session_id", SessionID),
                                          ZUVI_AUDIT_F(T, "run_id", RunID),
                                          ZUVI_AUDIT_F(T, "status", Status),
                                          ZUVI_AUDIT_F(T, "started_at_ms", StartedAtMs),
                                          ZUVI_AUDIT_F(T, "ended_at_ms", EndedAtMs),
                                          ZUVI_AUDIT_F(T, "duration_ms", DurationMs),
                                          ZUVI_AUDIT_F(T, "started_elapsed_ns", StartedElapsedNs),
                                          ZUVI_AUDIT_F(T, "ended_elapsed_ns", EndedElapsedNs)};
};

#undef ZUVI_AUDIT_F
#undef ZUVI_AUDIT_O

}  // namespace zuvi::base::json
