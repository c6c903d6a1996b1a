// Field rules shared by the message records of the plugin protocol: byte-length checks of UTF-8
// text, the connection/peer ID form, 64-character hex tokens, unpadded URL-safe Base64 with
// decoded-length bounds, ID lists, and the invalid_argument error the record validators return.
//
// Thread safety: pure functions, callable from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sourceapp/sourceapp.h"

namespace zuvi::plugin::rpc {

// The Error of code invalid_argument (what every record validator reports unless noted).
base::Error InvalidArgument();
// The failed Status of a record that does not validate: InvalidArgument().
inline base::Status InvalidRecord() { return base::Err(InvalidArgument()); }

// Valid UTF-8 of min to max bytes.
bool TextLen(std::string_view s, size_t min, size_t max);
// Connection and peer IDs: 1 to 128 bytes of ASCII letters, digits, '.', '_', ':' and '-'.
bool ValidConn(std::string_view s);
// Exactly 64 lowercase hexadecimal characters (binding, attempt, grant and receive IDs, session
// tokens, content handles and hashes).
bool HexToken(std::string_view s);
// Unpadded URL-safe Base64 (CR and LF skipped, non-zero trailing bits refused) whose decoded
// length lies in [min, max].
bool B64Len(std::string_view s, size_t min, size_t max);
// 1 to 1024 entries, each 1 to 128 bytes of valid UTF-8, no entry twice.
bool ValidIDs(const std::vector<std::string>& ids);
// No entry twice.
bool Distinct(const std::vector<std::string>& list);

// An absent application passes; a present one must pass its own validation.
base::Status CheckApplication(const std::optional<sourceapp::Application>& app);

}  // namespace zuvi::plugin::rpc
