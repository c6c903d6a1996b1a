#include <memory>

#include "plugin/settings/settings.h"

namespace zuvi::plugin::settings {

std::string Error::Message() const {
  std::string out = "settings: ";
  out.append(code);
  out.append(" at ");
  out.append(path);
  return out;
}

base::Error MakeError(std::string_view code, std::string path) {
  auto detail = std::make_shared<Error>();
  detail->code = std::string(code);
  detail->path = std::move(path);
  std::string message = detail->Message();
  return base::Error(kErrSettings, std::move(message)).WithDetail(std::move(detail));
}

std::string_view CodeOf(const base::Error& err) {
  const Error* e = AsSettings(err);
  return e != nullptr ? std::string_view(e->code) : std::string_view();
}

}  // namespace zuvi::plugin::settings
