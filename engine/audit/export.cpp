#include "engine/audit/export.h"

#include <utility>

#include "base/json.h"
#include "engine/core/error.h"

namespace zuvi::engine::audittrail {

std::string CSVField(std::string_view field) {
  const bool quote = field.find_first_of(",\"\r\n") != std::string_view::npos ||
                     (!field.empty() && field.front() == ' ');
  if (!quote) return std::string(field);
  std::string out = "\"";
  for (char ch : field) {
    if (ch == '"') out += '"';
    out += ch;
  }
  out += '"';
  return out;
}

bool EncodeAuditBatch(std::string& out, bool csv, const std::vector<AuditTraceDetail>& batch,
                      bool header) {
  if (csv && header) out += kCSVHeader;
  for (const AuditTraceDetail& d : batch) {
    auto json = base::json::Marshal(d);
    if (!json) return false;
    if (!csv) {
      out += *json;
      out += '\n';
      continue;
    }
    const audit::TraceSummary& t = d.Trace;
    out += CSVField(t.TraceID);
    out += ',';
    out += CSVField(t.Kind);
    out += ',';
    out += CSVField(t.Origin);
    out += ',';
    out += std::to_string(t.CreatedMs);
    out += ',';
    out += std::to_string(t.UpdatedMs);
    out += ',';
    out += CSVField(t.Impact);
    out += ',';
    out += CSVField(*json);
    out += '\n';
  }
  return true;
}

base::Status ExportTraces(const base::Context& ctx, audit::Recorder& rec, bool csv, base::Writer& w,
                          audit::ListQuery q, int64_t max_bytes) {
  const int64_t generation = rec.Generation();
  int64_t written = 0;
  bool header = true;
  while (true) {
    auto batch = rec.ExportBatch(ctx, generation, q);
    if (!batch) return base::Err(ManagementError(batch.error()));
    std::string buf;
    if (!EncodeAuditBatch(buf, csv, batch->first, header)) {
      return Fail(codes::kInternal, "could not encode the audit export");
    }
    header = false;
    if (written + static_cast<int64_t>(buf.size()) > max_bytes) {
      return Fail(codes::kLimitExceeded, "audit export exceeds the size limit");
    }
    if (ctx.Done()) return base::Err(CtxErr(ctx.Err().error()));
    if (rec.Generation() != generation) {
      return Fail(codes::kConflict, "audit log was cleared during export");
    }
    if (!buf.empty()) {
      if (base::Status st = w.WriteString(buf); !st) return base::Err(ManagementError(st.error()));
      written += static_cast<int64_t>(buf.size());
    }
    if (batch->second.empty()) break;
    q.Cursor = std::move(batch->second);
  }
  if (rec.Generation() != generation) {
    return Fail(codes::kConflict, "audit log was cleared during export");
  }
  return {};
}

}  // namespace zuvi::engine::audittrail
