// A record encoded as a raw JSON value, for the params and results the hosts pass on unread.
#pragma once

#include <string>
#include <utility>

#include "base/error.h"
#include "base/json.h"
#include "plugin/rpc/codec.h"
#include "plugin/rpc/error.h"

namespace zuvi::plugin::rpc {

// v encoded as a raw JSON value; a value that does not encode is an internal error.
template <typename T>
base::Result<base::json::Raw> EncodeRaw(const T& v) {
  base::Result<std::string> s = Encode(v);
  if (!s) return base::Err(MakeError(kCodeInternal));
  return base::json::Raw{std::move(*s)};
}

}  // namespace zuvi::plugin::rpc
