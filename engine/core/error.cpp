#include "engine/core/error.h"

#include <string_view>

#include "internal/rendezvous/client.h"

namespace zuvi::engine {

std::optional<base::Error> CodeFailure(const base::Error& err) {
  const std::string_view reason = rendezvous::Reason(err);
  if (reason == "expired") {
    return NewErr(codes::kExpired, "this code has expired or was already used; ask for a new one");
  }
  if (reason == "invalid") return NewErr(codes::kInvalid, "that is not a zuvi pairing code");
  if (reason == "incomplete") return NewErr(codes::kIncomplete, "enter all 6 digits of the code");
  if (reason == "unavailable") {
    return NewRetryableErr(
        codes::kUnavailable,
        "the pairing code service is unavailable; pair with the full address instead");
  }
  if (reason == "rate-limited") {
    return ToStatus(Error{Code(codes::kRateLimited), "too many tries; wait a minute and try again",
                          true, 60000});
  }
  return std::nullopt;
}

}  // namespace zuvi::engine
