#include "app/desktop/internal/guisession/activation.h"

#include "base/json.h"

namespace zuvi::guisession {

base::Result<Activation> DecodeActivation(const std::optional<std::string>& payload) {
  if (!payload || payload->empty() || *payload == "null") return Activation{};
  base::Result<base::json::Value> v = base::json::Parse(*payload);
  if (!v) return base::Err(v.error());
  using Kind = base::json::Value::Kind;
  if (v->kind() == Kind::kString) return Activation{.action = v->string_value()};
  if (v->kind() != Kind::kObject) return base::Err("invalid activation payload");
  Activation a;
  auto text = [&](std::string_view key, std::string& out) -> bool {
    const base::json::Value* m = v->Find(key);
    if (m == nullptr || m->is_null()) return true;
    if (m->kind() != Kind::kString) return false;
    out = m->string_value();
    return true;
  };
  std::string route;
  if (!text("action", a.action) || !text("route", route) || !text("token", a.token)) {
    return base::Err("invalid activation payload");
  }
  if (a.action.empty()) a.action = route;
  return a;
}

std::string EncodeActivationReply(const ActivationReply& r) {
  return std::string(R"({"claimed":)") + (r.claimed ? "true" : "false") + R"(,"ready":)" +
         (r.ready ? "true" : "false") + "}";
}

bool KnownRoute(std::string_view route) {
  return route == "settings" || route == "settings:notifications" || route == "devices" ||
         route == "main" || (route.starts_with("devices:") && route.size() > 8);
}

}  // namespace zuvi::guisession
