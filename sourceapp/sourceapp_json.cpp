#include "sourceapp/json_fields.h"
#include "sourceapp/sourceapp.h"

namespace zuvi::sourceapp {

std::string Encode(const std::optional<Application>& app) {
  if (!app) return "";
  // Every field is a string or bytes, so writing cannot fail.
  return base::json::Marshal(*app).value_or("");
}

std::optional<Application> Decode(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  auto app = base::json::Unmarshal<Application>(bytes);
  if (!app || !Validate(*app)) return std::nullopt;
  return std::move(*app);
}

}  // namespace zuvi::sourceapp
