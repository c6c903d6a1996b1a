// The errors every reader of a previous-version data directory reports. The four kinds are
// compared by identity (Error::Is); a credential failure carries the reason a stored credential
// could not be read and also matches kErrCredentials.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace zuvi::v1migration {

inline const base::ErrorKind kErrCredentials{
    "v1 migration: credentials unavailable or incorrect; supply the old passphrase"};
inline const base::ErrorKind kErrSourceFormat{"v1 migration: unsupported or damaged source format"};
inline const base::ErrorKind kErrContentMissing{
    "v1 migration: content missing or failed authentication"};
inline const base::ErrorKind kErrTags{"v1 migration: unsupported or damaged tags"};

// The reason of a credential failure, attached to its error.
struct CredentialFailure final : base::ErrorDetail {
  explicit CredentialFailure(std::string r) : reason(std::move(r)) {}
  std::string reason;
};

// "v1 migration: <reason>; supply the old passphrase", of kind kErrCredentials.
base::Error CredentialFailureError(std::string_view reason);
// The credential failure in err's chain, or nullptr.
inline const CredentialFailure* AsCredentialFailure(const base::Error& err) {
  return err.As<CredentialFailure>();
}

}  // namespace zuvi::v1migration
