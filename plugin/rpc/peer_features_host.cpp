#include "plugin/rpc/peer_features_host.h"

#include "plugin/rpc/error.h"
#include "plugin/rpc/message_rules.h"
#include "plugin/rpc/messages_plugin.h"

namespace zuvi::plugin::rpc {

void PeerFeaturesHost::AddHandlers(Router& router) {
  router.Add(kMethodPeerFeatures,
             [this](const base::Context&, const Call& call) { return Handle(call); });
}

bool PeerFeaturesHost::LargeFiles(std::string_view peer_id) { return Of(peer_id).large_files; }

bool PeerFeaturesHost::OriginalImages(std::string_view peer_id) {
  return Of(peer_id).original_images;
}

bool PeerFeaturesHost::OriginalImagesV2(std::string_view peer_id) {
  return Of(peer_id).original_images_v2;
}

void PeerFeaturesHost::ProcessEnded() {
  std::lock_guard<std::mutex> lock(mu_);
  peers_.clear();
}

PeerFeaturesMsg PeerFeaturesHost::Of(std::string_view peer_id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = peers_.find(peer_id);
  return it == peers_.end() ? PeerFeaturesMsg{} : it->second;
}

Reply PeerFeaturesHost::Handle(const Call& call) {
  PeerFeaturesMsg m;
  if (!DecodeValue(call.params, m) || !Validate(m)) return base::Err(InvalidArgument());
  std::lock_guard<std::mutex> lock(mu_);
  auto it = peers_.find(m.peer_id);
  if (it == peers_.end()) {
    peers_.emplace(m.peer_id, std::move(m));
  } else if (it->second.sequence.value < m.sequence.value) {
    it->second = std::move(m);  // else a newer notice already arrived
  }
  return ReplyWith(Empty{});
}

}  // namespace zuvi::plugin::rpc
