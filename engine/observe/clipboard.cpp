#include "engine/observe/clipboard.h"

#include <utility>

namespace zuvi::engine {

Clipboard::Clipboard(base::Clock& clock, const Hooks& hooks, ContentStore& content,
                     base::RankedMutex& engine_mu, std::string instance_id,
                     HostCapabilityState& host, AutoAppliedSeqs& auto_applied, ObserveGate& gate,
                     ObserveNeighbours& nb)
    : clock_(clock),
      hooks_(hooks),
      content_(content),
      mu_(engine_mu),
      instance_id_(std::move(instance_id)),
      host_(host),
      auto_applied_(auto_applied),
      gate_(gate),
      nb_(nb) {}

}  // namespace zuvi::engine
