// The engine's error record: a stable snake_case code, a fixed English message and a retry hint.
// It lives below the engine so that the rules of the engine's settings (settings.h), which the
// profile's configuration applies as well, refuse with it; engine/core/error.h names it in the
// engine's namespace.
//
// Public engine calls return base::Status / base::Result<T>; the base::Error they carry holds an
// engine Error as its detail (ErrorOf reads it back) and prints as "code: message". An error that
// stands for a context's end also has the context's kind (kCanceled or kDeadlineExceeded), so
// Is(base::kDeadlineExceeded) still holds for a timeout.
//
// Thread safety: values; the shared errors are immutable and may be used from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/json.h"

namespace zuvi::enginerecords {

// The closed vocabulary of error codes.
using Code = std::string;
namespace codes {
inline constexpr std::string_view kInvalidArgument = "invalid_argument";
inline constexpr std::string_view kInvalidState = "invalid_state";
inline constexpr std::string_view kNotFound = "not_found";
inline constexpr std::string_view kConflict = "conflict";
inline constexpr std::string_view kInUse = "in_use";
inline constexpr std::string_view kUnavailable = "unavailable";
inline constexpr std::string_view kUnsupported = "unsupported";
inline constexpr std::string_view kResourceExhausted = "resource_exhausted";
inline constexpr std::string_view kResourceExpired = "resource_expired";
inline constexpr std::string_view kLimitExceeded = "limit_exceeded";
inline constexpr std::string_view kTimeout = "timeout";
inline constexpr std::string_view kCancelled = "cancelled";
inline constexpr std::string_view kClosed = "closed";
inline constexpr std::string_view kSuspended = "suspended";
inline constexpr std::string_view kSyncDisabled = "sync_disabled";
inline constexpr std::string_view kSourceChanged = "source_changed";
inline constexpr std::string_view kIdentityMismatch = "identity_mismatch";
inline constexpr std::string_view kPermissionDenied = "permission_denied";
inline constexpr std::string_view kProtocolMismatch = "protocol_mismatch";
inline constexpr std::string_view kLanUnreachable = "lan_unreachable";
inline constexpr std::string_view kNoTargets = "no_targets";
inline constexpr std::string_view kResyncRequired = "resync_required";
inline constexpr std::string_view kInternal = "internal";
inline constexpr std::string_view kExpired = "expired";
inline constexpr std::string_view kInvalid = "invalid";
inline constexpr std::string_view kIncomplete = "incomplete";
inline constexpr std::string_view kRateLimited = "rate_limited";
}  // namespace codes

// The exported record; its JSON is what the local API carries.
struct Error {
  Code code;
  std::string message;  // without a final full stop
  bool retryable = false;
  int64_t retry_after_ms = 0;  // set only for rate_limited

  // "code: message".
  std::string Text() const;
  bool operator==(const Error&) const = default;
};

// The kind of every base::Error that carries an engine Error and is not a context's end.
inline const base::ErrorKind kErrEngine{"engine error"};

// A base::Error carrying a new engine Error with only code and message.
base::Error NewErr(std::string_view code, std::string_view message);
// The same, with the retry flag set.
base::Error NewRetryableErr(std::string_view code, std::string_view message);
// A base::Error carrying e as is.
base::Error ToStatus(Error e);
// Shorthand for `return Fail(codes::kX, "...")` in functions returning Status or Result.
inline std::unexpected<base::Error> Fail(std::string_view code, std::string_view message) {
  return base::Err(NewErr(code, message));
}

// For an error that is or wraps a passed deadline: timeout "the operation timed out" (retryable,
// still Is(kDeadlineExceeded)); for anything else: cancelled "the operation was cancelled"
// (Is(kCanceled)). Called with the error of a context that has ended.
base::Error CtxErr(const base::Error& err);
// The engine error anywhere in err's chain, returned as the same error (identity kept); else a
// context's end through CtxErr; else internal "internal error" with the cause dropped.
base::Error AsError(const base::Error& err);
// The engine Error record of AsError(err).
Error ErrorOf(const base::Error& err);
// The engine Error carried anywhere in err's chain, or nullptr. Lives as long as err.
const Error* FindError(const base::Error& err);

// The errors the engine recognises by identity, not by code.
const base::Error& ErrClosed();  // closed "the engine is closed"
const base::Error&
ErrCrossNetworkLimit();  // limit_exceeded "files exceed the cross-network file limit"
const base::Error& ErrReceiveDiscarded();  // cancelled "receive discarded by user"
// True when err carries the very shared error `shared` (one of the three above).
bool IsShared(const base::Error& err, const base::Error& shared);

}  // namespace zuvi::enginerecords

template <>
struct zuvi::base::json::Fields<zuvi::enginerecords::Error> {
  using E = zuvi::enginerecords::Error;
  static constexpr auto kList = FieldList{Field("code", &E::code), Field("message", &E::message),
                                          Field("retryable", &E::retryable, kOmitEmpty),
                                          Field("retry_after_ms", &E::retry_after_ms, kOmitEmpty)};
};
