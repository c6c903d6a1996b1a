#include "engine/core/startup_phase.h"

namespace zuvi::engine {

std::function<void(const base::Status&)> StartupPhase(const base::Context& ctx,
                                                      std::string_view phase) {
  StartupRecorder* const* recorder = ctx.Value(kStartupRecorderKey);
  if (recorder == nullptr || *recorder == nullptr) return [](const base::Status&) {};
  StartupRecorder* r = *recorder;
  r->Begin(phase);
  return [r, phase](const base::Status& result) { r->End(phase, result); };
}

}  // namespace zuvi::engine
