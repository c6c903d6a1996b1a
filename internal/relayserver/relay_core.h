// What the parts of a relay share: its settings and store, the storage grants it signs, the path
// of its origin, the chunk hashes commits check against, the bell that wakes event streams, the
// streams each access key holds, and its counts. relay.h is the relay's face; the files it
// delegates to each take one idea (the control routes and their handlers, the storage origin, the
// admin protocol, the event stream).
//
// Thread safety: the store, the hashes, the bell, the places and the counts are safe on their own;
// the rest does not change once the relay is open.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "internal/relayserver/chunk_hashes.h"
#include "internal/relayserver/event_bell.h"
#include "internal/relayserver/relay_settings.h"
#include "internal/relayserver/relay_stats.h"
#include "internal/relayserver/storage_grants.h"
#include "internal/relayserver/store.h"
#include "internal/relayserver/stream_places.h"

namespace zuvi::relay {

struct RelayCore {
  Settings settings;
  std::unique_ptr<Store> store;
  StorageGrants grants;
  std::vector<std::string> base_segments;  // the origin's path, decoded
  // The chunk hashes commits check against, of as many transfers as are likely uploaded at once.
  ChunkHashes chunk_hashes{16};
  EventBell bell;
  StreamPlaces stream_places;
  StatsBoard stats;
};

}  // namespace zuvi::relay
