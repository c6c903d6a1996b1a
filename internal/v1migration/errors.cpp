#include "internal/v1migration/errors.h"

#include <memory>

namespace zuvi::v1migration {

base::Error CredentialFailureError(std::string_view reason) {
  std::string text = "v1 migration: ";
  text += reason;
  text += "; supply the old passphrase";
  return base::Error(kErrCredentials, std::move(text))
      .WithDetail(std::make_shared<CredentialFailure>(std::string(reason)));
}

}  // namespace zuvi::v1migration
