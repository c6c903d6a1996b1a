#include "engine/relay/coordinator_env.h"

namespace zuvi::engine::relay {

const std::string& CoordinatorEnv::BuiltinOrigin() const {
  static const std::string kBuiltin(relayclient::kOfficialOrigin);
  return cfg.official_origin.empty() ? kBuiltin : cfg.official_origin;
}

OfficialRelayAuthProvider* CoordinatorEnv::Official() const {
  return dynamic_cast<OfficialRelayAuthProvider*>(cfg.auth.get());
}

void CoordinatorEnv::LogStep(const base::Context& ctx, std::string_view step,
                             std::string_view result, const base::Error* err,
                             std::vector<base::LogAttr> extra) const {
  relayclient::LogRelayStep(ctx, gate->hooks().logger(), "sync.relay_receive", step, result, err,
                            extra);
}

}  // namespace zuvi::engine::relay
