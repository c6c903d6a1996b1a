#include "engine/audit/export.h"

#include "base/json.h"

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

}  // namespace zuvi::engine::audittrail
