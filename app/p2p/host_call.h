// One request of the plugin to the engine, its answer decoded; nested under parent when it
// belongs to one.
//
// Thread safety: as Conn::Call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "plugin/rpc/codec.h"
#include "plugin/rpc/conn.h"

namespace zuvi::p2p {

// result: a record pointer, or nullptr for an empty answer.
template <typename R, typename P>
base::Status HostCall(const base::Context& ctx, plugin::rpc::Conn& host, std::string_view method,
                      uint64_t parent, const P& params, R result, int64_t timeout_ms) {
  plugin::rpc::CallOptions o;
  o.method = std::string(method);
  o.parent = parent;
  o.timeout_ms = timeout_ms;
  ZUVI_ASSIGN_OR_RETURN(std::string text, plugin::rpc::Encode(params));
  o.params = base::json::Raw{std::move(text)};
  if constexpr (std::is_same_v<R, std::nullptr_t>) {
    return host.Call(ctx, nullptr, std::move(o)).status;
  } else {
    return host.Call(ctx, result, std::move(o)).status;
  }
}

}  // namespace zuvi::p2p
