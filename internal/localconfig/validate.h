// The configuration's own address and shortcut syntax tests (the rules of Config::Validate are in
// validate.cpp).
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace zuvi::config {

// Empty, or up to 5 "+"-separated parts: distinct modifiers (alt/option, ctrl/control, shift,
// cmd/mod/win/meta/super/cmdorctrl) and one key (a letter, digit, punctuation key or named key).
bool ValidCueShortcut(std::string_view s);
// Empty, or an https URL (http only for a loopback host) with a host and no credentials, query,
// fragment or white space, at most 256 bytes.
bool ValidPluginMirrorURL(std::string_view s);
// The trimmed relay-map address, or "invalid derp_map_url", "derp_map_url http:// URL must
// target a loopback or private IP", "derp_map_url must use https:// or private http://".
base::Result<std::string> ValidateDERPMapURL(std::string_view text);

}  // namespace zuvi::config
