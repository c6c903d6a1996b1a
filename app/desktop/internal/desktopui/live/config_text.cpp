#include "app/desktop/internal/desktopui/live/config_text.h"

#include "base/fs.h"
#include "internal/localconfig/edit.h"
#include "internal/localconfig/toml_writer.h"

namespace zuvi::desktopui {
namespace {

// The service refuses a configuration file larger than this.
constexpr size_t kMaxConfigBytes = 16 * 1024 * 1024;

}  // namespace

base::Result<std::string> EditedConfigText(const api::ConfigState& in_force,
                                           const config::Config& next, bool clear_access_key) {
  std::string file;
  if (in_force.path.empty()) {
    // No file named: the whole configuration in force stands for it, so that nothing is lost.
    base::Result<std::string> whole = config::EncodeToml(in_force.config);
    if (!whole) return base::Err(whole.error());
    file = std::move(*whole);
  } else if (base::Result<std::string> read = base::ReadFile(in_force.path, kMaxConfigBytes)) {
    file = std::move(*read);
  } else if (!read.error().Is(base::kErrNotExist)) {
    return base::Err("cannot read " + in_force.path + ": " + read.error().message());
  }
  return config::EditText(file, in_force.config, next, {.clear_access_key = clear_access_key});
}

}  // namespace zuvi::desktopui
