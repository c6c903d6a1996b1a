#include "engine/peer/peer_send_set.h"

#include "engine/devices/directions.h"
#include "engine/sync/send_set.h"
#include "internal/store/store.h"

namespace zuvi::engine::peer {

sync::SendSet PeerSendSet(store::Store& db, std::string_view backend_id, std::string_view peer_id,
                          const sync::BackendView& view) {
  BindingSyncPolicy directions{"bidirectional", "bidirectional", "bidirectional"};
  if (auto b = db.InstanceBinding(peer_id, backend_id)) {
    directions =
        NormalizedPolicy(BindingSyncPolicy{b->Policy.Text, b->Policy.Images, b->Policy.Files});
  }
  const BackendSyncPolicy narrowed = ApplyBindingSendPolicy(view.policy, directions);
  const bool has_files = view.set.c && sync::HoldsFiles(*view.set.c);
  if (has_files && !narrowed.files) return {};
  return sync::BuildBackendSendSet(view.set.c, narrowed.text, narrowed.images, narrowed.files,
                                   backend_id == sync::kBuiltinP2P);
}

}  // namespace zuvi::engine::peer
