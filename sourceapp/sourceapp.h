// The record of the application a clipboard item came from.
//
// Thread safety: plain values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zuvi::sourceapp {

inline constexpr size_t kMaxIdentityBytes = 256;
inline constexpr size_t kMaxIconBytes = 16384;
inline constexpr uint32_t kMaxIconPixels = 128;

struct Application {
  std::string platform;     // "darwin", "windows", "linux", "android" or "ios"
  std::string identifier;   // required; at most 256 bytes of UTF-8 without "/", "\" or controls
  std::string name;         // optional display name, same rules
  std::string attribution;  // "clipboard_owner", "source_marker" or "foreground"
  std::vector<uint8_t> icon_png;  // empty, or a small complete PNG

  friend bool operator==(const Application&, const Application&) = default;
};

// An independent copy (the optional owns its value, so copying it is the clone).
inline std::optional<Application> Clone(const std::optional<Application>& app) { return app; }

// Checks the record; an absent record is valid. Stops at the first failure, in the order platform,
// attribution, identity characters, missing identifier, icon.
base::Status Validate(const std::optional<Application>& app);
base::Status Validate(const Application& app);

// Empty, or a PNG of at most 16384 bytes, 1 to 128 pixels each way, that decodes completely.
bool ValidIcon(std::span<const uint8_t> png);

// The compact JSON object (`name` and `icon_png` omitted when empty); an absent record gives "".
std::string Encode(const std::optional<Application>& app);

// Parses leniently (keys in any case, unknown keys ignored); any failure, or a record that fails
// Validate, gives none.
std::optional<Application> Decode(std::string_view bytes);

}  // namespace zuvi::sourceapp
