#include "internal/localapi/errors.h"

#include <memory>
#include <utility>

namespace zuvi::api {
namespace {

struct ErrorDetail final : base::ErrorDetail {
  explicit ErrorDetail(Error e) : err(std::move(e)) {}
  Error err;
};

struct EngineDetail final : base::ErrorDetail {
  explicit EngineDetail(EngineError e) : err(std::move(e)) {}
  EngineError err;
};

}  // namespace

base::Error NewError(std::string message, std::string reason, int status) {
  base::Error out(kErrLocalAPI, message);
  return std::move(out).WithDetail(
      std::make_shared<const ErrorDetail>(Error{std::move(message), std::move(reason), status}));
}

base::Error NewEngineError(EngineError e) {
  std::string text = e.code;
  text.append(": ").append(e.message);
  base::Error out(kErrServiceEngine, std::move(text));
  return std::move(out).WithDetail(std::make_shared<const EngineDetail>(std::move(e)));
}

const Error* FindError(const base::Error& err) {
  const ErrorDetail* d = err.As<ErrorDetail>();
  return d != nullptr ? &d->err : nullptr;
}

const EngineError* FindEngineError(const base::Error& err) {
  const EngineDetail* d = err.As<EngineDetail>();
  return d != nullptr ? &d->err : nullptr;
}

std::string ReasonOf(const base::Error& err) {
  if (const Error* e = FindError(err)) return e->reason;
  if (const EngineError* e = FindEngineError(err)) return e->code;
  return {};
}

std::string ReasonOf(const base::Status& status) {
  return status ? std::string() : ReasonOf(status.error());
}

}  // namespace zuvi::api
