#include "internal/startuptrace/startuptrace.h"

namespace zuvi::startuptrace {

namespace {
const base::ContextKey<PhaseFunc> kPhaseKey{"startuptrace.phase"};
}  // namespace

base::Context WithPhaseFunc(const base::Context& parent, PhaseFunc fn) {
  return base::WithValue(parent, kPhaseKey, std::move(fn));
}

EndFunc Phase(const base::Context& ctx, std::string_view phase) {
  const PhaseFunc* fn = ctx.Value(kPhaseKey);
  if (fn != nullptr && *fn) {
    if (EndFunc end = (*fn)(ctx, phase)) return end;
  }
  return [](const base::Error*) {};
}

}  // namespace zuvi::startuptrace
