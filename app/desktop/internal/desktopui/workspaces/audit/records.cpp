#include "app/desktop/internal/desktopui/workspaces/audit/records.h"

#include <span>

namespace zuvi::desktopui::audit {
namespace {

namespace json = base::json;

bool Has(const json::Value& object, std::string_view key) {
  const json::Value* m = object.Find(key);
  return m != nullptr && !m->is_null();
}

std::span<const json::Value> ItemsOf(const json::Value* v) {
  if (v == nullptr || v->kind() != json::Value::Kind::kArray) return {};
  return v->items();
}

// The stored records mark "not given" with -1; the service always sends these keys, so an absent
// one is its zero value.
void FillSummaryZeroes(const json::Value& v, TraceSummary& t) {
  if (!Has(v, "size_bytes")) t.SizeBytes = 0;
}

void FillStepZeroes(const json::Value& v, std::vector<Step>& steps) {
  std::span<const json::Value> items = ItemsOf(v.Find("steps"));
  for (size_t i = 0; i < steps.size() && i < items.size(); ++i) {
    if (!Has(items[i], "duration_ms")) steps[i].DurationMs = 0;
  }
}

}  // namespace

base::Result<ListResult> DecodeListResult(const json::Value& v) {
  ListResult out;
  ZUVI_RETURN_IF_ERROR(json::Decode(v, out));
  std::span<const json::Value> items = ItemsOf(v.Find("traces"));
  for (size_t i = 0; i < out.Traces.size() && i < items.size(); ++i) {
    FillSummaryZeroes(items[i], out.Traces[i]);
  }
  return out;
}

base::Result<TraceDetail> DecodeTraceDetail(const json::Value& v) {
  TraceDetail out;
  ZUVI_RETURN_IF_ERROR(json::Decode(v, out));
  if (const json::Value* trace = v.Find("trace"); trace != nullptr) {
    FillSummaryZeroes(*trace, out.Trace);
  } else {
    out.Trace.SizeBytes = 0;
  }
  FillStepZeroes(v, out.Steps);
  return out;
}

std::string TraceDetailJSON(const TraceDetail& detail) {
  base::Result<std::string> text = json::Marshal(detail);
  if (!text) return "{}";
  base::Result<json::Value> doc = json::Parse(*text);
  if (!doc) return *text;
  std::string out;
  doc->AppendIndentedJson(out);
  return out;
}

}  // namespace zuvi::desktopui::audit
