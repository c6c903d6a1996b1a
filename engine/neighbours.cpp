#include "engine/neighbours.h"

namespace zuvi::engine {
namespace {

class NullPluginHost final : public PluginHost {
 public:
  base::Status Load(const base::Context&) override { return {}; }
  void NotifyObservers(std::string_view, const std::vector<std::string>&) override {}
  void Close(const base::Context&) override {}
};

class NullPeerBackends final : public PeerBackends {
 public:
  bool Any() const override { return false; }
  bool SupportsRuntimeGeneration() const override { return false; }
  void SyncPeerStates(const PeerRunState&) override {}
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

}  // namespace

void Neighbours::FillNull() {
  if (!plugins) plugins = std::make_unique<NullPluginHost>();
  if (!peers) peers = std::make_unique<NullPeerBackends>();
  if (!relay) relay = std::make_unique<NullRelay>();
  if (!enrichment) enrichment = std::make_unique<NullEnrichment>();
  if (!audit) audit = std::make_unique<NullAudit>();
  if (!perf) perf = std::make_unique<NullPerf>();
  if (!history_timers) history_timers = std::make_unique<NullHistoryTimers>();
  if (!pipeline) pipeline = NewNullPipeline();
  if (!dispatch) dispatch = NewNullDispatch();
  if (!devices) devices = NewNullDeviceDirectory();
}

}  // namespace zuvi::engine
