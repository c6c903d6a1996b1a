// Reading a named secret of the previous version from the desktop's credential store (the Secret
// Service on Linux): the item whose attributes "service" and "account" match.
//
// Thread safety: any thread; each read uses a bus connection of its own.
#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "internal/v1migration/secret.h"
#include "internal/v1migration/source.h"

namespace zuvi::v1migration {

inline constexpr size_t kMaxCredentialBytes = 1 << 20;

inline constexpr std::string_view kReasonInvalid =
    "Secret Service lookup parameters are invalid; select the original v1 profile";
inline constexpr std::string_view kReasonNotFound =
    "credential was not found in the Secret Service; use the original account and v1 credential "
    "service";
inline constexpr std::string_view kReasonAccess =
    "Secret Service access failed; unlock the keyring and allow access";

// The secret's bytes. A service or account holding a zero character, a missing item and a failed
// access are credential failures with their reasons; a secret over 1 MiB is kErrSourceFormat. A
// context that is done before the lookup returns its error without one; a context done when the
// lookup returns gives its error and no bytes. bus_address empty: the desktop session's bus.
base::Result<SecretBytes> ReadSecretContext(const base::Context& ctx, std::string_view service,
                                            std::string_view account,
                                            const std::string& bus_address = "");

// A credential reader over ReadSecretContext; ctx must outlive the reader.
CredentialReader SecretServiceReader(const base::Context& ctx, std::string bus_address = "");

}  // namespace zuvi::v1migration
