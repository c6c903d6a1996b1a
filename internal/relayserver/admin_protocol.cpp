#include "internal/relayserver/admin_protocol.h"

#include "base/json.h"
#include "base/text.h"
#include "internal/relaycrypto/relaycrypto.h"
#include "internal/relayserver/answers.h"
#include "internal/relayserver/control_call.h"

namespace zuvi::relay {

std::string AnswerAdmin(RelayCore& core, const base::Context& ctx, std::string_view line) {
  const auto fail = [](std::string_view why) {
    return "{\"ok\":false,\"error\":" + Quoted(why) + "}";
  };
  auto v = base::json::Parse(line);
  if (!v || v->kind() != base::json::Value::Kind::kObject) return fail("malformed request");
  const auto text = [&](std::string_view k) -> std::string {
    const base::json::Value* m = v->Find(k);
    return m != nullptr && m->kind() == base::json::Value::Kind::kString ? m->string_value() : "";
  };
  const auto number = [&](std::string_view k, int64_t def) -> int64_t {
    const base::json::Value* m = v->Find(k);
    if (m == nullptr || m->kind() != base::json::Value::Kind::kNumber) return def;
    return m->ToInt64().value_or(def);
  };
  const std::string op = text("op");
  if (op == "ping") return "{\"ok\":true}";
  if (op == "add_key") {
    const std::string key = std::string(base::TrimSpace(text("key")));
    if (key.empty()) return fail("key missing");
    const std::string hash = relaycrypto::TokenHash(key);
    if (auto st = core.store->AddKey(ctx, hash, number("expires_ms", 0)); !st) {
      (void)StoreFailed("admin add_key", st.error());
      return fail("store failed");
    }
    return "{\"ok\":true,\"key_hash\":" + Quoted(hash) + "}";
  }
  if (op == "revoke_key") {
    std::string hash = text("key_hash");
    if (const std::string key = std::string(base::TrimSpace(text("key"))); !key.empty()) {
      hash = relaycrypto::TokenHash(key);
    }
    if (hash.empty()) return fail("key missing");
    auto revoked = core.store->RevokeKey(ctx, base::AsciiLower(hash));
    if (!revoked) {
      (void)StoreFailed("admin revoke_key", revoked.error());
      return fail("store failed");
    }
    return std::string("{\"ok\":true,\"revoked\":") + (*revoked ? "true" : "false") + "}";
  }
  return fail("unknown op");
}

}  // namespace zuvi::relay
