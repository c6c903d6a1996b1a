#include "internal/observability/export_logs.h"

#include "internal/observability/batch_export.h"
#include "internal/observability/line.h"
#include "internal/observability/otlp/otlp.pb.h"

namespace zuvi::observability {

namespace {

constexpr int64_t kDefaultLogIntervalMs = 5000;

std::string EncodeLogs(const std::vector<LogRecord>& batch) {
  otlp::ExportLogsServiceRequest req;
  otlp::ScopeLogs* scope = req.add_resource_logs()->add_scope_logs();
  scope->mutable_scope()->set_name("zuvi.observability");
  scope->mutable_scope()->set_version("1");
  for (const LogRecord& r : batch) {
    otlp::LogRecord* out = scope->add_log_records();
    out->set_time_unix_nano(static_cast<uint64_t>(r.time_nanos));
    out->set_observed_time_unix_nano(static_cast<uint64_t>(r.time_nanos));
    out->set_severity_number(static_cast<otlp::SeverityNumber>(SeverityNumber(r.severity)));
    out->set_severity_text(LevelName(r.severity));
    out->mutable_body()->set_string_value(r.message);
    size_t kept = 0;
    for (const auto& [k, v] : r.attrs) {
      if (kept++ == 7) break;  // at most 7 attributes per record
      otlp::KeyValue* kv = out->add_attributes();
      kv->set_key(k);
      kv->mutable_value()->set_string_value(v.substr(0, 256));
    }
  }
  std::string bytes;
  req.SerializeToString(&bytes);
  return bytes;
}

class LogsGeneration final : public Generation {
 public:
  LogsGeneration(Controller& c, GenerationSetup setup)
      : setup_(std::move(setup)),
        task_(c, setup_,
              {Signal::kRemoteLogs, "/v1/logs", kRemoteQueueRecords, kRemoteBatchRecords,
               c.options().log_interval_ms > 0 ? c.options().log_interval_ms
                                               : kDefaultLogIntervalMs,
               EncodeLogs}) {}

  bool credential() const override { return setup_.credential; }
  void OfferLog(const LogRecord& record) override { task_.Offer(record); }
  void Stop(bool flush, const base::Context& ctx) override { task_.Stop(flush, ctx); }

 private:
  GenerationSetup setup_;
  BatchExport<LogRecord> task_;
};

}  // namespace

int SeverityNumber(int severity) { return 9 + severity; }

std::unique_ptr<Generation> NewLogsGeneration(Controller& c, GenerationSetup setup) {
  return std::make_unique<LogsGeneration>(c, std::move(setup));
}

}  // namespace zuvi::observability
