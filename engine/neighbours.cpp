#include "engine/neighbours.h"

#include "engine/core/error.h"
#include "engine/pairing/pairing.h"

namespace zuvi::engine {

std::vector<PairingBackend> PeerBackends::PairingBackends() { return {}; }
namespace {

class NullPluginHost final : public PluginHost {
 public:
  base::Status Load(const base::Context&) override { return {}; }
  void NotifyObservers(std::string_view, const std::vector<std::string>&) override {}
  void Close(const base::Context&) override {}
};

}  // namespace

base::Status PluginHost::Restart(const base::Context&, std::string_view) {
  return Fail(codes::kNotFound, "no such plugin");
}

base::Status PluginHost::ReloadLua(const base::Context&, std::string_view, std::string_view,
                                   const PluginConfig*, const std::function<base::Status()>&) {
  return Fail(codes::kNotFound, "no such plugin");
}

namespace {

class NullPeerBackends final : public PeerBackends {
 public:
  bool Any() const override { return false; }
  bool SupportsRuntimeGeneration() const override { return false; }
  void SyncPeerStates(const PeerRunState&) override {}
};

class NullLanResume final : public LanResumeSweeper {
 public:
  base::Status Sweep(const std::string&) override { return {}; }
};

class NullRelay final : public RelayCoordinator {
 public:
  void Reconcile() override {}
  void Stop() override {}
};

class NullEnrichment final : public EnrichmentScheduler {
 public:
  void Start(const base::Context&) override {}
  void Stop() override {}
};

class NullAudit final : public AuditRecorder {
 public:
  uint64_t Generation() const override { return 0; }
  base::Status Close() override { return {}; }
  std::string TraceRef(uint64_t, std::string_view, std::string_view) const override { return {}; }
  void SetParentTrace(std::string_view, std::string_view) override {}
  AuditIds StartSubmission(uint64_t, const ContentObj*, const SubmitRequest&) override {
    return {};
  }
  std::string RecordProcessing(std::string_view, const ProcessingAudit&) override { return {}; }
  void RecordCommit(std::string_view, std::string_view, bool, const std::optional<Error>&,
                    std::string_view) override {}
  void RecordSyncSkipped(const AuditIds&, std::string_view, const std::optional<Error>&,
                         const SubmitRequest&, std::string_view) override {}
  void RecordOpFinished(const AuditIds&, const Operation&) override {}
  void FinishAction(const ActionAuditFinish&) override {}
  AuditIds BeginApply(const ApplyAuditStart&) override { return {}; }
  void FinishApply(const ApplyAuditFinish&) override {}
  std::string HistoryTrace(uint64_t, std::string_view, const ContentObj*) override { return {}; }
  void HistoryRemoval(std::string_view, std::string_view) override {}
  void ExpiredHistory(uint64_t, const std::vector<std::string>&) override {}
  void RecordSystem(uint64_t, const SystemAuditEvent&) override {}
};

class NullPerf final : public PerformanceTracker {
 public:
  void Start(std::string_view, uint64_t) override {}
  void Stop() override {}
};

class NullHistoryTimers final : public HistoryTimers {
 public:
  void Arm() override {}
  void Disarm() override {}
};

base::Error AuditUnavailable() {
  return NewErr(codes::kUnavailable, "audit collection is unavailable");
}

}  // namespace

std::pair<AuditListResult, base::Status> AuditRecorder::ListTraces(const base::Context&,
                                                                   const AuditListQuery&) {
  AuditListResult r;
  r.Availability.Status = "unavailable";
  return {std::move(r), {}};
}

base::Result<AuditTraceDetail> AuditRecorder::Clear(const base::Context&) {
  return base::Err(AuditUnavailable());
}

base::Status AuditRecorder::SetRetention(const base::Context&, int64_t) {
  return base::Err(AuditUnavailable());
}

base::Status AuditRecorder::Export(const base::Context&, std::string_view, base::Writer&,
                                   const AuditListQuery&) {
  return base::Err(AuditUnavailable());
}

std::unique_ptr<AuditRecorder> NewNullAuditRecorder() { return std::make_unique<NullAudit>(); }

void Neighbours::FillNull() {
  if (!plugins) plugins = std::make_unique<NullPluginHost>();
  if (!peers) peers = std::make_unique<NullPeerBackends>();
  if (!relay) relay = std::make_unique<NullRelay>();
  if (!enrichment) enrichment = std::make_unique<NullEnrichment>();
  if (!audit) audit = NewNullAuditRecorder();
  if (!perf) perf = std::make_unique<NullPerf>();
  if (!history_timers) history_timers = std::make_unique<NullHistoryTimers>();
  if (!pipeline) pipeline = NewNullPipeline();
  if (!dispatch) dispatch = NewNullDispatch();
  if (!devices) devices = NewNullDeviceDirectory();
  if (!lan_resume) lan_resume = std::make_unique<NullLanResume>();
  if (!received) received = NewNullReceivedItems();
}

}  // namespace zuvi::engine
