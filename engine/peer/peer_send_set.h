// The part selection of one peer for an automatic send: the backend's switches narrowed by the
// peer's binding directions on that backend.
//
// Thread safety: reads the store; callable from any thread.
#pragma once

#include <string_view>

#include "engine/sync/backend.h"

namespace zuvi::store {
class Store;
}

namespace zuvi::engine::peer {

// The parts of view's content that an automatic send may carry to the peer over the backend
// instance: the binding's directions (empty ones read "bidirectional"; no binding reads all
// "bidirectional") narrow the view's policy. Content that holds files gets an empty set when
// files are not allowed, text and images included. An empty result means the peer gets nothing.
sync::SendSet PeerSendSet(store::Store& db, std::string_view backend_id, std::string_view peer_id,
                          const sync::BackendView& view);

}  // namespace zuvi::engine::peer
