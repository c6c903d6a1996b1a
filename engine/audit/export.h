// The audit export: its encodings (one JSON line per trace detail, or CSV rows with the trace's key
// fields and its detail as JSON) and the batch loop that writes them.
//
// Thread safety: the encodings are pure functions; ExportTraces reads the store through its
// read-only connections and may run beside its writer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/io.h"
#include "engine/audit_neighbour.h"
#include "internal/audit/audit.h"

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

// Writes the traces of the store's current generation that match q and were created at or before
// q.ExportBeforeMs (q.Cursor empty, q.Limit 0), in batches, as JSON lines or CSV. A batch that
// would take the output past max_bytes fails the export with "limit_exceeded" and is not written;
// a clear seen before or after a batch is a conflict; ctx's end is its error. Batches already
// written stay in w.
base::Status ExportTraces(const base::Context& ctx, audit::Recorder& rec, bool csv, base::Writer& w,
                          audit::ListQuery q, int64_t max_bytes);

// A management failure of the store as the engine reports it: a clear seen by an export is a
// conflict, a context's end its error, anything else "audit operation failed".
base::Error ManagementError(const base::Error& err);

}  // namespace zuvi::engine::audittrail
