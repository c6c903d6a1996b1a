// Test helper: a validator's outcome as one comparable text.
#pragma once

#include <string>

#include "base/error.h"
#include "base/json.h"
#include "plugin/rpc/error.h"
#include "plugin/rpc/frame.h"

namespace zuvi::plugin::rpc::testing {

// "" for success, the RPC code for an RPC Error, the protocol detail for a protocol error, and
// the message otherwise.
inline std::string Outcome(const base::Status& st) {
  if (st) return "";
  if (std::string_view code = CodeOf(st.error()); !code.empty()) return std::string(code);
  const std::string& msg = st.error().message();
  const std::string prefix = std::string(kErrProtocol.text()) + ": ";
  if (st.error().Is(kErrProtocol) && msg.starts_with(prefix)) return msg.substr(prefix.size());
  return msg;
}

inline std::string Hex64(char c = 'a') { return std::string(64, c); }

// A message as the raw JSON a call's params or result carry.
inline base::json::Raw RawOf(const auto& v) { return base::json::Raw{*Encode(v)}; }

}  // namespace zuvi::plugin::rpc::testing
