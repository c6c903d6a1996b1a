#include "engine/relay/p2p_policy.h"

#include "engine/content/content_types.h"
#include "engine/core/error.h"
#include "engine/devices/directions.h"
#include "engine/observe/capabilities.h"
#include "engine/peer/send_source.h"
#include "engine/sync/receive_util.h"
#include "internal/store/store.h"

namespace zuvi::engine::relay {

namespace {

bool TrustHolds(RelayGate& gate, peer::PeerSessionBackend& backend,
                const peer::PeerSession& session) {
  const std::optional<uint64_t> trust = backend.sessions().TrustRevision(session.peer_id);
  if (!trust || *trust != session.trust_rev) return false;
  auto binding = gate.store().InstanceBinding(session.peer_id, backend.ID());
  return binding && binding->SyncEnabled;
}

bool NeedsImages(std::string_view mime) {
  return mime == "image/png" || sync::IsOriginalImageMime(mime);
}

}  // namespace

bool PeerDeliveryAuthorized(RelayGate& gate, peer::PeerSessionBackend& backend,
                            const peer::PeerSession& session) {
  const RelayEngineState st = gate.State();
  if (st.life != Lifecycle::kRunning || st.runtime != RuntimeState::kActive) return false;
  if (!st.settings.sync.enabled) return false;
  return TrustHolds(gate, backend, session);
}

base::Status ContinuationPolicy(RelayGate& gate, peer::PeerSessionBackend& backend,
                                const peer::RelayPlan& plan, const peer::PeerSession& session) {
  if (!TrustHolds(gate, backend, session)) {
    return Fail(codes::kPermissionDenied, "peer binding no longer allows this transfer");
  }
  const RelayEngineState st = gate.State();
  if (st.life != Lifecycle::kRunning)
    return Fail(codes::kInvalidState, "the engine is not running");
  if (st.runtime == RuntimeState::kSuspended) {
    return Fail(codes::kSuspended, "the host suspended networking");
  }
  const SyncSettings& sync = st.settings.sync;
  if (!sync.enabled) return Fail(codes::kSyncDisabled, "sync was turned off during transfer");

  const BackendSwitches sw = BackendSwitchesOf(st.settings, backend.ID());
  BackendSyncPolicy policy{sw.text, sw.images, sw.files, sw.auto_file_max_bytes};
  if (!plan.view.manual) {
    if (auto b = gate.store().InstanceBinding(session.peer_id, backend.ID())) {
      policy = ApplyBindingSendPolicy(
          policy,
          NormalizedPolicy(BindingSyncPolicy{b->Policy.Text, b->Policy.Images, b->Policy.Files}));
    }
  }
  const std::vector<const PartRec*> parts = peer::SetParts(plan.view.set);
  for (const PartRec* p : parts) {
    const bool allowed = p->desc.kind == part_kinds::kFile || p->desc.mime == kDirectoryManifestMIME
                             ? policy.files
                         : NeedsImages(p->desc.mime) ? policy.images
                                                     : policy.text;
    if (!allowed) {
      return Fail(codes::kSyncDisabled, "local sync policy no longer allows this transfer");
    }
  }
  const Limits& limits = st.settings.limits;
  if (plan.view.set.total > limits.max_total_bytes) {
    return Fail(codes::kLimitExceeded, "the content is over the configured size limit");
  }
  const int64_t file_limit =
      limits.max_file_bytes > 0 ? limits.max_file_bytes : limits.max_total_bytes;
  for (const PartRec* p : parts) {
    if (p->desc.kind == part_kinds::kFile && p->desc.size > file_limit) {
      return Fail(codes::kLimitExceeded, "a file is over the configured size limit");
    }
  }
  const int64_t cross = sync.cross_network_file_max_bytes;
  int64_t file_bytes = 0;
  for (const PartRec* p : parts) {
    const bool file = p->desc.kind == part_kinds::kFile;
    if ((file || p->desc.mime == kDirectoryManifestMIME) && cross == 0) {
      return base::Err(ErrCrossNetworkLimit());
    }
    if (file) {
      file_bytes += p->desc.size;
      if (file_bytes > cross) return base::Err(ErrCrossNetworkLimit());
    }
  }
  return {};
}

}  // namespace zuvi::engine::relay
