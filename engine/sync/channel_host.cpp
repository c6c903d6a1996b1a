// The host services sync offers a channel backend's plugin: finding a channel by its remote
// context, asking whether content may travel on a channel, and receiving content on one.
#include <mutex>
#include <utility>

#include "engine/content/content_types.h"
#include "engine/core.h"
#include "engine/core/error.h"
#include "engine/devices/channel_types.h"
#include "engine/lifecycle.h"
#include "engine/sync/receive_util.h"
#include "engine/sync/sync_service.h"
#include "internal/store/store.h"

namespace zuvi::engine::sync {
namespace {

// Synchronisation runs: the engine is running, networking is active and sync is on.
bool SyncRunningLocked(const Core& core) {
  return core.life == Lifecycle::kRunning && core.runtime == RuntimeState::kActive &&
         core.settings->ValueLocked().sync.enabled;
}

base::Status Declined() { return Fail(codes::kUnavailable, "the content was declined"); }

}  // namespace

base::Result<std::vector<std::string>> EnabledChannels(Core& core, std::string_view backend) {
  ZUVI_ASSIGN_OR_RETURN(std::vector<store::Channel> all, core.storage->Db().Channels());
  std::vector<std::string> ids;
  for (const store::Channel& ch : all) {
    if (ch.InstanceID == backend && ch.Enabled) ids.push_back(ch.ID);
  }
  return ids;
}

std::vector<std::string> SyncService::ImageFileBackendsLocked() {
  std::vector<std::string> out;
  for (const auto& b : AllBackendsLocked()) {
    const BackendDescription d = b->Describe();
    if (!d.external_channels || !d.image_files_as_images || d.preparing) continue;
    const std::string id = b->ID();
    auto channels = EnabledChannels(*core_, id);
    if (channels && !channels->empty()) out.push_back(id);
  }
  return out;
}

base::Result<std::string> SyncService::ResolveChannel(const base::Context& ctx,
                                                      std::string_view backend,
                                                      std::span<const uint8_t> remote_context) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, life_->Enter(ctx));
  {
    std::lock_guard lock(core_->mu());
    if (!SyncRunningLocked(*core_)) return std::string();
  }
  auto ch = core_->storage->Db().ChannelByContext(backend, remote_context);
  if (!ch) {
    if (ch.error().Is(store::kErrNoChannel)) return std::string();
    return base::Err(ChannelStoreErr(ch.error()));
  }
  if (!ch->Enabled) return std::string();
  return ch->ID;
}

base::Result<bool> SyncService::AuthorizeChannel(const base::Context& ctx, std::string_view backend,
                                                 std::string_view channel, std::string_view mime) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, life_->Enter(ctx));
  ZUVI_ASSIGN_OR_RETURN(std::optional<store::Channel> allowed,
                        ChannelAllowed(*core_, backend, channel));
  if (!allowed) return false;
  BackendSwitches sw;
  {
    std::lock_guard lock(core_->mu());
    if (!SyncRunningLocked(*core_)) return false;
    sw = core_->settings->PolicyOfLocked(backend);
  }
  if (mime.empty()) return true;
  if (mime == kDirectoryManifestMIME) return sw.files;
  if (mime.starts_with("image/")) return sw.images;
  return sw.text;
}

base::Status SyncService::ReceiveOnChannel(const base::Context& ctx, std::string_view backend,
                                           std::string_view channel, ChannelReceived received) {
  {
    auto allowed = ChannelAllowed(*core_, backend, channel);
    if (!allowed || !*allowed) return Declined();
  }
  if (received.parts.empty() || received.parts.size() > kMaxChannelReceiveParts) {
    return Declined();
  }
  ReceiveRequest req;
  req.ctx = ctx;
  req.source_application = received.source_application;
  req.backend = std::string(backend);
  req.source = std::string(channel);
  req.channel = std::string(channel);
  req.origin = std::string(channel);
  req.transfer = received.transfer;
  req.view = received.view;
  clip::Snapshot snap;
  snap.source_application = std::move(received.source_application);
  for (ChannelReceived::Part& p : received.parts) {
    if (p.mime.empty() || p.data.empty()) return Declined();
    const auto size = static_cast<int64_t>(p.data.size());
    req.total += size;
    req.parts.push_back(ReceivePart{false, size, p.mime});
    clip::Part part;
    part.format = std::move(p.mime);
    part.data = std::move(p.data);
    snap.parts.push_back(std::move(part));
  }
  AdmitResult admitted = Admit(req);
  if (admitted.result != ReceiveResult::kAdmitted || !admitted.admission) return Declined();
  admitted.admission->Done(std::move(snap), std::string(), true);
  return {};
}

}  // namespace zuvi::engine::sync
