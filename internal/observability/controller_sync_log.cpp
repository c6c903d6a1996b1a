// The sync debug lines of the telemetry controller: local only, at "DEBUG", from validated sync
// diagnostics records.
#include "internal/observability/controller.h"
#include "internal/observability/line.h"

namespace zuvi::observability {

namespace {

int64_t WholeMs(int64_t nanos) { return nanos / 1'000'000; }

}  // namespace

void Controller::LogSyncLine(const std::string& line) {
  bool expired;
  bool queued = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    expired = ExpireLevelsLocked();
    if (!closed_ && LevelLocked(0).effective_level == "debug") {
      queued = OfferLocalLocked(line, true);
    }
  }
  if (queued) cv_.notify_all();
  if (expired) NotifyChanged();
}

void Controller::LogSyncConnection(const syncdiag::Record& r) {
  if (!r.ValidConnectionLog()) return;
  LineBuilder b;
  b.String("time", FormatLogTime(options_.now_nanos()));
  b.String("level", "DEBUG");
  b.String("msg", "sync.connection");
  b.String("phase", r.phase);
  b.String("direction", r.direction);
  b.String("result", r.result);
  b.String("reason", r.reason);
  b.Int("duration_ms", WholeMs(r.duration_nanos));
  if (!r.path.empty()) b.String("path", r.path);
  LogSyncLine(b.Finish());
}

void Controller::LogSyncTransfer(const syncdiag::Record& r) {
  if (!r.ValidTransferLog()) return;
  LineBuilder b;
  b.String("time", FormatLogTime(options_.now_nanos()));
  b.String("level", "DEBUG");
  b.String("msg", "sync.transfer");
  b.String("direction", r.direction);
  b.String("content_kind", r.content_kind);
  b.String("result", r.result);
  b.String("path", r.path);
  b.Int("declared_bytes", r.declared);
  b.Int("transferred_bytes", r.bytes);
  b.Int("total_ms", WholeMs(r.duration_nanos));
  b.Int("body_ms", WholeMs(r.body_duration_nanos));
  if (r.direction == "outgoing") {
    b.Int("write_slot_ms", WholeMs(r.write_slot_wait_nanos));
    b.Int("ack_ms", WholeMs(r.ack_wait_nanos));
  }
  if (!r.receipt_stage.empty()) b.String("receipt_stage", r.receipt_stage);
  if (!r.reason.empty()) b.String("reason", r.reason);
  LogSyncLine(b.Finish());
}

}  // namespace zuvi::observability
