// The text a configuration edit sends to the service: the profile's config.toml as it stands,
// with only the keys the edit changed set in it, so that the defaults the user never set stay
// unset.
//
// Thread safety: reads the file; call it on a worker, never on the UI thread.
#pragma once

#include <string>

#include "base/error.h"
#include "internal/localapi/config_state.h"

namespace zuvi::desktopui {

// in_force: the configuration state the edit was made on (its path names the file); next: the
// edited configuration. A file that does not exist counts as empty; one that cannot be read
// fails with the reason; without a path the whole configuration in force stands for the file.
base::Result<std::string> EditedConfigText(const api::ConfigState& in_force,
                                           const config::Config& next,
                                           bool clear_access_key = false);

}  // namespace zuvi::desktopui
