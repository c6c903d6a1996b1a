// The Engine's pairing operations behind the entry guard, and the engine's side of the pairing
// component: the pairing service's host and the host of each peer-session backend's authority.
#include <mutex>

#include "engine/core.h"
#include "engine/engine.h"
#include "engine/engine_devices.h"
#include "engine/events.h"
#include "engine/history/history_gate.h"
#include "engine/lifecycle.h"
#include "engine/pairing/pairing.h"
#include "engine/pairing/peer_authority.h"
#include "engine/submit/operations.h"

namespace zuvi::engine {
namespace {

class EnginePairingHost final : public PairingHost {
 public:
  EnginePairingHost(Core& core, LifecycleController& life) : core_(core), life_(life) {}

  base::Status CheckRunning() override {
    std::lock_guard lock(core_.mu());
    if (core_.life != Lifecycle::kRunning) {
      return Fail(codes::kInvalidState, "the engine is not running");
    }
    if (core_.runtime == RuntimeState::kSuspended) {
      return Fail(codes::kSuspended, "the host suspended networking");
    }
    return {};
  }
  std::optional<base::Context> RunContext() override {
    std::lock_guard lock(core_.mu());
    return life_.RunContextLocked();
  }
  bool BeginWork() override {
    if (life_.Closing()) return false;
    life_.AddOperation();
    return true;
  }
  void EndWork() override { life_.OperationDone(); }
  void PairingCodeChanged() override {
    std::lock_guard lock(core_.mu());
    core_.events->PublishLocked({event_kinds::kPairingCode});
  }
  std::string RendezvousURL() override {
    std::lock_guard lock(core_.mu());
    return core_.settings->ValueLocked().rendezvous_url;
  }
  std::vector<PairingBackend> Backends() override { return core_.nb.peers->PairingBackends(); }
  void SyncPeerStates() override { life_.SyncPeerStates(); }

  base::Result<StartedPairing> StartPairingOp(std::string_view request_id,
                                              const identity::Digest& hash,
                                              std::string_view first_phase) override {
    std::lock_guard lock(core_.mu());
    if (base::Status ready = life_.NetworkReadyLocked(); !ready) {
      core_.ops->PruneLocked();
      const std::shared_ptr<OpEntry> held = core_.ops->FindRequestLocked(request_id);
      if (held && held->op.kind == operation_kinds::kPairing && held->hash == hash) {
        return StartedPairing{held->op.id, true, std::nullopt};
      }
      return base::Err(ready.error());
    }
    ZUVI_ASSIGN_OR_RETURN(
        NewOp op, core_.ops->NewOpLocked(operation_kinds::kPairing, request_id, first_phase, hash));
    if (op.existing) return StartedPairing{op.entry->op.id, true, std::nullopt};
    life_.AddOperation();
    return StartedPairing{op.entry->op.id, false, life_.RunContextLocked()};
  }
  bool IntroductionsEnabled() override {
    std::lock_guard lock(core_.mu());
    return core_.settings->ValueLocked().sync.introductions;
  }
  void CandidatesChanged(std::string_view device_id) override {
    std::lock_guard lock(core_.mu());
    core_.events->PublishLocked({event_kinds::kDevices},
                                {ObjectRef{"candidate", std::string(device_id)}});
  }
  void SetPairingPhase(std::string_view id, std::string_view phase) override {
    core_.ops->UpdateOp(id, [&](Operation& op) { op.phase = phase; });
  }
  void FinishPairing(std::string_view id, const base::Result<PairingOutcome>& r) override {
    core_.ops->UpdateOp(id, [&](Operation& op) {
      if (r) {
        op.phase = operation_phases::kSucceeded;
        op.pairing = PairingResult{r->peer_id, r->fingerprint, r->awaiting_local_approval,
                                   r->awaiting_remote_approval};
      } else {
        op.phase = operation_phases::kFailed;
        op.error = ErrorOf(r.error());
      }
    });
  }

 private:
  Core& core_;
  LifecycleController& life_;
};

class EnginePeerAuthHost final : public PeerAuthHost {
 public:
  EnginePeerAuthHost(Core& core, LifecycleController& life, std::function<void()> refresh)
      : core_(core), life_(life), refresh_(std::move(refresh)) {}

  PeerNetState NetState() override {
    std::lock_guard lock(core_.mu());
    return {life_.NetworkGenerationLocked(), life_.NetworkUpLocked()};
  }
  void WithNetStateLocked(const std::function<void(const PeerNetState&)>& fn) override {
    std::lock_guard lock(core_.mu());
    fn({life_.NetworkGenerationLocked(), life_.NetworkUpLocked()});
  }
  uint64_t RuntimeGeneration() override { return core_.runtime_generation.load(); }
  bool HistoryActive() override {
    return core_.history_gate
        ->Enter(base::Context::Background(*core_.clock), HistoryAccess::kCreatedOrRunning)
        .has_value();
  }
  bool PairUsedBy(std::string_view backend_id, std::span<const uint8_t> proof,
                  const identity::Digest& transcript) override {
    return core_.pairing && core_.pairing->PairUsedBy(backend_id, proof, transcript);
  }
  void DeviceChanged(std::string_view device_id) override {
    std::lock_guard lock(core_.mu());
    core_.events->PublishLocked({event_kinds::kDevices},
                                {ObjectRef{"device", std::string(device_id)}});
  }
  void RefreshPeerStates() override {
    if (refresh_) refresh_();
  }
  base::Status Introduced(std::string_view backend_id, std::string_view introducer_id,
                          const std::vector<plugin::rpc::Candidate>& candidates) override {
    return core_.pairing->Introduced(backend_id, introducer_id, candidates);
  }

 private:
  Core& core_;
  LifecycleController& life_;
  std::function<void()> refresh_;
};

}  // namespace

std::unique_ptr<PairingHost> NewEnginePairingHost(Core& core, LifecycleController& life) {
  return std::make_unique<EnginePairingHost>(core, life);
}

std::unique_ptr<PeerAuthHost> NewEnginePeerAuthHost(Core& core, LifecycleController& life,
                                                    std::function<void()> refresh) {
  return std::make_unique<EnginePeerAuthHost>(core, life, std::move(refresh));
}

// ---- the facade ----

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
