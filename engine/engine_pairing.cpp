// The Engine's pairing calls: each passes the engine's entry guard (the candidate calls the
// history entry guard) and forwards to the pairing service (engine/pairing/pairing.h).
#include "engine/core.h"
#include "engine/engine.h"
#include "engine/history/history_gate.h"
#include "engine/pairing/pairing.h"

namespace zuvi::engine {

base::Result<PairingCode> Engine::CreatePairingCode(const base::Context& ctx) {
  return CreatePairingCodeVia(ctx, "");
}

base::Result<PairingCode> Engine::CreatePairingCodeVia(const base::Context& ctx,
                                                       std::string_view backend_id) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, life_->Enter(ctx));
  return core_->pairing->CreatePairingCode(ctx, backend_id);
}

base::Result<std::optional<PairingCode>> Engine::GetPairingCode(const base::Context& ctx) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, life_->Enter(ctx));
  return core_->pairing->GetPairingCode();
}

base::Status Engine::CancelPairingCode(const base::Context& ctx) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, life_->Enter(ctx));
  core_->pairing->CancelPairingCode();
  return {};
}

base::Result<SensitiveTicket> Engine::ExportPairingTicket(const base::Context& ctx) {
  return ExportPairingTicketVia(ctx, "");
}

base::Result<SensitiveTicket> Engine::ExportPairingTicketVia(const base::Context& ctx,
                                                             std::string_view backend_id) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, life_->Enter(ctx));
  return core_->pairing->ExportPairingTicket(ctx, backend_id);
}

base::Result<std::string> Engine::JoinByCode(const base::Context& ctx, const JoinRequest& req) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, life_->Enter(ctx));
  return core_->pairing->JoinByCode(ctx, req);
}

base::Result<std::string> Engine::JoinByTicket(const base::Context& ctx,
                                               const JoinTicketRequest& req) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, life_->Enter(ctx));
  return core_->pairing->JoinByTicket(ctx, req);
}

base::Result<std::vector<Candidate>> Engine::ListCandidates(const base::Context& ctx) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, core_->history_gate->Enter(ctx, HistoryAccess::kAny));
  return core_->pairing->ListCandidates();
}

base::Status Engine::IgnoreCandidate(const base::Context& ctx, std::string_view device_id,
                                     bool ignored) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard,
                        core_->history_gate->Enter(ctx, HistoryAccess::kCreatedOrRunning));
  return core_->pairing->IgnoreCandidate(device_id, ignored);
}

base::Result<std::string> Engine::PairCandidate(const base::Context& ctx,
                                                const PairCandidateRequest& req) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, life_->Enter(ctx));
  return core_->pairing->PairCandidate(req);
}

}  // namespace zuvi::engine
