#include "plugin/rpc/device_info_host.h"

#include <utility>

#include "plugin/rpc/codec.h"
#include "plugin/rpc/error.h"
#include "plugin/rpc/message_rules.h"

namespace zuvi::plugin::rpc {

void DeviceInfoHost::AddHandlers(Router& router) {
  router.Add(kMethodLocalDeviceInfo,
             [this](const base::Context&, const Call&) { return HandleLocal(); });
  router.Add(kMethodPeerDeviceInfo,
             [this](const base::Context&, const Call& call) { return HandleReport(call); });
}

void DeviceInfoHost::SetCallbacks(Local local, Report report) {
  std::lock_guard<std::mutex> lock(mu_);
  local_ = std::move(local);
  report_ = std::move(report);
}

Reply DeviceInfoHost::HandleLocal() {
  Local local;
  {
    std::lock_guard<std::mutex> lock(mu_);
    local = local_;
  }
  if (!local) return base::Err(MakeError(kCodeUnsupported));
  return ReplyWith(local());
}

Reply DeviceInfoHost::HandleReport(const Call& call) {
  PeerDeviceInfoMsg m;
  if (!DecodeValue(call.params, m) || !Validate(m)) return base::Err(InvalidArgument());
  Report report;
  {
    std::lock_guard<std::mutex> lock(mu_);
    report = report_;
  }
  if (!report) return base::Err(MakeError(kCodeUnsupported));
  report(m.connection_id, m.session_token, DeviceInfo{m.kind, m.os});
  return ReplyWith(Empty{});
}

}  // namespace zuvi::plugin::rpc
