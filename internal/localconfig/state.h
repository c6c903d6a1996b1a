// The configuration document as a process or the service reports it: the configuration in force
// (its secret removed), the revision of the file bytes, the last error, the deprecation warnings
// and the keys whose change needs a restart. Its JSON form is the service's configuration record.
//
// Thread safety: a plain value.
#pragma once

#include <string>
#include <vector>

#include "internal/localconfig/model.h"

namespace zuvi::config {

inline constexpr std::string_view kScopeDefaultDirectoryOnly = "default_directory_only";

struct State {
  std::string scope = std::string(kScopeDefaultDirectoryOnly);
  std::string revision;     // SHA-256 of the file bytes, 64 lower-case hexadecimal digits
  std::string apply_error;  // omitted when empty
  std::string path;
  Config config;      // sync.relay.access_key always empty; access_key_set tells
  std::string error;  // omitted when empty
  std::vector<std::string> restart_required;      // sorted; omitted when empty
  std::string resolved_inbox;                     // omitted when empty; filled by the service
  std::vector<std::string> deprecation_warnings;  // omitted when empty
  friend bool operator==(const State&, const State&) = default;
};

}  // namespace zuvi::config
