// The two performance calls of the local service, as one narrow interface: the local API client
// behind it in the program, a scripted stand-in in tests. Answers are decoded into the engine's
// performance records.
//
// Thread safety: every method may be called from any thread at once; each call is bound to its
// context.
#pragma once

#include <cstdint>
#include <memory>

#include "app/desktop/internal/desktopui/workspaces/audit/perf_state.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "internal/localapi/localapi.h"

namespace zuvi::desktopui::audit {

class PerfService {
 public:
  virtual ~PerfService() = default;
  virtual base::Result<PerfResult> PluginPerf(
      const base::Context& ctx, const engine::audittrail::AuditPluginPerfQuery& q) const = 0;
  virtual base::Result<BackgroundResult> BackgroundPerf(const base::Context& ctx, int64_t since_ms,
                                                        int64_t until_ms, int64_t limit) const = 0;
};

base::Result<PerfResult> DecodePerfResult(const base::json::Value& v);
// summary: null or absent for none; sessions: null or absent for none.
base::Result<BackgroundResult> DecodeBackgroundResult(const base::json::Value& summary,
                                                      const base::json::Value& sessions);

std::shared_ptr<PerfService> NewApiPerfService(api::Client client);

}  // namespace zuvi::desktopui::audit
