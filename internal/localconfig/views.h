// The plugin IDs the configuration knows by name and the terms of its plugin views (the views
// themselves are methods of Config, model.h).
//
// Thread safety: pure functions.
#pragma once

#include <string_view>

#include "internal/localconfig/model.h"

namespace zuvi::config {

inline constexpr std::string_view kBuiltinP2P = "builtin.p2p";
inline constexpr std::string_view kBuiltinSecurity = "builtin.security";
inline constexpr std::string_view kBuiltinClassify = "builtin.classify";
inline constexpr std::string_view kBuiltinPreview = "builtin.preview";
inline constexpr std::string_view kBuiltinExport = "builtin.export";
inline constexpr std::string_view kBuiltinText = "builtin.text";  // retired; dropped on reading

// The instance of id has enabled present and false.
bool ExplicitlyDisabled(const Config& cfg, std::string_view id);
// Not "builtin."-prefixed and holding at least one ".".
bool IsExternalPluginID(std::string_view id);
// An external plugin ID whose instance is explicitly disabled.
bool IsDormantExternal(const Config& cfg, std::string_view id);
// At most 128 bytes of ^[a-z][a-z0-9]*(\.[a-z][a-z0-9_-]*)+$.
bool MatchesPluginIDPattern(std::string_view id);

}  // namespace zuvi::config
