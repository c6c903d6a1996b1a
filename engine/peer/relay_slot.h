// The relay fallbacks of the peer-session backends of one engine. The relay transport fills the
// slot once it is attached to the engine; a backend holds the slot's forwarder for its instance
// from its creation on, so backends made before and after that see the same object. Until a
// factory is set (and after it is cleared) the forwarder behaves as NullRelay.
//
// Thread safety: every method may be called from any thread. The slot's mutex is never held
// while a factory or a fallback runs.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "engine/peer/relay.h"

namespace zuvi::engine::peer {

class RelaySlot {
 public:
  using Factory = std::function<std::shared_ptr<RelayFallbacks>(const std::string& backend_id)>;

  RelaySlot();
  // Each backend's fallbacks are made by factory on first use; an empty factory stops relaying.
  void SetFactory(Factory factory);
  // The forwarder of one backend instance.
  std::shared_ptr<RelayFallbacks> For(std::string backend_id);

 private:
  struct Shared {
    std::mutex mu;
    Factory factory;     // guarded by mu
    uint64_t epoch = 0;  // guarded by mu: raised by every SetFactory
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace zuvi::engine::peer
