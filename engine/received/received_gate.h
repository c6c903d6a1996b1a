// What the received-item, received-file and folder calls ask of the engine around them: the call
// gate and the closed check (ReceivedGate), and the settings, the sync backends' effective
// policies, the host's clipboard capabilities and the record of automatic applies they read
// (ReceivedNeighbours). The engine implements both (engine/received_host.h).
//
// Thread safety: every method may be called from any thread. Enter, Closed and DirectorySend take
// the engine lock `mu` themselves: call them without it. Methods ending in Locked REQUIRE mu held
// and do not take it.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "engine/content/content_store.h"
#include "engine/core/call_guard.h"
#include "engine/core/settings.h"

namespace zuvi::engine {

class ReceivedGate {
 public:
  virtual ~ReceivedGate() = default;
  // The entry guard of every engine call; keep it until the call returns.
  virtual base::Result<CallGuard> Enter(const base::Context& ctx) = 0;
  // Whether the engine is closed, for the calls that pass no entry guard.
  virtual bool Closed() = 0;
};

// What a folder snapshot may send, read at one settings revision.
struct DirectorySendPolicy {
  Settings settings;
  bool backend_takes_files = false;  // some sync backend's effective policy allows files
};

class ReceivedNeighbours {
 public:
  virtual ~ReceivedNeighbours() = default;
  // A copy of the settings and whether any sync backend fixed at creation may carry files under
  // its effective policy, both under one hold of mu; with no backend nothing takes files.
  virtual DirectorySendPolicy DirectorySend() = 0;
  // Whether c can be written to this host's clipboard under the effective policy of the sync
  // backend with this PluginID. REQUIRES: mu held.
  virtual bool AppliableLocked(const ContentObj& c, std::string_view backend) = 0;
  // Whether the effective policy of the sync backend with this PluginID allows images.
  // REQUIRES: mu held.
  virtual bool AllowsImagesLocked(std::string_view backend) = 0;
  // The highest send sequence applied automatically from this peer device; 0 when none was.
  // REQUIRES: mu held.
  virtual uint64_t LastAutoAppliedSeqLocked(std::string_view peer_id) = 0;
};

}  // namespace zuvi::engine
