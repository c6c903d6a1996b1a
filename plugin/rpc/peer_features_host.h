// The host side of a peer transport's feature notices: keeps what each paired device's current
// session announced (sync_host.peer_features) and answers the engine's questions about files over
// 2 GiB and original images from it. A device without a notice, or whose plugin process ended,
// takes none of them.
//
// Thread safety: every method may be called from any thread; mu_ guards the table.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "plugin/rpc/conn.h"
#include "plugin/rpc/messages_peer_features.h"
#include "plugin/rpc/router.h"

namespace zuvi::plugin::rpc {

class PeerFeaturesHost {
 public:
  // Registers sync_host.peer_features. This object must outlive the router's connection.
  void AddHandlers(Router& router);

  bool LargeFiles(std::string_view peer_id);
  bool OriginalImages(std::string_view peer_id);
  bool OriginalImagesV2(std::string_view peer_id);

  // The plugin process ended: every device's features go with it.
  void ProcessEnded();

 private:
  Reply Handle(const Call& call);
  PeerFeaturesMsg Of(std::string_view peer_id);

  std::mutex mu_;
  std::map<std::string, PeerFeaturesMsg, std::less<>> peers_;
};

}  // namespace zuvi::plugin::rpc
