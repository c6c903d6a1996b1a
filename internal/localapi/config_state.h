// The configuration document of GET and PUT /v1/config, as the service sends it.
//
// Thread safety: plain values.
#pragma once

#include "base/json.h"

namespace zuvi::api {

// Passed on as parsed JSON; callers decode it into the configuration package's State.
using ConfigState = base::json::Value;

}  // namespace zuvi::api
