// What the host can do with the clipboard (HostCapabilities, as it reports it), and what of that
// the engine can use right now (Capabilities, derived afresh from the lifecycle, the runtime state,
// the settings and the registered sync backends each time it is asked; never stored).
//
// Thread safety: the records and functions are plain values and pure; HostCapabilityState is
// guarded by the engine lock mu (its methods ending in Locked REQUIRE it held). The public calls
// are Clipboard's (clipboard.h).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "engine/core/settings.h"

namespace zuvi::engine {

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

// The host capabilities as last reported, normalised; guarded by mu.
class HostCapabilityState {
 public:
  explicit HostCapabilityState(HostCapabilities host) : host_(std::move(host)) {}
  // REQUIRES: mu held.
  const HostCapabilities& Locked() const { return host_; }
  // Replaces them whole. REQUIRES: mu held.
  void SetLocked(HostCapabilities host) { host_ = std::move(host); }

 private:
  HostCapabilities host_;
};

// The engine state observe, apply and the capabilities test, read under mu.
struct ObserveEngineState {
  bool running = false;                         // the lifecycle is "running"
  bool suspended = false;                       // the host suspended the engine
  const Settings* settings = nullptr;           // never null; valid while mu stays held
  std::span<const std::string> known_backends;  // the sync backends fixed at creation, in order
};

// The capabilities of host in the engine state.
Capabilities CapabilitiesOf(const HostCapabilities& host, const ObserveEngineState& state);
// Whether some of the known sync backends may carry kind ("text", "images", "files"); every kind
// without a known backend.
bool TypeAllowed(const Settings& s, std::span<const std::string> known_backends,
                 std::string_view kind);

// The effective switches of one sync backend.
struct BackendSwitches {
  bool text = true;
  bool images = true;
  bool files = false;
  int64_t auto_file_max_bytes = 0;
  bool operator==(const BackendSwitches&) const = default;
};
// The switches of backend_id from its policy and sync.files.
BackendSwitches BackendSwitchesOf(const Settings& s, std::string_view backend_id);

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
