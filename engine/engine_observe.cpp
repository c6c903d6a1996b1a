// The Engine's clipboard observation, apply and capability calls: each forwards to the clipboard
// component that owns it.
#include "engine/core.h"
#include "engine/engine.h"
#include "engine/observe/clipboard.h"

namespace zuvi::engine {

base::Result<ObservationResult> Engine::ObserveClipboard(const base::Context& ctx,
                                                         const Observation& obs) {
  return core_->clipboard->ObserveClipboard(ctx, obs);
}

base::Result<ApplyTicket> Engine::BeginApply(const base::Context& ctx, const ApplyRequest& req) {
  return core_->clipboard->BeginApply(ctx, req);
}

base::Result<ApplyTicket> Engine::BeginApplyHistory(const base::Context& ctx,
                                                    const ApplyHistoryRequest& req) {
  return core_->clipboard->BeginApplyHistory(ctx, req);
}

base::Status Engine::ReportApplyResult(const base::Context& ctx, const ApplyResult& result) {
  return core_->clipboard->ReportApplyResult(ctx, result);
}

base::Result<Capabilities> Engine::GetCapabilities(const base::Context& ctx) {
  return core_->clipboard->GetCapabilities(ctx);
}

base::Status Engine::UpdateHostCapabilities(const base::Context& ctx,
                                            const HostCapabilities& host) {
  return core_->clipboard->UpdateHostCapabilities(ctx, host);
}

}  // namespace zuvi::engine
