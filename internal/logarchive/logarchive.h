// The diagnostic log archive: one zip that a user can hand to support, holding the profile's
// local log segments ("logs/engine/<name>"), any hang snapshots ("logs/hang/<name>") and a
// manifest with a live snapshot of the service's state and diagnostics ("manifest.json").
//
// The export never takes the logs' cross-process lock while other processes keep writing: it
// copies for each segment exactly the bytes present when the segment was selected, and checks by
// file identity that nothing was swapped underneath. Every file is reached through directory
// handles, so no name can lead outside the profile's `logs` or the destination's directory.
//
// Thread safety: Export runs entirely on the caller's thread and keeps no state; DiagnosticsSource
// implementations must allow calls from that thread.
#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace zuvi::logarchive {

// The service's local API as the export needs it: GET of a route answered with status 200.
class DiagnosticsSource {
 public:
  virtual ~DiagnosticsSource() = default;
  // The body of GET path when the service answers 200 before ctx ends; any failure is an error.
  virtual base::Result<std::string> Get(const base::Context& ctx, std::string_view path) = 0;
};

// Writes the archive to destination (created exclusively, mode 0600) and returns its absolute
// path. source may be nullptr (no live probe: the snapshot is "offline"). Errors are fixed English
// messages; a failed export leaves no archive behind and never touches the logs.
base::Result<std::string> Export(const base::Context& ctx, const std::string& profile_dir,
                                 const std::string& destination, std::string_view service_name,
                                 DiagnosticsSource* source);

}  // namespace zuvi::logarchive
