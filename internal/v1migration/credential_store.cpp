#include "internal/v1migration/credential_store.h"

#include "internal/v1migration/errors.h"
#include "platform/secret_service.h"

namespace zuvi::v1migration {

base::Result<SecretBytes> ReadSecretContext(const base::Context& ctx, std::string_view service,
                                            std::string_view account,
                                            const std::string& bus_address) {
  ZUVI_RETURN_IF_ERROR(ctx.Err());
  if (service.find('\0') != std::string_view::npos ||
      account.find('\0') != std::string_view::npos) {
    return base::Err(CredentialFailureError(kReasonInvalid));
  }
  platform::SecretQuery query;
  query.attributes = {{"service", std::string(service)}, {"account", std::string(account)}};
  query.max_bytes = kMaxCredentialBytes;
  SecretBytes out;
  auto st = platform::ReadServiceSecret(ctx, bus_address, query,
                                        [&out](std::span<const uint8_t> s) { out.Append(s); });
  if (ctx.Done()) {
    out.Clear();
    return base::Err(ctx.Err().error());
  }
  if (!st) {
    if (st.error().Is(platform::kErrSecretNotFound)) {
      return base::Err(CredentialFailureError(kReasonNotFound));
    }
    if (st.error().Is(platform::kErrSecretTooLarge)) return base::Err(kErrSourceFormat);
    return base::Err(CredentialFailureError(kReasonAccess));
  }
  return out;
}

CredentialReader SecretServiceReader(const base::Context& ctx, std::string bus_address) {
  return [&ctx, bus = std::move(bus_address)](std::string_view service, std::string_view name) {
    return ReadSecretContext(ctx, service, name, bus);
  };
}

}  // namespace zuvi::v1migration
