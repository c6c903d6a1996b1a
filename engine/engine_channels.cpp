// The Engine's external-channel calls: each forwards to the channel service
// (engine/devices/channel_service.h).
#include "engine/core.h"
#include "engine/devices/channel_service.h"
#include "engine/engine.h"

namespace zuvi::engine {

base::Result<Channel> Engine::PairChannel(const base::Context& ctx, const PairChannelRequest& req) {
  return core_->channels->PairChannel(ctx, req);
}

base::Result<Channel> Engine::AddChannel(const base::Context& ctx, const AddChannelRequest& req) {
  return core_->channels->AddChannel(ctx, req);
}

base::Status Engine::EnsureDefaultChannel(const base::Context& ctx, const AddChannelRequest& req) {
  return core_->channels->EnsureDefaultChannel(ctx, req);
}

base::Result<std::vector<Channel>> Engine::ListChannels(const base::Context& ctx) {
  return core_->channels->ListChannels(ctx);
}

base::Result<Channel> Engine::GetChannel(const base::Context& ctx, std::string_view id) {
  return core_->channels->GetChannel(ctx, id);
}

base::Result<std::vector<Peer>> Engine::ListPeers(const base::Context& ctx) {
  return core_->channels->ListPeers(ctx);
}

base::Result<Channel> Engine::RenameChannel(const base::Context& ctx,
                                            const RenameChannelRequest& req) {
  return core_->channels->RenameChannel(ctx, req);
}

base::Result<Channel> Engine::SetChannelEnabled(const base::Context& ctx,
                                                const SetChannelEnabledRequest& req) {
  return core_->channels->SetChannelEnabled(ctx, req);
}

base::Result<Channel> Engine::SetChannelAutoApply(const base::Context& ctx,
                                                  const SetChannelAutoApplyRequest& req) {
  return core_->channels->SetChannelAutoApply(ctx, req);
}

base::Status Engine::RemoveChannel(const base::Context& ctx, const RemoveChannelRequest& req) {
  return core_->channels->RemoveChannel(ctx, req);
}

}  // namespace zuvi::engine
