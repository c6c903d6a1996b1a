// The engine's side of a sync backend: what sync dispatch calls for every send, the per-send host
// through which a backend's targets become delivery records, and the list of backends the plugin
// host keeps.
//
// Every sync backend the engine has (plugin backends, peer-session backends, backends given in the
// engine's options) implements SyncBackend. For one send the dispatch makes a BackendHost, fills a
// BackendView and calls Submit; the backend registers its targets through the host and reports each
// target's delivery state, during Submit or later from any thread, until every target is final.
//
// Thread safety: Submit may be called from any thread, concurrently for different sends.
// BackendHost::Register and Report may be called from any thread, during and after Submit. The
// registry's Backends returns a snapshot the caller owns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "engine/core/settings.h"

namespace zuvi::engine {
struct ContentObj;  // engine/content/content_store.h
}

namespace zuvi::engine::plugins {

// The kind of a send's targets.
namespace target_kinds {
inline constexpr std::string_view kDevice = "device";          // a device the backend knows
inline constexpr std::string_view kGroup = "group";            // an external channel
inline constexpr std::string_view kRepository = "repository";  // an object-store repository
}  // namespace target_kinds

// The delivery state of one target in the engine's records. "sent", "discarded", "failed",
// "superseded" and "interrupted" are final.
namespace target_states {
inline constexpr std::string_view kQueued = "queued";
inline constexpr std::string_view kSending = "sending";
inline constexpr std::string_view kSent = "sent";
inline constexpr std::string_view kSuperseded = "superseded";
inline constexpr std::string_view kFailed = "failed";
inline constexpr std::string_view kDiscarded = "discarded";
inline constexpr std::string_view kInterrupted = "interrupted";
}  // namespace target_states

// The diagnostic label of a backend: "none" without an ID, "p2p" for the built-in peer-to-peer
// backend, "external" for every other.
inline std::string_view DiagnosticBackendLabel(std::string_view backend_id) {
  if (backend_id.empty()) return "none";
  if (backend_id == "builtin.p2p") return "p2p";
  return "external";
}

// One target of one send.
struct TargetKey {
  std::string backend;  // the backend's instance ID
  std::string kind;     // target_kinds
  std::string id;
  bool provider_owned_id = true;  // false for a channel ID, which is the engine's own
  bool operator==(const TargetKey&) const = default;
};

// The dispatch's host of one send. Shared: a backend keeps it for as long as it reports.
class BackendHost {
 public:
  virtual ~BackendHost() = default;
  // Adds every key as a "queued" target of the send's operation, creating the operation on the
  // first call. Fails only when the operation cannot be created.
  virtual base::Status Register(const std::vector<TargetKey>& keys) = 0;
  // Updates the target's state (target_states) unless it is already final; a "failed" report
  // records err on the target. Nothing happens before the operation exists.
  virtual void Report(std::string_view backend, std::string_view kind, std::string_view target,
                      bool provider_owned_id, std::string_view state,
                      const std::optional<base::Error>& err) = 0;
};

// What the dispatch hands a backend for one send.
struct BackendView {
  base::Context trace_ctx = base::Context::Background();  // carries the send's trace
  // The whole content object; the dispatch keeps it referenced until every target of the send
  // is final (or the send failed), so a backend may open parts after Submit returned.
  std::shared_ptr<ContentObj> content;
  std::vector<size_t> parts;  // the indices into content->parts chosen for this backend, in order
  std::string id;             // the send ID, 32 lower-case hexadecimal characters
  int64_t ts_ms = 0;          // the send time
  uint64_t sequence = 0;      // the send sequence
  std::vector<std::string> devices;  // explicitly requested devices; empty: every target
  bool manual = false;
  BackendSyncPolicy policy;
  bool filtered = false;  // set by a backend that left the item out by its policy
};

// A sync backend as the dispatch sees it.
class SyncBackend {
 public:
  virtual ~SyncBackend() = default;
  virtual std::string ID() const = 0;    // the instance ID
  virtual std::string Kind() const = 0;  // the transport kind: "peer_sessions" or "object_store"
  // A backend that delivers to external channels (its targets are the instance's channels).
  virtual bool ExternalChannels() const { return false; }
  // Whether content with image files may reach this channel backend as image representations.
  virtual bool ImageFilesAsImages() const { return false; }
  // True: the backend took the item and reports its targets through host (the dispatch records
  // "queued"). False without an error: not taken, for want of targets or by the backend's choice
  // ("no_targets", or "policy_filtered" when view.filtered was set). An error: "failed".
  virtual base::Result<bool> Submit(const base::Context& ctx, std::shared_ptr<BackendHost> host,
                                    BackendView& view) = 0;
};

// The plugin host's current list of sync backends, in load order (live starts and replacements
// change it while the engine runs).
class SyncBackendRegistry {
 public:
  virtual ~SyncBackendRegistry() = default;
  virtual std::vector<std::shared_ptr<SyncBackend>> Backends() const = 0;
};

}  // namespace zuvi::engine::plugins
