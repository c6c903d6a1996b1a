// The audit export's encodings: one JSON line per trace detail, or CSV rows with the trace's key
// fields and its detail as JSON.
//
// Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/audit_neighbour.h"

namespace zuvi::engine::audittrail {

inline constexpr int64_t kExportTimeoutMs = 30'000;
inline constexpr int64_t kExportMaxBytes = 64LL * 1024 * 1024;

// The CSV header row, line feed included.
inline constexpr std::string_view kCSVHeader =
    "trace_id,kind,origin,created_ms,updated_ms,impact,detail_json\n";

// A field as CSV writes it: quoted when it holds a comma, a double quote, a line break or begins
// with a space, inner quotes doubled.
std::string CSVField(std::string_view field);

// Appends the batch to out (CSV: the header first when header is set); false when a detail
// cannot be encoded (out then holds the details before it).
bool EncodeAuditBatch(std::string& out, bool csv, const std::vector<AuditTraceDetail>& batch,
                      bool header);

// A management failure of the store as the engine reports it: a clear seen by an export is a
// conflict, a context's end its error, anything else "audit operation failed".
base::Error ManagementError(const base::Error& err);

}  // namespace zuvi::engine::audittrail
