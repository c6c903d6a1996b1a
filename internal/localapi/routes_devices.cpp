// Service, status, configuration, devices, pairing, channels, bindings and transfers.
#include "internal/localapi/calls.h"

namespace zuvi::api {

using internal::Call;
using internal::Fetch;
using internal::FetchWith;
using internal::Object;
using internal::SendWith;

Reply<Instance> Client::Service(const base::Context& ctx) const {
  return Fetch<Instance>(*this, ctx, "GET", "/v1/service");
}

base::Status Client::StopService(const base::Context& ctx, std::string_view instance_id) const {
  return Call(*this, ctx, "POST", "/v1/service/stop", Object().Str("id", instance_id).Take());
}

Reply<api::Status> Client::Status(const base::Context& ctx) const {
  return Fetch<api::Status>(*this, ctx, "GET", "/v1/status");
}

base::Status Client::NotifyNetworkChanged(const base::Context& ctx) const {
  return Call(*this, ctx, "POST", "/v1/network/changed");
}

Reply<ConfigState> Client::Config(const base::Context& ctx) const {
  return Fetch<ConfigState>(*this, ctx, "GET", "/v1/config");
}

Reply<ConfigState> Client::SaveConfig(const base::Context& ctx, std::string_view revision,
                                      std::string_view toml) const {
  return Fetch<ConfigState>(*this, ctx, "PUT", "/v1/config",
                            Object().Str("revision", revision).Str("toml", toml).Take());
}

Reply<api::Status> Client::RefreshDevices(const base::Context& ctx,
                                          std::string_view device_id) const {
  internal::Body body;
  if (!device_id.empty()) body = Object().Str("device_id", device_id).Take();
  return Fetch<api::Status>(*this, ctx, "POST", "/v1/devices/refresh", std::move(body));
}

Reply<std::vector<Candidate>> Client::Candidates(const base::Context& ctx) const {
  return Fetch<std::vector<Candidate>>(*this, ctx, "GET", "/v1/candidates");
}

Reply<PairResult> Client::PairCandidate(const base::Context& ctx, std::string_view id,
                                        std::string_view backend_id) const {
  return Fetch<PairResult>(*this, ctx, "POST", "/v1/candidates/" + std::string(id) + "/pair",
                           Object().Str("backend_id", backend_id).Take());
}

base::Status Client::IgnoreCandidate(const base::Context& ctx, std::string_view id,
                                     bool ignored) const {
  return Call(*this, ctx, "POST", "/v1/candidates/" + std::string(id) + "/ignore",
              Object().Bool("ignored", ignored).Take());
}

Reply<std::vector<PendingPeer>> Client::Pending(const base::Context& ctx) const {
  return Fetch<std::vector<PendingPeer>>(*this, ctx, "GET", "/v1/pending");
}

Reply<PeerStatus> Client::Approve(const base::Context& ctx, std::string_view id,
                                  std::string_view fingerprint, int64_t revision,
                                  std::vector<BindingApproval> bindings) const {
  Approval a{std::string(fingerprint), revision, std::move(bindings)};
  return FetchWith<PeerStatus>(*this, ctx, "POST", "/v1/pending/" + std::string(id) + "/approve",
                               a);
}

base::Status Client::Reject(const base::Context& ctx, std::string_view id) const {
  return Call(*this, ctx, "POST", "/v1/pending/" + std::string(id) + "/reject");
}

base::Status Client::Unpair(const base::Context& ctx, std::string_view id) const {
  return Call(*this, ctx, "DELETE", "/v1/peers/" + std::string(id));
}

base::Status Client::UnpairAt(const base::Context& ctx, std::string_view id,
                              int64_t revision) const {
  Query q;
  q.AddInt("revision", revision);
  return Call(*this, ctx, "DELETE", q.Append("/v1/peers/" + EscapePath(id)));
}

Reply<PeerStatus> Client::RenamePeer(const base::Context& ctx, std::string_view id,
                                     int64_t revision, std::string_view name) const {
  return FetchWith<PeerStatus>(*this, ctx, "PATCH", "/v1/peers/" + EscapePath(id),
                               PeerRename{revision, std::string(name)});
}

Reply<std::vector<SyncBackendInfo>> Client::SyncBackends(const base::Context& ctx) const {
  return Fetch<std::vector<SyncBackendInfo>>(*this, ctx, "GET", "/v1/sync-backends");
}

Reply<api::Code> Client::Code(const base::Context& ctx) const {
  return Fetch<api::Code>(*this, ctx, "GET", "/v1/code");
}

Reply<api::Code> Client::NewCode(const base::Context& ctx) const {
  return Fetch<api::Code>(*this, ctx, "POST", "/v1/code");
}

Reply<api::Code> Client::NewCodeVia(const base::Context& ctx, std::string_view backend_id) const {
  return Fetch<api::Code>(*this, ctx, "POST", "/v1/code",
                          Object().Str("backend_id", backend_id).Take());
}

base::Status Client::CancelCode(const base::Context& ctx) const {
  return Call(*this, ctx, "DELETE", "/v1/code");
}

Reply<PairResult> Client::Join(const base::Context& ctx, std::string_view code) const {
  return Fetch<PairResult>(*this, ctx, "POST", "/v1/join", Object().Str("code", code).Take());
}

Reply<PairResult> Client::JoinVia(const base::Context& ctx, std::string_view code,
                                  std::string_view backend_id) const {
  return Fetch<PairResult>(*this, ctx, "POST", "/v1/join",
                           Object().Str("code", code).Str("backend_id", backend_id).Take());
}

Reply<PairResult> Client::Pair(const base::Context& ctx, std::string_view addr) const {
  return Fetch<PairResult>(*this, ctx, "POST", "/v1/peers", Object().Str("addr", addr).Take());
}

Reply<PairResult> Client::PairVia(const base::Context& ctx, std::string_view addr,
                                  std::string_view backend_id) const {
  return Fetch<PairResult>(*this, ctx, "POST", "/v1/peers",
                           Object().Str("addr", addr).Str("backend_id", backend_id).Take());
}

namespace {

Reply<std::string> Ticket(const Client& c, const base::Context& ctx, internal::Body body) {
  Reply<std::string> r;
  r.status = c.DoWithStatus(
      ctx, "POST", "/v1/pairing-ticket", std::move(body),
      [&r](std::string_view b) { return internal::DecodeStringMember(b, "ticket", r.value); }, 200);
  return r;
}

}  // namespace

Reply<std::string> Client::ExportTicket(const base::Context& ctx) const {
  return Ticket(*this, ctx, std::nullopt);
}

Reply<std::string> Client::ExportTicketVia(const base::Context& ctx,
                                           std::string_view backend_id) const {
  return Ticket(*this, ctx, Object().Str("backend_id", backend_id).Take());
}

Reply<PeerStatus> Client::AddChannel(const base::Context& ctx, std::string_view backend_id,
                                     std::string_view name) const {
  return FetchWith<PeerStatus>(*this, ctx, "POST", "/v1/channels",
                               ChannelAdd{std::string(backend_id), std::string(name)});
}

Reply<PeerStatus> Client::UpdateChannel(const base::Context& ctx, std::string_view id,
                                        const ChannelUpdate& update) const {
  return FetchWith<PeerStatus>(*this, ctx, "PATCH", "/v1/channels/" + std::string(id), update);
}

base::Status Client::RemoveChannel(const base::Context& ctx, std::string_view id,
                                   int64_t revision) const {
  Query q;
  q.AddInt("revision", revision);
  return Call(*this, ctx, "DELETE", q.Append("/v1/channels/" + std::string(id)));
}

Reply<PeerStatus> Client::PairChannel(const base::Context& ctx, std::string_view backend_id,
                                      std::string_view code, bool resume) const {
  return FetchWith<PeerStatus>(
      *this, ctx, "POST", "/v1/channels/pair",
      ChannelPairRequest{std::string(backend_id), std::string(code), resume});
}

Reply<base::json::Value> Client::SetBindingSync(const base::Context& ctx, std::string_view id,
                                                const BindingEdit& edit) const {
  return FetchWith<base::json::Value>(*this, ctx, "PATCH", "/v1/bindings/" + EscapePath(id), edit);
}

base::Status Client::RemoveBinding(const base::Context& ctx, std::string_view id,
                                   int64_t revision) const {
  Query q;
  q.AddInt("revision", revision);
  return Call(*this, ctx, "DELETE", q.Append("/v1/bindings/" + EscapePath(id)));
}

Reply<api::Transfer> Client::StartTransfer(const base::Context& ctx,
                                           const clip::Snapshot& snapshot) const {
  return FetchWith<api::Transfer>(*this, ctx, "POST", "/v1/transfers",
                                  StartTransferInput{snapshot});
}

Reply<api::Transfer> Client::Transfer(const base::Context& ctx, std::string_view id) const {
  return Fetch<api::Transfer>(*this, ctx, "GET", "/v1/transfers/" + EscapePath(id));
}

base::Status Client::CancelTransfer(const base::Context& ctx, std::string_view id) const {
  return Call(*this, ctx, "DELETE", "/v1/transfers/" + EscapePath(id));
}

Reply<std::vector<ReceivedItem>> Client::Receive(const base::Context& ctx,
                                                 std::string_view source) const {
  Reply<ReceiveResult> r = FetchWith<ReceiveResult>(*this, ctx, "POST", "/v1/receive",
                                                    ReceiveInput{std::string(source)});
  return {std::move(r.value.items), std::move(r.status)};
}

}  // namespace zuvi::api
