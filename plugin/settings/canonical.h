// Package-private: the canonical text of a parsed schema.
//
// Thread safety: pure function.
#pragma once

#include <string>

#include "plugin/settings/settings.h"

namespace zuvi::plugin::settings {

// The node's JSON encoding with two-space indentation: members in the order of the keyword list,
// absent, empty, zero and false members left out except "type", map keys in ascending order.
// Optional keywords that are present are written even when zero or false.
std::string EncodeCanonical(const Schema& root);

}  // namespace zuvi::plugin::settings
