// The configuration document of GET and PUT /v1/config: the configuration package's State, with
// the JSON form the service reports it in.
//
// Thread safety: plain values.
#pragma once

#include "internal/localconfig/json_form.h"
#include "internal/localconfig/state.h"

namespace zuvi::api {

using ConfigState = config::State;

}  // namespace zuvi::api
