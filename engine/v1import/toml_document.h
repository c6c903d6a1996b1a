// A generic TOML document (nested tables of values) written back as text: the keys of a table in
// ascending order, scalars and arrays first, then its sub-tables under their own headers, two
// spaces of indentation per table level. Comments and layout are not kept.
#pragma once

#include <toml++/toml.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zuvi::v1migration {

std::optional<toml::table> ParseTomlDocument(std::string_view text);
base::Result<std::string> EncodeTomlDocument(const toml::table& doc);

// The sub-table under key, created when missing; a value of another type there is replaced.
toml::table& SubTable(toml::table& parent, std::string_view key);

}  // namespace zuvi::v1migration
