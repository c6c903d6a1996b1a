// The keys of earlier file layouts, mapped onto the current ones with one deprecation warning
// each.
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "internal/localconfig/model.h"
#include "internal/localconfig/toml_schema.h"

namespace zuvi::config {

// Which keys the text itself contains (looked up in the text, not in the decoded values, so a key
// written as 0 still counts).
struct Presence {
  bool limits_max_file_bytes = false;
  bool limits_max_total_bytes = false;
  bool p2p_auto_file_max_bytes = false;
  bool history_max_bytes = false;
  bool file_cache_max_bytes = false;
  bool inbox = false;
  bool cross_network_file_max_bytes = false;
  bool storage_max_bytes = false;
  bool storage_inbox = false;
};

// The configuration of a decoded document with the earlier keys moved to their current places;
// appends the warnings in their fixed order. Refuses negative earlier file limits ("deprecated
// file size limits must be nonnegative") and earlier storage budgets outside 0..8GiB ("deprecated
// storage budgets must be between 0 and 8GiB").
base::Result<Config> Normalize(const toml_form::Document& doc, const Presence& present,
                               std::vector<std::string>& warnings);

}  // namespace zuvi::config
