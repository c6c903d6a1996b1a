// An export generation: the exporting half of the telemetry controller for one signal (remote
// logs, metrics or traces). The controller creates one when Apply switches a signal on and stops
// it when the signal is switched off or the controller closes; a stopped generation is never
// restarted (the next one starts from fresh queues and a fresh connection).
//
// Thread safety: OfferLog may be called from any thread and never waits; Stop is called once, by
// the controller, without the controller's lock held.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "internal/observability/pipeline.h"
#include "internal/observability/resource.h"
#include "internal/syncdiag/syncdiag.h"

namespace zuvi::observability {

class Controller;
class TraceGeneration;
enum class Signal;

// One log record for the remote log export: only what the privacy gate let through.
struct LogRecord {
  int64_t time_nanos = 0;
  int severity = 0;
  std::string message;
  std::vector<std::pair<std::string, std::string>> attrs;  // sorted by key
};

// One item of the metrics generation's queue; one payload is set.
struct MetricRecord {
  bool remote_application = false;
  std::optional<PipelineRecord> pipeline;
  std::optional<syncdiag::Record> sync;
  std::optional<ResourceSample> resource;  // a valid sample
};

class Generation {
 public:
  virtual ~Generation() = default;
  // A bearer credential was configured.
  virtual bool credential() const = 0;
  // Offers one record to the queue without waiting; a full queue counts a remote_logs queue_full
  // drop. Ignored after Stop began, and by generations of other signals.
  virtual void OfferLog(const LogRecord& record) { (void)record; }
  // The same for the metrics generation (a full queue counts a metrics queue_full drop).
  virtual void OfferMetric(MetricRecord record) { (void)record; }
  // The sync epoch of the metrics generation (0 for the others).
  virtual uint64_t epoch() const { return 0; }
  // Asks the metrics generation to collect sync diagnostics; one wake stays pending at most.
  virtual void WakeSync() {}
  // The trace generation behind this one, or null.
  virtual TraceGeneration* traces() { return nullptr; }
  // Ends the generation: no further offers are taken, with flush what is queued is exported first
  // (within ctx), then the task is cancelled and waited for. What is left is counted as
  // disabled_discard.
  virtual void Stop(bool flush, const base::Context& ctx) = 0;
};

// Transport failures that the export codes tell apart.
inline const base::ErrorKind kErrResolve{"name resolution failed"};
inline const base::ErrorKind kErrCertificate{"tls certificate rejected"};
inline const base::ErrorKind kErrNetTimeout{"network timeout"};

// The export code of a failed export: unauthorized, rate_limited, dns, tls, timeout or
// unavailable (internal is never produced here).
std::string ExportCode(const base::Error& err, int http_status);

// True when the endpoint is the analytics service's ingestion endpoint: its path, less trailing
// "/", is exactly "/i".
bool AnalyticsIngestion(std::string_view endpoint);

// The analytics service gives its project keys this prefix; its ingestion endpoint takes no other
// credential.
inline constexpr std::string_view kAnalyticsKeyPrefix = "phc_";

// The operating system and processor architecture words of this build ("linux", "amd64").
constexpr std::string_view HostOs() { return "linux"; }
std::string_view HostArch();

// The four resource attributes of every export, in order: service.name ("zuvi-mobile" for the
// mobile product, else "vazez"), service.version (the version when it is 1 to 64 of
// [A-Za-z0-9._+-], else "dev"), os.type and host.arch.
std::vector<std::pair<std::string, std::string>> ExportResource(std::string_view service_name,
                                                                std::string_view version);

// Creates and starts the generation of signal (remote logs, metrics or traces) for the
// controller's fixed endpoint. Errors have the text "not_configured" or "initialization_failed".
base::Result<std::unique_ptr<Generation>> NewGeneration(Controller& c, Signal signal);

}  // namespace zuvi::observability
