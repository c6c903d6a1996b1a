#include <string>

#include "internal/localpaths/localpaths.h"
#include "internal/quickopen/quickopen.h"

namespace zuvi::quickopen {

base::Status ExecuteOpenEffect(std::string_view target, std::string_view value,
                               const platform::DesktopSession& session) {
  if (target == "uri") {
    if (!ValidateURI(value)) return base::Err("unsupported or invalid URI");
    return platform::OpenWithDefaultApp(value, session);
  }
  if (target == "file") {
    if (!ValidateFilePath(value)) return base::Err("file cannot be opened directly");
    return platform::OpenWithDefaultApp(localpaths::CleanPath(value), session);
  }
  if (target == "reveal") {
    if (!ValidateRevealPath(value)) return base::Err("path to reveal does not exist or is invalid");
    return platform::RevealInFileManager(localpaths::CleanPath(value), session);
  }
  return base::Err("unknown open effect target");
}

base::Status ExecuteActionOutput(const std::optional<api::ActionOutput>& output,
                                 const platform::DesktopSession& session) {
  if (!output) return {};
  if (output->host_open) {
    return ExecuteOpenEffect(output->host_open->target, output->host_open->value, session);
  }
  if (output->effect && output->effect->kind() == base::json::Value::Kind::kObject) {
    const base::json::Value* kind = output->effect->Find("kind");
    const base::json::Value* url = output->effect->Find("url");
    if (kind != nullptr && kind->kind() == base::json::Value::Kind::kString &&
        kind->string_value() == "open_url") {
      const std::string value = url != nullptr && url->kind() == base::json::Value::Kind::kString
                                    ? url->string_value()
                                    : std::string();
      return ExecuteOpenEffect("uri", value, session);
    }
  }
  return {};
}

}  // namespace zuvi::quickopen
