// The error model of the plugin RPC protocol: the fixed table of 25 codes, the Error detail that
// calls return and responses carry, and the mapping of any failure onto a code.
//
//   base::Error e = rpc::MakeError(rpc::kCodeUnavailable);     // "plugin rpc: unavailable"
//   if (const rpc::Error* re = e.As<rpc::Error>()) ... re->code
//
// Thread safety: values and pure functions.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "plugin/rpc/codec.h"

namespace zuvi::plugin::rpc {

// Every RPC Error value has this kind, so that callers can ask Is(kErrRPC).
inline const base::ErrorKind kErrRPC{"plugin rpc"};
// The connection was closed by Close (the closed-pipe error of the platform, in our terms).
inline const base::ErrorKind kErrConnClosed{"connection closed"};

inline constexpr std::string_view kCodeInvalidArgument = "invalid_argument";
inline constexpr std::string_view kCodeInvalidConfig = "invalid_config";
inline constexpr std::string_view kCodeInvalidState = "invalid_state";
inline constexpr std::string_view kCodeUnsupported = "unsupported";
inline constexpr std::string_view kCodePermissionDenied = "permission_denied";
inline constexpr std::string_view kCodeNotFound = "not_found";
inline constexpr std::string_view kCodeResourceExpired = "resource_expired";
inline constexpr std::string_view kCodeConflict = "conflict";
inline constexpr std::string_view kCodeLimitExceeded = "limit_exceeded";
inline constexpr std::string_view kCodeResourceExhausted = "resource_exhausted";
inline constexpr std::string_view kCodeUnavailable = "unavailable";
inline constexpr std::string_view kCodeTimeout = "timeout";
inline constexpr std::string_view kCodeCancelled = "cancelled";
inline constexpr std::string_view kCodePluginPanic = "plugin_panic";
inline constexpr std::string_view kCodeInternal = "internal";
inline constexpr std::string_view kCodeIdentityMismatch = "identity_mismatch";
inline constexpr std::string_view kCodeProtocolMismatch = "protocol_mismatch";
inline constexpr std::string_view kCodeSyncDisabled = "sync_disabled";
inline constexpr std::string_view kCodeSuspended = "suspended";
inline constexpr std::string_view kCodeNoTargets = "no_targets";
inline constexpr std::string_view kCodeSourceChanged = "source_changed";
inline constexpr std::string_view kCodeBadProof = "bad_proof";
inline constexpr std::string_view kCodeBadPairProof = "bad_pair_proof";
inline constexpr std::string_view kCodeReplay = "replay";
inline constexpr std::string_view kCodeBindingMismatch = "binding_mismatch";

// The 25 codes valid on the wire, in table order.
std::span<const std::string_view> KnownCodes();
bool IsKnownCode(std::string_view code);

// The detail of an RPC failure; attached to a base::Error of kind kErrRPC whose message is
// "plugin rpc: " and the code.
struct Error final : base::ErrorDetail {
  std::string code;
  bool retryable = false;
  uint64_t retry_after_ms = 0;
};

base::Error MakeError(std::string_view code, bool retryable = false, uint64_t retry_after_ms = 0);

// The RPC Error found anywhere in err's chain, or nullptr.
inline const Error* AsRPC(const base::Error& err) { return err.As<Error>(); }
// The code of the RPC Error in err's chain, or "" when there is none.
std::string_view CodeOf(const base::Error& err);

// An RPC Error in the chain is returned unchanged; a passed deadline gives timeout, a
// cancellation cancelled, anything else internal.
base::Error ToError(const base::Error& err);

// The wire form of an error in a RESPONSE.
struct ErrorBody {
  std::string code;
  bool retryable = false;
  U64 retry_after_ms;
};

}  // namespace zuvi::plugin::rpc

namespace zuvi::base::json {
template <>
struct Fields<plugin::rpc::ErrorBody> {
  using E = plugin::rpc::ErrorBody;
  static constexpr auto kList = FieldList{
      Field("code", &E::code),
      Field("retryable", &E::retryable),
      Field("retry_after_ms", &E::retry_after_ms),
  };
};
}  // namespace zuvi::base::json
