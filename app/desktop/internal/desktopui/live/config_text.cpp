#include "app/desktop/internal/desktopui/live/config_text.h"

#include "base/fs.h"
#include "internal/localconfig/edit.h"

namespace zuvi::desktopui {
namespace {

// The service refuses a configuration file larger than this.
constexpr size_t kMaxConfigBytes = 16 * 1024 * 1024;

}  // namespace

base::Result<std::string> EditedConfigText(const api::ConfigState& in_force,
                                           const config::Config& next, bool clear_access_key) {
  std::string file;
  if (!in_force.path.empty()) {
    base::Result<std::string> read = base::ReadFile(in_force.path, kMaxConfigBytes);
    if (read) {
      file = std::move(*read);
    } else if (!read.error().Is(base::kErrNotExist)) {
      return base::Err("cannot read " + in_force.path + ": " + read.error().message());
    }
  }
  return config::EditText(file, in_force.config, next, {.clear_access_key = clear_access_key});
}

}  // namespace zuvi::desktopui
