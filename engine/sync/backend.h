// What sync dispatch and a sync backend exchange: the backend's side (SyncBackend: identity and
// Submit), what one backend is handed for one item (BackendView with its SendSet), and the host a
// backend reports its targets through (BackendHost).
//
// Thread safety: a SyncBackend's methods may be called from any thread at once; Submit runs with
// no engine lock held. A BackendHost may be called from any thread, during Submit or later, and
// takes the engine lock itself: a backend must not call it while holding a lock the engine could
// wait on. Ownership: dispatch shares ownership of a backend while it is registered and for the
// length of each call.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "engine/content/content_store.h"
#include "engine/core/settings.h"

namespace zuvi::engine::sync {

// The plugin ID of the built-in peer-to-peer backend: it alone also carries original images.
inline constexpr std::string_view kBuiltinP2P = "builtin.p2p";
inline constexpr std::string_view kPeerSessions = "peer_sessions";

// The kind of a send's targets.
namespace target_kinds {
inline constexpr std::string_view kDevice = "device";          // a device the backend knows
inline constexpr std::string_view kGroup = "group";            // an external channel
inline constexpr std::string_view kRepository = "repository";  // an object-store repository
}  // namespace target_kinds

// The delivery state of one target as a backend reports it. "sent", "discarded", "failed",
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

// The diagnostic label of a backend on trace spans, diagnostic records and logs: "none" without an
// ID, "vartel" for the built-in peer-to-peer backend, "external" for every other.
inline std::string_view DiagnosticBackendLabel(std::string_view backend_id) {
  if (backend_id.empty()) return "none";
  if (backend_id == kBuiltinP2P) return "vartel";
  return "external";
}

// One delivery target of a backend. A target is matched by backend, kind and ID.
struct TargetKey {
  std::string backend;
  std::string kind;  // "device", "group", "repository", ...
  std::string id;
  bool provider_owned_id = false;  // the ID belongs to the provider, not to a device
  bool operator==(const TargetKey&) const = default;
  auto operator<=>(const TargetKey&) const = default;
};

// What one backend may send of an item: the selected parts in content order.
struct SendSet {
  std::shared_ptr<ContentObj> c;
  std::vector<const PartRec*> parts;  // point into c->parts
  std::vector<PartRec> own_parts;     // parts made for this backend alone (a rendering)
  std::string hash;                   // content hash of the selected parts
  int64_t total = 0;
  bool empty() const { return parts.empty() && own_parts.empty(); }
};

// What one backend is handed for one item.
struct BackendView {
  std::optional<base::Context> work_ctx;  // the submission's context when it can be cancelled
  std::optional<base::Context> trace_ctx;
  SendSet set;
  std::string id;                    // wire ID shared by every backend of one dispatch
  int64_t ts_ms = 0;                 // dispatch time
  uint64_t send_seq = 0;             // 0 unless a peer-session backend takes part
  std::vector<std::string> devices;  // explicit device targets
  bool manual = false;               // the user asked for this send
  BackendSyncPolicy policy;          // the backend's effective policy
  mutable bool filtered = false;     // set by the backend when its own checks removed targets
};

// The per-target report channel of one dispatch.
class BackendHost {
 public:
  virtual ~BackendHost() = default;
  // Creates the send operation on first use and adds the targets in order. Errors of the
  // operations table (resource_exhausted, conflict).
  virtual base::Status Register(const std::vector<TargetKey>& targets) = 0;
  // A new state for the target; cause may be null.
  virtual void Report(const TargetKey& key, std::string_view state, const base::Error* cause) = 0;
  virtual void ReportReceipt(const TargetKey& key, std::string_view state,
                             std::string_view receipt_stage, const base::Error* cause) = 0;
  virtual void ReportProgress(const TargetKey& key, std::string_view receipt_stage,
                              int64_t bytes_sent, int64_t total_bytes, int64_t part_index,
                              int64_t part_count) = 0;
  virtual void ReportRoute(const TargetKey& key, std::string_view route) = 0;
};

// How a backend describes itself to the status list.
struct BackendDescription {
  std::string implementation_id;  // the plugin's declared ID
  bool pairing = false;           // offers peer pairing
  bool external_channels = false;
  bool image_files_as_images = false;
  bool preparing = false;  // changing versions: it takes no item now
};

// A backend that can move large files and folders straight to devices on the local network.
class LanDirectSender {
 public:
  virtual ~LanDirectSender() = default;
  // Offers c to each device as one registered target of host. An error: no target was started
  // (invalid_argument without files or devices, the catalogue's error, Register's error).
  virtual base::Status SubmitLAN(const base::Context& work_ctx,
                                 const std::vector<std::string>& devices,
                                 std::shared_ptr<BackendHost> host,
                                 const std::shared_ptr<ContentObj>& c) = 0;
};

class SyncBackend {
 public:
  virtual ~SyncBackend() = default;
  virtual std::string ID() const = 0;    // the backend instance's plugin ID
  virtual std::string Kind() const = 0;  // transport kind, e.g. "peer_sessions"
  virtual BackendDescription Describe() const = 0;
  // The run state when the backend has one ("running", "restarting", "stopped", "failed");
  // nullopt reads as "running".
  virtual std::optional<std::string> RuntimeStatus() const { return std::nullopt; }
  // The backend's LAN-direct sender; nullptr when it has none.
  virtual LanDirectSender* LanDirect() { return nullptr; }
  // Hands the backend one item. Returns how many registered targets it queued; an error with code
  // sync_disabled means the backend's own policy refused the item.
  // The host stays valid for as long as the backend keeps it, also after Submit returned.
  virtual base::Result<int> Submit(const base::Context& ctx, std::shared_ptr<BackendHost> host,
                                   const BackendView& view) = 0;
};

// A changing set of backends dispatch consults on every send besides the ones added to it (the
// plugin host's sync backends, which live starts and replacements change while the engine runs).
// Backends may be called with the engine lock held: it must not take that lock.
class BackendSource {
 public:
  virtual ~BackendSource() = default;
  // The current backends; the caller shares ownership for as long as it keeps them.
  virtual std::vector<std::shared_ptr<SyncBackend>> Backends() const = 0;
};

}  // namespace zuvi::engine::sync
