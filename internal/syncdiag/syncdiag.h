// Sync diagnostics records: what the synchronisation side reports about peer connections,
// sessions, link paths, recoveries and transfers, and the checks a record passes before it
// becomes a metric (Valid) or a local debug line (ValidConnectionLog, ValidTransferLog).
//
// Records carry only closed vocabularies, durations and byte counts: never an address, a device
// name or content.
//
// Thread safety: Record is a plain value; the functions are pure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zuvi::syncdiag {

struct Record {
  uint64_t epoch = 0;  // the sync epoch the record belongs to (1 or more)
  std::string kind;    // "path", "pending", "session", "upgrade", "exposure", "recovery",
                       // "transfer", "connection", "transition", "transfer_size"
  std::string phase;
  std::string direction;  // "incoming", "outgoing" or (some connection phases) "none"
  std::string result;
  std::string reason;
  bool expected = false;  // a session ended for an expected reason
  int64_t duration_nanos = 0;
  int64_t write_slot_wait_nanos = 0;
  int64_t body_duration_nanos = 0;
  int64_t ack_wait_nanos = 0;
  std::string receipt_stage;
  std::string path;
  std::string from;
  std::string to;
  std::string content_kind;
  int64_t declared = 0;  // declared size in bytes
  int64_t bytes = 0;     // bytes moved

  // The check before the record becomes a local "sync.connection" line.
  bool ValidConnectionLog() const;
  // The check before the record becomes a local "sync.transfer" line.
  bool ValidTransferLog() const;
};

// The check before a record becomes a metric.
bool Valid(const Record& r);

// One of the 15 reason words.
bool Reason(std::string_view v);
// "local_stop", "suspension", "revocation" or "state_replacement".
bool ExpectedReason(std::string_view v);
// "direct", "derp", "peer_relay" or "unknown".
bool LinkPath(std::string_view v);
bool ContentKind(std::string_view v);

// The size class of a declared transfer size: "empty", "le_64k", "le_1m", "le_16m", "gt_16m".
std::string_view SizeClass(int64_t declared);

}  // namespace zuvi::syncdiag
