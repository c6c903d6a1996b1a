#include "plugin/rpc/error.h"

#include <array>
#include <memory>

#include "base/context.h"

namespace zuvi::plugin::rpc {
namespace {

constexpr std::array<std::string_view, 25> kCodes{
    kCodeInvalidArgument,  kCodeInvalidConfig,     kCodeInvalidState,    kCodeUnsupported,
    kCodePermissionDenied, kCodeNotFound,          kCodeResourceExpired, kCodeConflict,
    kCodeLimitExceeded,    kCodeResourceExhausted, kCodeUnavailable,     kCodeTimeout,
    kCodeCancelled,        kCodePluginPanic,       kCodeInternal,        kCodeIdentityMismatch,
    kCodeProtocolMismatch, kCodeSyncDisabled,      kCodeSuspended,       kCodeNoTargets,
    kCodeSourceChanged,    kCodeBadProof,          kCodeBadPairProof,    kCodeReplay,
    kCodeBindingMismatch,
};

}  // namespace

std::span<const std::string_view> KnownCodes() { return kCodes; }

bool IsKnownCode(std::string_view code) {
  for (std::string_view c : kCodes) {
    if (c == code) return true;
  }
  return false;
}

base::Error MakeError(std::string_view code, bool retryable, uint64_t retry_after_ms) {
  auto detail = std::make_shared<Error>();
  detail->code = std::string(code);
  detail->retryable = retryable;
  detail->retry_after_ms = retry_after_ms;
  return base::Error(kErrRPC, "plugin rpc: " + std::string(code)).WithDetail(std::move(detail));
}

std::string_view CodeOf(const base::Error& err) {
  const Error* e = err.As<Error>();
  return e ? std::string_view(e->code) : std::string_view();
}

base::Error ToError(const base::Error& err) {
  if (err.As<Error>() != nullptr) return err;
  if (err.Is(base::kDeadlineExceeded)) return MakeError(kCodeTimeout);
  if (err.Is(base::kCanceled)) return MakeError(kCodeCancelled);
  return MakeError(kCodeInternal);
}

}  // namespace zuvi::plugin::rpc
