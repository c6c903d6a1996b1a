// What a peer transport tells the engine a paired device's build takes over the session: files
// over 2 GiB and original images (the second version adds GIF, HEIC, HEIF and WebP), as the peer
// announced them on its current session (sync_host.peer_features, from the plugin whenever that
// changes).
//
// Thread safety: values and pure functions.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "plugin/rpc/codec.h"

namespace zuvi::plugin::rpc {

inline constexpr std::string_view kMethodPeerFeatures = "sync_host.peer_features";

// The features of peer_id's current session, all false when it has none. sequence grows with
// every notice of one plugin process, so a late notice never replaces a newer one.
struct PeerFeaturesMsg {
  std::string peer_id;
  bool large_files = false;
  bool original_images = false;
  bool original_images_v2 = false;  // only with original_images
  U64 sequence;
};

base::Status Validate(const PeerFeaturesMsg& m);

}  // namespace zuvi::plugin::rpc

namespace zuvi::base::json {
template <>
struct Fields<plugin::rpc::PeerFeaturesMsg> {
  using R = plugin::rpc::PeerFeaturesMsg;
  static constexpr auto kList = FieldList{
      Field("peer_id", &R::peer_id), Field("large_files", &R::large_files),
      Field("original_images", &R::original_images),
      Field("original_images_v2", &R::original_images_v2), Field("sequence", &R::sequence)};
};
}  // namespace zuvi::base::json
