#include "base/error.h"

namespace zuvi::base {

Error::Error(std::string message) : message_(std::move(message)) {}

Error::Error(const ErrorKind& kind) : message_(kind.text()), kind_(&kind) {}

Error::Error(const ErrorKind& kind, std::string message)
    : message_(std::move(message)), kind_(&kind) {}

bool Error::Is(const ErrorKind& kind) const {
  if (kind_ == &kind) return true;
  if (cause_ && cause_->Is(kind)) return true;
  for (const Error& e : joined_) {
    if (e.Is(kind)) return true;
  }
  return false;
}

Error Wrap(Error err, std::string_view prefix) {
  Error out;
  out.message_.reserve(prefix.size() + 2 + err.message_.size());
  out.message_.append(prefix).append(": ").append(err.message_);
  out.cause_ = std::make_shared<const Error>(std::move(err));
  return out;
}

Error WrapAs(const ErrorKind& kind, Error err, std::string_view prefix) {
  Error out = Wrap(std::move(err), prefix);
  out.kind_ = &kind;
  return out;
}

Error Join(std::vector<Error> errors) {
  if (errors.size() == 1) return std::move(errors.front());
  Error out;
  for (size_t i = 0; i < errors.size(); ++i) {
    if (i > 0) out.message_.push_back('\n');
    out.message_.append(errors[i].message_);
  }
  out.joined_ = std::move(errors);
  return out;
}

}  // namespace zuvi::base
