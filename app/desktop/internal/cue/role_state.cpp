#include "app/desktop/internal/cue/role_state.h"

#include <memory>
#include <thread>

#include "app/desktop/internal/cue/receive.h"
#include "base/sync.h"
#include "platform/host.h"

namespace zuvi::cue {

namespace {

constexpr int64_t kPerfCallMs = 500;

}  // namespace

InitialCueState FetchInitialCueState(const base::Context& ctx, const api::Client& client) {
  InitialCueState out;
  if (api::Reply<std::optional<api::CueSlot>> cue = client.Cue(ctx)) out.slot = std::move(*cue);
  api::Reply<std::vector<base::json::Value>> ops = client.Operations(ctx, true, "");
  if (!ops) return out;
  for (const base::json::Value& op : *ops) {
    if (!IsLargeReceive(op)) continue;
    const base::json::Value* receive = op.Find("receive");
    const base::json::Value* peer = receive != nullptr ? receive->Find("peer_id") : nullptr;
    const std::string peer_id = peer != nullptr && peer->kind() == base::json::Value::Kind::kString
                                    ? peer->string_value()
                                    : std::string();
    std::optional<ReceiveSnapshot> s =
        ReceiveSnapshotFromOperation(ResolvePeerDisplayName(ctx, client, peer_id), op);
    if (s) {
      out.receive = std::move(s);
      return out;
    }
  }
  return out;
}

std::string PeerDisplayName(const api::Status& status, std::string_view device_id) {
  for (const api::PeerStatus& p : status.peers) {
    if (p.id != device_id) continue;
    if (!p.name.empty()) return p.name;
    if (!p.user_name.empty()) return p.user_name;
    return p.reported_name;
  }
  return {};
}

std::string ResolvePeerDisplayName(const base::Context& ctx, const api::Client& client,
                                   std::string_view device_id) {
  api::Reply<api::Status> status = client.Status(ctx);
  if (!status) return {};
  return PeerDisplayName(*status, device_id);
}

std::function<void()> StartOnDemandPerfRegistration(const base::Context& ctx,
                                                    const api::Client& client, std::string role,
                                                    int64_t interval_ms) {
  const int pid = platform::CurrentPid();
  auto register_once = [&client, role, pid](const base::Context& parent) {
    auto [c, cancel] = base::WithTimeout(parent, kPerfCallMs);
    (void)client.RegisterAuditPerfProcess(c, role, pid);
  };
  register_once(ctx);
  auto [loop_ctx, stop] = base::WithCancel(ctx);
  auto finished = std::make_shared<base::Event>();
  std::thread([loop_ctx = loop_ctx, register_once, interval_ms, finished] {
    while (loop_ctx.SleepFor(interval_ms)) register_once(loop_ctx);
    finished->Set();
  }).detach();
  auto stop_loop = std::make_shared<base::CancelFunc>(std::move(stop));
  return [&client, role, pid, stop_loop, finished] {
    (*stop_loop)();
    (void)finished->Wait(base::Context::Background());
    auto [c, cancel] = base::WithTimeout(base::Context::Background(), kPerfCallMs);
    (void)client.UnregisterAuditPerfProcess(c, role, pid);
  };
}

}  // namespace zuvi::cue
