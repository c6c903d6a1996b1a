// Our TOML writer for the configuration: deterministic, so that one configuration always gives
// the same bytes (and the same revision).
//
// Layout: the keys of a table in field order, scalars and arrays first, then its sub-tables, each
// under its own header ("[a.b]", "[[a.rules]]" for arrays of tables); two spaces of indentation
// per table level; one blank line before each header; map keys in ascending byte order, quoted
// when they are not bare keys; sizes as plain integers; a plugin's free-form [config] table with
// nested tables written inline. Comments and the layout of any text the configuration came from
// are not kept.
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "internal/localconfig/model.h"

namespace zuvi::config {

// The TOML text of cfg. Fails only on a value TOML cannot hold (text that is not UTF-8, a null
// inside a plugin's config table).
struct EncodeOptions {
  // Write sync.relay.access_key even when empty (a text that clears a stored key says so).
  bool keep_empty_access_key = false;
};
base::Result<std::string> EncodeToml(const Config& cfg, const EncodeOptions& options = {});

// Appends the header line of the table at path ("[a.b]", "[[a.rules]]" for an element of an array
// of tables), after a blank line unless out is empty, indented two spaces per level above it.
// REQUIRES: path is not empty.
void AppendTomlHeader(std::string& out, const std::vector<std::string>& path, bool array);
// A TOML key: bare when it is made of ASCII letters, digits, "_" and "-", else a quoted string.
std::string TomlKey(std::string_view key);
// A TOML basic string in double quotes with escapes.
std::string TomlString(std::string_view s);

}  // namespace zuvi::config
