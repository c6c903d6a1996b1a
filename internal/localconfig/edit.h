// A change of the configuration written into the file's own text: only the keys the change
// touched are set there, so the defaults the file leaves unset stay unset (and a later default
// still reaches the user), and what the file sets is kept as it is.
//
//   base::Result<std::string> text = config::EditText(file_bytes, in_force, edited);
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "internal/localconfig/model.h"

namespace zuvi::config {

struct EditOptions {
  // Writes sync.relay.access_key as an empty string: the text asks for the stored key to be
  // cleared.
  bool clear_access_key = false;
};

// The file text with every key whose written value differs between before and after set to
// after's value, or removed where after leaves it out or gives it the default's value (so the
// default, whatever it becomes, is in force); arrays are compared and set whole, and a table
// left empty goes. Every other key of the file stays. Comments and the file's layout are not
// kept. Fails on a file text that is not TOML ("toml: line N: ...") and on a configuration the
// writer refuses.
base::Result<std::string> EditText(std::string_view file_text, const Config& before,
                                   const Config& after, const EditOptions& options = {});

}  // namespace zuvi::config
