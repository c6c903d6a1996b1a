#include "engine/peer/peer_backend.h"

#include <algorithm>
#include <set>
#include <utility>

#include "base/random.h"
#include "engine/core/error.h"
#include "engine/peer/lan_coordinator.h"
#include "engine/peer/lan_plugin_bridge.h"
#include "engine/sync/sync_service.h"
#include "internal/store/store.h"

namespace zuvi::engine::peer {

namespace rpc = plugin::rpc;

std::string ClipName(std::string_view text, size_t limit) {
  if (text.size() <= limit) return std::string(text);
  size_t n = limit;
  // Back off over continuation bytes to the start of the character that crosses the limit.
  while (n > 0 && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80) --n;
  return std::string(text.substr(0, n));
}

namespace {

int64_t NonNegative(int64_t v) { return v < 0 ? 0 : v; }

}  // namespace

PeerSessionBackend::PeerSessionBackend(PeerBackendConfig config)
    : cfg_(std::move(config)),
      binding_id_(base::RandomHex(32)),
      queues_(WorkCounter{[this] { return StartPeerWork(); }, [this] { EndPeerWork(); }}, tasks_) {
  sessions_ =
      cfg_.sessions ? cfg_.sessions : std::make_shared<SessionTable>(cfg_.gate->store(), cfg_.id);
  relay_ = cfg_.relay ? cfg_.relay : std::make_shared<NullRelay>();
  hedges_ = cfg_.hedges ? cfg_.hedges : std::make_shared<HedgeReceives>(*cfg_.gate);
  if (cfg_.sync) {
    std::weak_ptr<sync::SyncService> weak = cfg_.sync;
    hedges_->SetOrdinaryInFlight([weak](std::string_view source, std::string_view transfer) {
      auto service = weak.lock();
      return service && service->OrdinaryInFlightLocked(source, transfer);
    });
    cfg_.sync->SetHedgeClaims(hedges_);
  }
}

PeerSessionBackend::~PeerSessionBackend() { Close(); }

void PeerSessionBackend::Close() {
  if (lan_) lan_->Close();
  tasks_.Join();
  // Grants not yet used end their admissions now rather than at their timers.
  std::map<std::string, std::shared_ptr<PendingRecv>, std::less<>> left;
  {
    std::lock_guard lock(rx_mu_);
    left.swap(rx_);
  }
  for (auto& [id, p] : left) ExpireRecv(*p);
}

sync::LanDirectSender* PeerSessionBackend::LanDirect() { return lan_.get(); }

std::shared_ptr<PeerSessionBackend> NewPeerSessionBackend(PeerBackendConfig config) {
  return std::make_shared<PeerSessionBackend>(std::move(config));
}

base::Status PeerSessionBackend::Load(const base::Context& ctx) {
  rpc::PeerBackend* pb = cfg_.plugin.get();
  if (cfg_.builtin) {
    if (auto* g = dynamic_cast<rpc::PeerRuntimeGenerations*>(pb)) {
      supports_runtime_generation_ = g->SupportsPeerRuntimeGeneration();
    }
    if (auto* s = dynamic_cast<rpc::PeerSendSequences*>(pb)) {
      supports_send_sequence_ = s->SupportsSendSequence();
    }
    if (auto* c = dynamic_cast<rpc::PeerSendSessionCheck*>(pb)) {
      check_send_session_ = c;
      // Slow-peer marks belong to the relay transport; an answer clears its connection's mark.
      c->SetPeerPongHandler([relay = relay_](std::string_view peer_id, std::string_view conn) {
        relay->OnPeerPong(peer_id, conn);
      });
    }
    LanBridge* bridge = cfg_.lan ? cfg_.lan.get() : dynamic_cast<LanBridge*>(pb);
    if (auto* carried = dynamic_cast<rpc::PeerLanBridge*>(pb); bridge == nullptr && carried) {
      plugin_lan_ = NewPluginLanBridge(*carried);
      bridge = plugin_lan_.get();
    }
    if (bridge && !lan_) {
      lan_ = std::make_unique<LanCoordinator>(*this, *bridge);
      lan_->Attach();
    }
  }
  // Hedging races the session against the relay: without a relay there is nothing to race.
  if (auto* bridge = dynamic_cast<HedgeBridge*>(pb);
      bridge != nullptr && cfg_.builtin && cfg_.relay != nullptr) {
    bridge_ = bridge;
    std::weak_ptr<PeerSessionBackend> weak = weak_from_this();
    bridge->SetHedgeHandler(
        [weak](std::string peer_id, std::string conn, wire::HedgeControl control) {
          if (auto self = weak.lock()) {
            self->HandleHedgeControl(std::move(peer_id), std::move(conn), std::move(control));
          }
        });
  }
  if (auto* aware = dynamic_cast<rpc::PeerAuthorityAware*>(pb)) {
    if (rpc::PeerAuthority* authority = sessions_->Authority()) aware->SetPeerAuthority(authority);
  }
  if (auto* aware = dynamic_cast<rpc::PeerReceiverAware*>(pb)) aware->SetPeerReceiver(this);
  if (auto* aware = dynamic_cast<rpc::PeerLinkCallbackAware*>(pb)) {
    aware->SetLinkStatusChanged([gate = cfg_.gate](std::string_view peer_id) {
      if (peer_id.empty()) return;
      std::lock_guard lock(gate->mu());
      gate->DeviceChangedLocked(peer_id);
    });
  }
  if (!pb->Bind(ctx, BindMsg())) return Fail(codes::kUnavailable, "Bind failed");
  if (!Push(ctx)) return Fail(codes::kUnavailable, "the initial state was refused");
  return {};
}

sync::BackendDescription PeerSessionBackend::Describe() const {
  sync::BackendDescription d;
  d.implementation_id = cfg_.implementation;
  d.pairing = dynamic_cast<rpc::PeerPairing*>(cfg_.plugin.get()) != nullptr;
  return d;
}

rpc::Bind PeerSessionBackend::BindMsg() const {
  rpc::Bind b;
  b.binding_id = binding_id_;
  b.self_id = cfg_.gate->DeviceID();
  {
    std::lock_guard lock(cfg_.gate->mu());
    b.self_name = ClipName(cfg_.gate->SelfNameLocked(), kMaxNameBytes);
  }
  b.wire_version = rpc::kPeerWireVersion;
  b.backend_id = cfg_.id;
  b.transport_kind = std::string(rpc::kTransportPeerSessions);
  return b;
}

base::Result<rpc::SyncState> PeerSessionBackend::Snapshot() {
  PeerGate& gate = *cfg_.gate;
  Settings settings;
  std::string name;
  {
    std::lock_guard lock(gate.mu());
    settings = gate.SettingsLocked();
    name = gate.SelfNameLocked();
  }
  const PeerRunState run = cfg_.run_state ? cfg_.run_state() : PeerRunState{};

  rpc::SyncState s;
  s.backend_id = cfg_.id;
  s.binding_id = binding_id_;
  s.revision = 0;
  s.runtime = run.run && run.runtime == RuntimeState::kActive ? "active" : "suspended";
  s.device_name = ClipName(name, kMaxNameBytes);
  s.sync_enabled = settings.sync.enabled;
  if (settings.sync.introductions) s.introduce = true;
  auto entry = settings.backend_policies.find(cfg_.id);
  const bool has_entry = entry != settings.backend_policies.end();
  s.policy.text = has_entry ? entry->second.text : true;
  s.policy.images = has_entry ? entry->second.images : true;
  s.policy.files = settings.sync.files && (!has_entry || entry->second.files);
  s.policy.auto_file_max_bytes =
      static_cast<uint64_t>(has_entry ? NonNegative(entry->second.auto_file_max_bytes) : 0);
  const int64_t max_total = NonNegative(settings.limits.max_total_bytes);
  const int64_t max_file =
      settings.limits.max_file_bytes == 0 ? max_total : NonNegative(settings.limits.max_file_bytes);
  s.limits.max_file_bytes = static_cast<uint64_t>(max_file);
  s.limits.max_total_bytes = static_cast<uint64_t>(max_total);
  s.network_generation = run.network_generation;

  store::Store& db = gate.store();
  auto devices = db.Devices();
  if (!devices) return base::Err(devices.error());
  std::vector<rpc::StatePeer> peers;
  for (const store::Device& d : *devices) {
    if (d.Trust != "trusted") continue;
    auto b = db.InstanceBinding(d.ID, cfg_.id);
    if (!b || b->State != "authorized" || b->Endpoint.empty() ||
        b->Endpoint.size() > kMaxEndpointBytes) {
      continue;
    }
    rpc::StatePeer p;
    p.id = d.ID;
    p.name = ClipName(d.Name.empty() ? d.ReportedName : d.Name, kMaxNameBytes);
    p.address.assign(b->Endpoint.begin(), b->Endpoint.end());
    p.trust_revision = static_cast<uint64_t>(d.Revision + b->AuthRevision);
    peers.push_back(std::move(p));
  }
  auto revoked = db.RevokedDevices();
  if (!revoked) return base::Err(revoked.error());
  std::vector<rpc::StateRejected> rejected;
  for (const store::Device& d : *revoked) {
    if (rejected.size() >= kMaxRejected) break;
    rejected.push_back(rpc::StateRejected{d.ID, static_cast<uint64_t>(d.Revision)});
  }
  std::sort(peers.begin(), peers.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  std::sort(rejected.begin(), rejected.end(),
            [](const auto& a, const auto& b) { return a.id < b.id; });
  s.peers = std::move(peers);
  s.rejected = std::move(rejected);
  return s;
}

base::Status PeerSessionBackend::Push(const base::Context& ctx) {
  std::lock_guard lock(pm_);
  ZUVI_ASSIGN_OR_RETURN(rpc::SyncState snap, Snapshot());
  if (have_ && rpc::Equal(snap, last_)) return {};
  rpc::SyncState send = snap;
  send.revision = rev_ + 1;
  if (base::Status st = cfg_.plugin->ApplyState(ctx, send); !st) return st;
  ++rev_;
  state_rev_.store(rev_, std::memory_order_release);
  last_ = snap;
  have_ = true;
  sessions_->PruneSessions(snap);
  return {};
}

std::map<std::string, rpc::PeerLinkStatus> PeerSessionBackend::LinkSnapshots() {
  auto* inspector = dynamic_cast<rpc::PeerLinkInspector*>(cfg_.plugin.get());
  if (inspector == nullptr) return {};
  return inspector->LinkSnapshots();
}

std::string PeerSessionBackend::PeerTransportPath(std::string_view peer_id) {
  auto* inspector = dynamic_cast<rpc::PeerLinkInspector*>(cfg_.plugin.get());
  if (inspector == nullptr) return "";
  const auto links = inspector->LinkSnapshots();
  auto it = links.find(std::string(peer_id));
  if (it == links.end()) return "unknown";
  const std::string& path = it->second.path;
  if (path == "direct" || path == "derp" || path == "peer_relay" || path == "unknown") return path;
  return "unknown";
}

base::Result<PeerProbeResult> PeerSessionBackend::ProbePeers(
    const base::Context& ctx, const std::vector<std::string>& device_ids) {
  auto* inspector = dynamic_cast<rpc::PeerLinkInspector*>(cfg_.plugin.get());
  if (inspector == nullptr) return PeerProbeResult{};
  ZUVI_ASSIGN_OR_RETURN(auto links, inspector->ProbePeers(ctx, device_ids));
  return PeerProbeResult{std::move(links), true};
}

std::vector<PeerSession> PeerSessionBackend::CurrentSessions() {
  std::vector<PeerSession> all = sessions_->Sessions();
  std::erase_if(all, [](const PeerSession& s) { return !s.Live(); });
  std::sort(all.begin(), all.end(),
            [](const PeerSession& a, const PeerSession& b) { return a.conn < b.conn; });
  std::map<std::string, std::optional<uint64_t>, std::less<>> trust;
  std::erase_if(all, [&](const PeerSession& s) {
    auto it = trust.find(s.peer_id);
    if (it == trust.end()) it = trust.emplace(s.peer_id, sessions_->TrustRevision(s.peer_id)).first;
    return !it->second || *it->second != s.trust_rev;
  });
  return all;
}

std::vector<PeerSession> PeerSessionBackend::LiveTargets() {
  std::set<std::string, std::less<>> chosen;
  std::vector<PeerSession> out;
  for (PeerSession& s : CurrentSessions()) {
    if (chosen.insert(s.peer_id).second) out.push_back(std::move(s));
  }
  return out;
}

std::optional<PeerSession> PeerSessionBackend::Survivor(const PeerSession& s) {
  // Every current session counts here, not only the one a new send would pick: the session that
  // just failed may not have been reported ended yet.
  for (PeerSession& t : CurrentSessions()) {
    if (t.peer_id == s.peer_id && t.conn != s.conn && t.binding_id == s.binding_id &&
        t.binding_auth_rev == s.binding_auth_rev) {
      return std::move(t);
    }
  }
  return std::nullopt;
}

bool PeerSessionBackend::StartPeerWork() {
  std::lock_guard lock(cfg_.gate->mu());
  if (cfg_.gate->LifecycleLocked() != Lifecycle::kRunning) return false;
  cfg_.gate->AddOperation();
  return true;
}

void PeerSessionBackend::EndPeerWork() { cfg_.gate->OperationDone(); }

bool PeerSessionBackend::GoPeerWork(std::function<void()> fn) {
  if (!StartPeerWork()) return false;
  tasks_.Go([this, fn = std::move(fn)] {
    fn();
    EndPeerWork();
  });
  return true;
}

void PeerSessionBackend::WakePeer(std::string_view peer_id) {
  if (auto* bridge = dynamic_cast<rpc::PeerRelayBridge*>(cfg_.plugin.get())) {
    bridge->WakePeer(peer_id);
  }
}

base::Result<RelaySendOutcome> NullRelay::Send(const base::Context&,
                                               std::shared_ptr<sync::BackendHost>, int64_t,
                                               const RelayPlan&) {
  return Fail(codes::kUnavailable, "no relay is configured");
}

}  // namespace zuvi::engine::peer
