// The Engine's device and binding calls: each passes the history entry guard and forwards to the
// device service (engine/devices/device_service.h); connection refreshes forward to theirs.
#include "engine/connections.h"
#include "engine/core.h"
#include "engine/devices/device_service.h"
#include "engine/engine.h"
#include "engine/history/history_gate.h"

namespace zuvi::engine {

base::Result<std::vector<Device>> Engine::RefreshConnections(const base::Context& ctx,
                                                             std::string_view device_id) {
  return core_->connections->Refresh(ctx, device_id);
}

base::Result<std::vector<Device>> Engine::ListDevices(const base::Context& ctx) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, core_->history_gate->Enter(ctx, HistoryAccess::kAny));
  return core_->devices->ListDevices();
}

base::Result<Device> Engine::GetDevice(const base::Context& ctx, std::string_view id) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, core_->history_gate->Enter(ctx, HistoryAccess::kAny));
  return core_->devices->GetDevice(id);
}

base::Result<Device> Engine::RenameDevice(const base::Context& ctx,
                                          const RenameDeviceRequest& req) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard,
                        core_->history_gate->Enter(ctx, HistoryAccess::kCreatedOrRunning));
  return core_->devices->RenameDevice(ctx, req);
}

base::Result<Device> Engine::TrustDevice(const base::Context& ctx, const TrustDeviceRequest& req) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard,
                        core_->history_gate->Enter(ctx, HistoryAccess::kCreatedOrRunning));
  return core_->devices->TrustDevice(ctx, req);
}

base::Result<Device> Engine::ApproveDevice(const base::Context& ctx,
                                           const ApproveDeviceRequest& req) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard,
                        core_->history_gate->Enter(ctx, HistoryAccess::kCreatedOrRunning));
  return core_->devices->ApproveDevice(ctx, req);
}

base::Status Engine::UnpairDevice(const base::Context& ctx, const UnpairDeviceRequest& req) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard,
                        core_->history_gate->Enter(ctx, HistoryAccess::kCreatedOrRunning));
  return core_->devices->UnpairDevice(ctx, req);
}

base::Result<DeviceBinding> Engine::AuthorizeBinding(const base::Context& ctx, std::string_view id,
                                                     int64_t expected_revision) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard,
                        core_->history_gate->Enter(ctx, HistoryAccess::kCreatedOrRunning));
  return core_->devices->AuthorizeBinding(ctx, id, expected_revision);
}

base::Result<DeviceBinding> Engine::SetBindingSync(const base::Context& ctx,
                                                   const SetBindingSyncRequest& req) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard,
                        core_->history_gate->Enter(ctx, HistoryAccess::kCreatedOrRunning));
  return core_->devices->SetBindingSync(ctx, req);
}

base::Result<DeviceBinding> Engine::SetBindingPolicy(const base::Context& ctx,
                                                     const SetBindingPolicyRequest& req) {
  if (auto st = DeviceService::CheckSetBindingPolicy(req); !st) return base::Err(st.error());
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard,
                        core_->history_gate->Enter(ctx, HistoryAccess::kCreatedOrRunning));
  return core_->devices->SetBindingPolicy(ctx, req);
}

base::Result<DeviceBinding> Engine::UpdateBinding(const base::Context& ctx,
                                                  const UpdateBindingRequest& req) {
  if (auto st = DeviceService::CheckUpdateBinding(req); !st) return base::Err(st.error());
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard,
                        core_->history_gate->Enter(ctx, HistoryAccess::kCreatedOrRunning));
  return core_->devices->UpdateBinding(ctx, req);
}

base::Status Engine::RemoveBinding(const base::Context& ctx, std::string_view id,
                                   int64_t expected_revision) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard,
                        core_->history_gate->Enter(ctx, HistoryAccess::kCreatedOrRunning));
  return core_->devices->RemoveBinding(ctx, id, expected_revision);
}

}  // namespace zuvi::engine
