// The host's relay credentials: the access key to present at a relay origin and what to do when
// the relay refuses it. A host that runs the official relay fleet also offers the directory of
// official origins and provisions credentials for them.
//
// Thread safety: implementations are called from several relay threads at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"

namespace zuvi::engine::relay {

class RelayAuthProvider {
 public:
  virtual ~RelayAuthProvider() = default;
  // (key, true) when the device holds a credential for origin.
  virtual std::pair<std::string, bool> AccessKey(std::string_view origin) = 0;
  // The relay refused presented at origin; true asks the client to retry once with a fresh key.
  virtual bool OnUnauthorized(const base::Context& ctx, std::string_view origin,
                              std::string_view presented) = 0;
};

struct RelayDirectory {
  std::string preferred;
  std::vector<std::string> origins;
};

class OfficialRelayAuthProvider : public RelayAuthProvider {
 public:
  // Makes sure a credential exists for an official origin being drained.
  virtual void EnsureDrainingRelayOrigin(const base::Context& ctx, std::string_view origin) = 0;
  // Makes sure a credential exists for an official origin; false when none can be had.
  virtual bool EnsureRelayOrigin(const base::Context& ctx, std::string_view origin) = 0;
  // The official origins and the preferred one; nullopt when no directory is available.
  virtual std::optional<RelayDirectory> Directory(const base::Context& ctx, bool refresh) = 0;
};

}  // namespace zuvi::engine::relay
