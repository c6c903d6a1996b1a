#include "internal/enginerecords/error.h"

#include <memory>
#include <optional>

#include "base/context.h"

namespace zuvi::enginerecords {
namespace {

// Carries the record inside a base::Error. The detail object is the error's identity: copies of a
// base::Error share it, so the shared errors stay recognisable after any wrapping.
struct EngineDetail final : base::ErrorDetail, std::enable_shared_from_this<EngineDetail> {
  EngineDetail(Error e, const base::ErrorKind* k) : err(std::move(e)), kind(k) {}
  Error err;
  const base::ErrorKind* kind;
};

base::Error Build(std::shared_ptr<const EngineDetail> detail) {
  base::Error out(*detail->kind, detail->err.Text());
  return std::move(out).WithDetail(std::move(detail));
}

base::Error Make(Error e, const base::ErrorKind& kind = kErrEngine) {
  return Build(std::make_shared<const EngineDetail>(std::move(e), &kind));
}

}  // namespace

std::string Error::Text() const {
  std::string out;
  out.reserve(code.size() + 2 + message.size());
  out.append(code).append(": ").append(message);
  return out;
}

base::Error NewErr(std::string_view code, std::string_view message) {
  return Make(Error{Code(code), std::string(message)});
}

base::Error NewRetryableErr(std::string_view code, std::string_view message) {
  return Make(Error{Code(code), std::string(message), true});
}

base::Error ToStatus(Error e) { return Make(std::move(e)); }

base::Error CtxErr(const base::Error& err) {
  if (err.Is(base::kDeadlineExceeded)) {
    return Make(Error{Code(codes::kTimeout), "the operation timed out", true},
                base::kDeadlineExceeded);
  }
  return Make(Error{Code(codes::kCancelled), "the operation was cancelled"}, base::kCanceled);
}

const Error* FindError(const base::Error& err) {
  const EngineDetail* d = err.As<EngineDetail>();
  return d != nullptr ? &d->err : nullptr;
}

base::Error AsError(const base::Error& err) {
  if (const EngineDetail* d = err.As<EngineDetail>()) {
    if (err.kind() == d->kind && err.message() == d->err.Text()) return err;  // itself
    return Build(d->shared_from_this());
  }
  if (err.Is(base::kCanceled) || err.Is(base::kDeadlineExceeded)) return CtxErr(err);
  return NewErr(codes::kInternal, "internal error");
}

Error ErrorOf(const base::Error& err) {
  if (const Error* e = FindError(err)) return *e;
  return *FindError(AsError(err));
}

const base::Error& ErrClosed() {
  static const base::Error kErr = NewErr(codes::kClosed, "the engine is closed");
  return kErr;
}

const base::Error& ErrCrossNetworkLimit() {
  static const base::Error kErr =
      NewErr(codes::kLimitExceeded, "files exceed the cross-network file limit");
  return kErr;
}

const base::Error& ErrReceiveDiscarded() {
  static const base::Error kErr = NewErr(codes::kCancelled, "receive discarded by user");
  return kErr;
}

bool IsShared(const base::Error& err, const base::Error& shared) {
  const EngineDetail* mine = err.As<EngineDetail>();
  return mine != nullptr && mine == shared.As<EngineDetail>();
}

}  // namespace zuvi::enginerecords
