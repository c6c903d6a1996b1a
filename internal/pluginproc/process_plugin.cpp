#include "internal/pluginproc/process_plugin.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "internal/pluginproc/session.h"
#include "plugin/rpc/lan_bridge.h"
#include "plugin/rpc/peer_transport.h"

namespace zuvi::pluginproc {
namespace {

namespace rpc = plugin::rpc;

class Core : public virtual plugin::Plugin, public ProcessPlugin {
 public:
  base::Status Init(const base::Context& ctx, plugin::Host& host,
                    const plugin::Config& config) override {
    return proxy_->Init(ctx, host, config);
  }
  base::Status Start(const base::Context& ctx) override { return proxy_->Start(ctx); }
  plugin::Spec Spec() const override { return proxy_->ExpectedSpec(); }
  base::Status Close(const base::Context& ctx) override { return proxy_->Close(ctx); }
  int ProcessPID() const override { return proxy_->ProcessPID(); }
  std::string RuntimeStatus() const override { return proxy_->RuntimeStatus(); }
  bool Unavailable() const override { return proxy_->Unavailable(); }
  base::Status Restart(const base::Context& ctx) override { return proxy_->Restart(ctx); }
  Replacement ReplacementSource() const override { return proxy_->ReplacementSource(); }

 protected:
  std::shared_ptr<Proxy> proxy_;
};

class ProcessorFacet : public virtual Core, public plugin::Processor {
 public:
  base::Status Process(const base::Context& ctx, plugin::ProcessContext& pc) override {
    return proxy_->Process(ctx, pc);
  }
};
class ActorFacet : public virtual Core, public plugin::Actor {
 public:
  base::Status Run(const base::Context& ctx, plugin::ActionContext& ac) override {
    return proxy_->Run(ctx, ac);
  }
};
class ObserverFacet : public virtual Core, public plugin::Observer {
 public:
  base::Status OnEvent(const base::Context& ctx, const plugin::Event& event) override {
    return proxy_->OnEvent(ctx, event);
  }
};
class EnricherFacet : public virtual Core, public plugin::Enricher {
 public:
  base::Status Enrich(const base::Context& ctx, plugin::EnrichContext& ec) override {
    return proxy_->Enrich(ctx, ec);
  }
};
class BackendFacet : public virtual Core,
                     public plugin::SyncBackend,
                     public plugin::ReceiverAware,
                     public plugin::ChannelPairer {
 public:
  base::Result<bool> Submit(const base::Context& ctx, const plugin::SyncView& view,
                            plugin::SyncHost& host) override {
    return proxy_->Submit(ctx, view, host);
  }
  void SetReceiver(plugin::Receiver* receiver) override { proxy_->SetReceiver(receiver); }
  base::Result<plugin::ChannelPairing> PairChannel(const base::Context& ctx,
                                                   std::string_view code) override {
    return proxy_->PairChannel(ctx, code);
  }
};
class LeaverFacet : public virtual Core, public plugin::ChannelLeaver {
 public:
  base::Status LeaveChannel(const base::Context& ctx, std::string_view channel_id) override {
    return proxy_->LeaveChannel(ctx, channel_id);
  }
};
class PeerFacet : public virtual Core,
                  public rpc::PeerBackend,
                  public rpc::PeerPairing,
                  public rpc::PeerDispatcher,
                  public rpc::PeerAuthorityAware,
                  public rpc::PeerReceiverAware,
                  public rpc::PeerLanBridge,
                  public rpc::PeerLargeFiles,
                  public rpc::PeerOriginalImages,
                  public rpc::PeerDeviceInfoBridge {
 public:
  base::Status Bind(const base::Context& ctx, const rpc::Bind& bind) override {
    return proxy_->Bind(ctx, bind);
  }
  base::Status ApplyState(const base::Context& ctx, const rpc::SyncState& state) override {
    return proxy_->ApplyState(ctx, state);
  }
  base::Result<rpc::ConnectResult> Connect(const base::Context& ctx,
                                           const rpc::Connect& connect) override {
    return proxy_->Connect(ctx, connect);
  }
  base::Result<std::string> PairingAddress(const base::Context& ctx,
                                           std::string_view purpose) override {
    return proxy_->PairingAddress(ctx, purpose);
  }
  base::Result<rpc::SendResult> Send(const base::Context& ctx, const rpc::Send& send,
                                     rpc::SendSource& source) override {
    return proxy_->Send(ctx, send, source);
  }
  void SetPeerAuthority(rpc::PeerAuthority* authority) override {
    proxy_->SetPeerAuthority(authority);
  }
  void SetPeerReceiver(rpc::PeerReceiver* receiver) override { proxy_->SetPeerReceiver(receiver); }
  std::pair<std::string, bool> LanSession(std::string_view peer_id) override {
    return proxy_->LanSession(peer_id);
  }
  base::Context LanSessionDone(std::string_view peer_id, std::string_view session_id) override {
    return proxy_->LanSessionDone(peer_id, session_id);
  }
  base::Status SendLanControl(const base::Context& ctx, std::string_view peer_id,
                              std::string_view session_id, std::string_view control) override {
    return proxy_->SendLanControl(ctx, peer_id, session_id, control);
  }
  void SetLanHandler(Handler handler) override { proxy_->SetLanHandler(std::move(handler)); }
  bool SupportsLargeFiles(std::string_view peer_id) override {
    return proxy_->peer_features().LargeFiles(peer_id);
  }
  bool SupportsOriginalImages(std::string_view peer_id) override {
    return proxy_->peer_features().OriginalImages(peer_id);
  }
  bool SupportsOriginalImagesV2(std::string_view peer_id) override {
    return proxy_->peer_features().OriginalImagesV2(peer_id);
  }
  void SetDeviceInfoCallbacks(
      std::function<rpc::DeviceInfo()> local,
      std::function<void(std::string_view, std::string_view, const rpc::DeviceInfo&)> report)
      override {
    proxy_->device_info().SetCallbacks(std::move(local), std::move(report));
  }
};
// The relay bridges of a peer transport whose description says it carries them, with the time
// each handed-over chunk took, as the plugin measured it.
class RelayFacet : public virtual Core,
                   public rpc::PeerRelayBridge,
                   public rpc::PeerRelayFleetBridge,
                   public rpc::PeerRelayHandoffBridge,
                   public rpc::PeerTimedRelayChunkReceiver {
 public:
  void SetRelayCallbacks(rpc::RelayProvide provide, rpc::RelayRecord receive) override {
    proxy_->SetRelayCallbacks(std::move(provide), std::move(receive));
  }
  void PushRelayProfiles() override { proxy_->PushRelayProfiles(); }
  void WakePeer(std::string_view peer_id) override { proxy_->WakePeer(peer_id); }
  void SetRelayFleetCallbacks(rpc::RelayHost::FleetProvide provide,
                              rpc::RelayHost::FleetRecord receive) override {
    proxy_->SetRelayFleetCallbacks(std::move(provide), std::move(receive));
  }
  // The fourth callback (a peer that left) is never carried: the engine installs none.
  void SetRelayHandoffCallbacks(rpc::RelayHost::OnOffer on_offer, rpc::RelayHost::OnChunk on_chunk,
                                rpc::RelayHost::OnConnected on_peer_connected,
                                std::function<void(std::string_view)>) override {
    proxy_->SetRelayHandoffCallbacks(std::move(on_offer), std::move(on_chunk),
                                     std::move(on_peer_connected));
  }
  base::Result<rpc::RelayHandoffAck> SendRelayHandoffOffer(
      const base::Context& ctx, std::string_view peer_id,
      const rpc::RelayHandoffOffer& offer) override {
    return proxy_->SendRelayHandoffOffer(ctx, peer_id, offer);
  }
  base::Status SendRelayChunk(const base::Context& ctx, std::string_view peer_id,
                              std::string_view transfer_id, int64_t index,
                              std::span<const uint8_t> bytes) override {
    return proxy_->SendRelayChunk(ctx, peer_id, transfer_id, index, bytes);
  }
  bool SendRelayClipAck(std::string_view peer_id, std::string_view transfer_id,
                        std::string_view status) override {
    return proxy_->SendRelayClipAck(peer_id, transfer_id, status);
  }
  rpc::AckWaiter<rpc::RelayChunkAck> RegisterRelayChunkAckWaiter(
      std::string_view peer_id, std::string_view transfer_id) override {
    return proxy_->RegisterRelayChunkAckWaiter(peer_id, transfer_id);
  }
  rpc::AckWaiter<std::string> RegisterRelayClipAckWaiter(std::string_view peer_id,
                                                         std::string_view transfer_id) override {
    return proxy_->RegisterRelayClipAckWaiter(peer_id, transfer_id);
  }
  rpc::HandoffCaps PeerHandoffCaps(std::string_view peer_id) override {
    return proxy_->PeerHandoffCaps(peer_id);
  }
  void SetTimedRelayHandoffChunkReceiver(rpc::RelayHost::OnTimedChunk on_chunk) override {
    proxy_->SetTimedRelayHandoffChunkReceiver(std::move(on_chunk));
  }
};

template <class... Facets>
class Carrier final : public virtual Core, public Facets... {
 public:
  explicit Carrier(std::shared_ptr<Proxy> proxy) { proxy_ = std::move(proxy); }
};

using ItemFacets = std::tuple<ProcessorFacet, ActorFacet, ObserverFacet, EnricherFacet>;

// One carrier type per combination of the four item capabilities.
template <size_t I, class... Chosen>
std::unique_ptr<plugin::Plugin> WithItemFacets(unsigned bits, std::shared_ptr<Proxy> proxy) {
  if constexpr (I == std::tuple_size_v<ItemFacets>) {
    return std::make_unique<Carrier<Chosen...>>(std::move(proxy));
  } else {
    using F = std::tuple_element_t<I, ItemFacets>;
    if ((bits & (1u << I)) != 0) return WithItemFacets<I + 1, Chosen..., F>(bits, proxy);
    return WithItemFacets<I + 1, Chosen...>(bits, std::move(proxy));
  }
}

bool Has(const plugin::Spec& spec, std::string_view capability) {
  return std::find(spec.capabilities.begin(), spec.capabilities.end(), capability) !=
         spec.capabilities.end();
}

}  // namespace

std::unique_ptr<plugin::Plugin> New(Spec spec, Options options) {
  const plugin::Spec expected = spec.expected;
  const bool relay = spec.relay_bridges;
  auto proxy = std::make_shared<Proxy>(std::move(spec), std::move(options));
  if (Has(expected, "sync_backend")) {
    if (expected.transport_kind == "peer_sessions" && !expected.external_channels) {
      if (relay) return std::make_unique<Carrier<PeerFacet, RelayFacet>>(std::move(proxy));
      return std::make_unique<Carrier<PeerFacet>>(std::move(proxy));
    }
    if (expected.remote_revocation) {
      return std::make_unique<Carrier<BackendFacet, LeaverFacet>>(std::move(proxy));
    }
    return std::make_unique<Carrier<BackendFacet>>(std::move(proxy));
  }
  const unsigned bits =
      (Has(expected, "processor") ? 1u : 0u) | (Has(expected, "action") ? 2u : 0u) |
      (Has(expected, "observer") ? 4u : 0u) | (Has(expected, "enricher") ? 8u : 0u);
  return WithItemFacets<0>(bits, std::move(proxy));
}

base::Status TryLaunch(const base::Context& ctx, const Spec& spec, Options options) {
  const Options opts = FillOptions(std::move(options));
  // The plugin has no call of the host's to answer before the handshake's end.
  rpc::Handler refuse = [](const base::Context&, const rpc::Call&) -> rpc::Reply {
    return base::Err(rpc::MakeError(rpc::kCodeUnsupported));
  };
  ZUVI_ASSIGN_OR_RETURN(std::shared_ptr<Session> s,
                        Session::Launch(ctx, spec, opts, std::move(refuse), nullptr));
  s->Terminate();
  s->Join();
  return {};
}

}  // namespace zuvi::pluginproc
