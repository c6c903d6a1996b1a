// An owner's registrations of the senders its mailbox takes transfers from.
#include <optional>

#include "base/json.h"
#include "base/text.h"
#include "internal/relayserver/answers.h"
#include "internal/relayserver/control_api.h"

namespace zuvi::relay {
namespace {
// The body of a sender registration.
struct SenderRegistration {
  std::optional<int64_t> max_bytes;
};
}  // namespace
}  // namespace zuvi::relay

template <>
struct zuvi::base::json::Fields<zuvi::relay::SenderRegistration> {
  static constexpr auto kList =
      FieldList{Field("max_bytes", &zuvi::relay::SenderRegistration::max_bytes)};
};

namespace zuvi::relay {
namespace {

// A registration as strictly as every JSON record the relay reads: valid UTF-8, no duplicate or
// unknown keys, a cap of zero or more.
base::Result<int64_t> DecodeSenderRegistration(std::string_view body) {
  static constexpr base::json::ReadOptions kExact{.strict = true, .exact_utf8 = true};
  ZUVI_ASSIGN_OR_RETURN(auto reg, base::json::Unmarshal<SenderRegistration>(body, kExact));
  if (!reg.max_bytes || *reg.max_bytes < 0) return base::Err("sender registration: no max_bytes");
  return *reg.max_bytes;
}

}  // namespace

httpd::Response PutSender(const Call& call, std::string_view mailbox, std::string_view key) {
  if (auto refused = call.CheckOwner(mailbox)) return *refused;
  int64_t max_bytes = 0;
  if (!base::TrimSpace(call.req.body).empty()) {
    auto reg = DecodeSenderRegistration(call.req.body);
    if (!reg) return ErrorAnswer(400, "invalid_json");
    max_bytes = *reg;
  }
  if (key.size() != 64) return ErrorAnswer(400, "invalid_sender_key");
  if (auto st = call.core.store->PutSender(call.ctx, mailbox, key, max_bytes); !st) {
    return call.StoreFailed(st.error());
  }
  return EmptyAnswer(204);
}

httpd::Response DeleteSender(const Call& call, std::string_view mailbox, std::string_view key) {
  if (auto refused = call.CheckOwner(mailbox)) return *refused;
  auto gone = call.core.store->DeleteSender(call.ctx, mailbox, key);
  if (!gone) return call.StoreFailed(gone.error());
  return EmptyAnswer(*gone ? 204 : 404);
}

}  // namespace zuvi::relay
