// Package-private: the rules a value meets under a schema node, shared by the schema checks and
// the field validation.
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "plugin/settings/settings.h"

namespace zuvi::plugin::settings {

// The largest magnitude a setting's number may have (2^53 - 1).
inline constexpr double kMaxSafeInteger = 9007199254740991.0;

// Checks value against node; errors carry the value codes and paths below path. With check_enum
// false the node's enum is left out (used to check the enum values themselves).
base::Status ValidateValue(const Schema& node, const base::json::Value& value,
                           const std::string& path, bool check_enum = true);

// Fills in defaults in place: whole numbers under integer nodes become plain integer texts, and
// missing object members whose node has a default get it (each default read strictly).
base::Status FillDefaults(base::json::Value& value, const Schema& node);

// True when value holds something for a write-only node (the node itself, or a member or element
// below it).
bool ContainsSecretValue(const Schema& node, const base::json::Value& value);

}  // namespace zuvi::plugin::settings
