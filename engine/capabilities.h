// What the host can do with the clipboard (HostCapabilities, as it reports it), and what of that
// the engine can use right now (Capabilities, derived afresh from the lifecycle, the runtime state,
// the settings and the registered sync backends each time it is asked; never stored).
//
// Thread safety: the records are plain values. Functions ending in Locked REQUIRE core.mu() held;
// PolicyOf takes mu itself and must be called without it; the public calls pass the entry guard.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"

namespace zuvi::engine {

struct Core;
class LifecycleController;

// Ability words of observe and apply.
namespace abilities {
inline constexpr std::string_view kAvailable = "available";
inline constexpr std::string_view kUnavailable = "unavailable";
inline constexpr std::string_view kUnsupported = "unsupported";
inline constexpr std::string_view kPermissionRequired = "permission_required";
}  // namespace abilities

struct HostCapabilities {
  std::vector<std::string> read_formats;   // MIME types; lower case and sorted once normalised
  std::vector<std::string> write_formats;  // the same
  bool read_files = false;
  bool write_files = false;
  std::string observe;  // abilities
  std::string apply;    // abilities
  bool operator==(const HostCapabilities&) const = default;
};

struct Capabilities {
  HostCapabilities host;  // as stored
  std::vector<std::string> core_formats;
  HostCapabilities effective;             // what can be used now
  std::vector<std::string> restrictions;  // why effective is smaller than host, in fixed order
  bool operator==(const Capabilities&) const = default;
};

// The formats the engine handles itself, in their fixed order.
const std::vector<std::string>& CoreFormats();

// Abilities checked (empty becomes "unsupported"), format lists trimmed, lower-cased, checked,
// deduplicated and sorted by bytes. invalid_argument "unknown observe ability" / "unknown apply
// ability" / "invalid MIME type in ReadFormats" / "invalid MIME type in WriteFormats".
base::Result<HostCapabilities> NormalizeHost(const HostCapabilities& host);

// The capabilities as of now. REQUIRES: core.mu() held.
Capabilities CapsLocked(const Core& core);
// Whether some registered sync backend may carry kind ("text", "images", "files"); every kind
// without a registered backend. REQUIRES: core.mu() held.
bool TypeAllowedLocked(const Core& core, std::string_view kind);

// The effective switches of one sync backend.
struct BackendSwitches {
  bool text = true;
  bool images = true;
  bool files = false;
  int64_t auto_file_max_bytes = 0;
  bool operator==(const BackendSwitches&) const = default;
};
// The switches of backend_id from its policy and sync.files. REQUIRES: core.mu() held.
BackendSwitches PolicyOfLocked(const Core& core, std::string_view backend_id);
// The same, taking mu. Must not be called with mu held.
BackendSwitches PolicyOf(Core& core, std::string_view backend_id);

// ---- public calls (Engine delegates here) ----
base::Result<Capabilities> GetCapabilities(Core& core, LifecycleController& life,
                                           const base::Context& ctx);
// Replaces the host capabilities whole; an apply ability other than "available" ends the live
// apply ticket. Publishes "capabilities" even when nothing changed.
base::Status UpdateHostCapabilities(Core& core, LifecycleController& life, const base::Context& ctx,
                                    const HostCapabilities& host);

}  // namespace zuvi::engine

template <>
struct zuvi::base::json::Fields<zuvi::engine::HostCapabilities> {
  using H = zuvi::engine::HostCapabilities;
  static constexpr auto kList =
      FieldList{Field("read_formats", &H::read_formats), Field("write_formats", &H::write_formats),
                Field("read_files", &H::read_files),     Field("write_files", &H::write_files),
                Field("observe", &H::observe),           Field("apply", &H::apply)};
};
template <>
struct zuvi::base::json::Fields<zuvi::engine::Capabilities> {
  using C = zuvi::engine::Capabilities;
  static constexpr auto kList = FieldList{
      Field("host", &C::host), Field("core_formats", &C::core_formats),
      Field("effective", &C::effective), Field("restrictions", &C::restrictions, kOmitEmpty)};
};
