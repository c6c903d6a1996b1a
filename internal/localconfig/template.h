// The commented template written when a profile has no config.toml yet. Only the [history],
// [storage] and [sync] headers are live lines; every key line is a comment, so the template reads
// as the built-in defaults.
//
// Thread safety: pure data and a function that touches only its path.
#pragma once

#include <string_view>

#include "base/error.h"

namespace zuvi::config {

extern const std::string_view kTemplate;

// Creates path (mode 0600, exclusively) with kTemplate; an existing file, whatever it holds, is
// left alone and counts as success. Other failures are returned unchanged.
base::Status WriteTemplate(std::string_view path);

}  // namespace zuvi::config
