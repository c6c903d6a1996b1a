#include "engine/peer/send_source.h"

#include <utility>

#include "base/random.h"
#include "engine/content/content_reader.h"
#include "engine/content/content_types.h"
#include "engine/core/error.h"
#include "engine/devices/directions.h"
#include "engine/peer/peer_backend.h"
#include "engine/sync/receive_util.h"
#include "engine/sync/send_set.h"
#include "internal/store/store.h"
#include "plugin/rpc/error.h"
#include "plugin/rpc/messages_transfer.h"

namespace zuvi::engine::peer {

namespace rpc = plugin::rpc;

namespace {

// A content stream that closes itself when dropped.
class ClosingReader final : public base::Reader {
 public:
  explicit ClosingReader(std::unique_ptr<ReadCloser> rc) : rc_(std::move(rc)) {}
  ~ClosingReader() override { (void)rc_->Close(); }
  base::Result<size_t> Read(std::span<uint8_t> buf) override { return rc_->Read(buf); }

 private:
  std::unique_ptr<ReadCloser> rc_;
};

bool NeedsImages(std::string_view mime) {
  return mime == "image/png" || sync::IsOriginalImageMime(mime);
}

}  // namespace

bool EqualTokens(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  uint8_t diff = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<uint8_t>(a[i]) ^ static_cast<uint8_t>(b[i]);
  }
  return diff == 0;
}

base::Error RPCFromErr(const base::Error& err) {
  if (rpc::AsRPC(err) != nullptr) return err;
  return rpc::MakeError(ErrorOf(err).code);
}

std::vector<const PartRec*> SetParts(const sync::SendSet& set) {
  std::vector<const PartRec*> out = set.parts;
  for (const PartRec& p : set.own_parts) out.push_back(&p);
  return out;
}

PeerSendSource::PeerSendSource(PeerSessionBackend& b, const sync::BackendView& view,
                               std::string conn, std::string token,
                               std::shared_ptr<sync::BackendHost> host, sync::TargetKey key)
    : b_(b),
      v_(view),
      parts_(SetParts(view.set)),
      conn_(std::move(conn)),
      token_(std::move(token)),
      h_(std::move(host)),
      key_(std::move(key)),
      total_bytes_(view.set.total) {}

base::Result<rpc::SendGrant> PeerSendSource::Authorize(const base::Context& ctx,
                                                       const rpc::Authorize& a) {
  if (!EqualTokens(a.connection_id, conn_) || !EqualTokens(a.session_token, token_)) {
    return base::Err(rpc::MakeError(rpc::kCodePermissionDenied));
  }
  std::optional<PeerSession> s = b_.sessions().Session(conn_);
  const uint64_t state_rev = b_.StateRevision();
  if (!s || !s->Live()) return base::Err(rpc::MakeError(rpc::kCodePermissionDenied));
  const std::optional<uint64_t> trust = b_.sessions().TrustRevision(s->peer_id);
  if (!trust || *trust != s->trust_rev)
    return base::Err(rpc::MakeError(rpc::kCodePermissionDenied));

  PeerGate& gate = b_.gate();
  auto binding = gate.store().InstanceBinding(s->peer_id, b_.ID());
  if (!binding || !binding->SyncEnabled) return base::Err(rpc::MakeError(rpc::kCodeSyncDisabled));

  SyncSettings sync;
  Limits limits;
  BackendSwitches sw;
  {
    std::lock_guard lock(gate.mu());
    if (gate.LifecycleLocked() != Lifecycle::kRunning) {
      return base::Err(RPCFromErr(NewErr(codes::kInvalidState, "the engine is not running")));
    }
    if (gate.RuntimeLocked() == RuntimeState::kSuspended) {
      return base::Err(RPCFromErr(NewErr(codes::kSuspended, "the host suspended networking")));
    }
    sync = gate.SettingsLocked().sync;
    limits = gate.SettingsLocked().limits;
    sw = gate.PolicyLocked(b_.ID());
  }
  if (!sync.enabled) return base::Err(rpc::MakeError(rpc::kCodeSyncDisabled));

  BackendSyncPolicy policy{sw.text, sw.images, sw.files, sw.auto_file_max_bytes};
  if (!v_.manual) {
    policy = ApplyBindingSendPolicy(
        policy, NormalizedPolicy(BindingSyncPolicy{binding->Policy.Text, binding->Policy.Images,
                                                   binding->Policy.Files}));
  }
  for (const PartRec* p : parts_) {
    const bool allowed = p->desc.kind == part_kinds::kFile || p->desc.mime == kDirectoryManifestMIME
                             ? policy.files
                         : NeedsImages(p->desc.mime) ? policy.images
                                                     : policy.text;
    if (!allowed) return base::Err(rpc::MakeError(rpc::kCodeSyncDisabled));
  }

  if (v_.set.total > limits.max_total_bytes)
    return base::Err(rpc::MakeError(rpc::kCodeLimitExceeded));
  const int64_t file_limit =
      limits.max_file_bytes > 0 ? limits.max_file_bytes : limits.max_total_bytes;
  for (const PartRec* p : parts_) {
    if (p->desc.kind == part_kinds::kFile && p->desc.size > file_limit) {
      return base::Err(rpc::MakeError(rpc::kCodeLimitExceeded));
    }
  }
  const int64_t cross = sync.cross_network_file_max_bytes;
  int64_t file_bytes = 0;
  for (const PartRec* p : parts_) {
    if (p->desc.mime == kDirectoryManifestMIME && cross == 0) {
      return base::Err(rpc::MakeError(rpc::kCodeLimitExceeded));
    }
    if (p->desc.kind == part_kinds::kFile) {
      file_bytes += p->desc.size;
      if (cross == 0 || file_bytes > cross)
        return base::Err(rpc::MakeError(rpc::kCodeLimitExceeded));
    }
  }

  std::vector<std::unique_ptr<base::Reader>> readers;
  readers.reserve(parts_.size());
  for (const PartRec* p : parts_) {
    auto [open_ctx, cancel] = base::WithTimeout(ctx, kOpenPartTimeoutMs);
    auto rc = engine::OpenPart(open_ctx, *p);
    cancel();
    if (!rc) return base::Err(RPCFromErr(rc.error()));
    readers.push_back(std::make_unique<ClosingReader>(std::move(*rc)));
  }

  std::string grant = base::RandomHex(32);
  bool taken = false;
  {
    std::lock_guard lock(mu_);
    taken = !grant_.empty();
    if (!taken) {
      grant_ = grant;
      handles_ = std::move(readers);
    }
  }
  // A refused second authorisation closes the readers it opened, outside the lock.
  if (taken) return base::Err(rpc::MakeError(rpc::kCodeConflict));
  rpc::SendGrant g;
  g.grant_id = std::move(grant);
  g.state_revision = state_rev;
  return g;
}

base::Result<plugin::PartReader> PeerSendSource::OpenPart(const base::Context&,
                                                          std::string_view grant_id,
                                                          int64_t index) {
  std::lock_guard lock(mu_);
  if (grant_.empty() || !EqualTokens(grant_id, grant_) || index < 0 ||
      index >= static_cast<int64_t>(handles_.size()) || !handles_[index]) {
    return base::Err(rpc::MakeError(rpc::kCodePermissionDenied));
  }
  return std::move(handles_[index]);
}

base::Status PeerSendSource::ReportProgress(const base::Context&, const rpc::SendProgress& p) {
  if (!rpc::Validate(p)) return base::Err(rpc::MakeError(rpc::kCodeInvalidArgument));
  bool awaiting = false;
  {
    std::lock_guard lock(mu_);
    if (grant_.empty() || !EqualTokens(p.grant_id, grant_)) {
      return base::Err(rpc::MakeError(rpc::kCodePermissionDenied));
    }
    if (p.total_bytes.value != static_cast<uint64_t>(total_bytes_) ||
        (p.part_index && *p.part_index >= static_cast<int64_t>(parts_.size()))) {
      return base::Err(rpc::MakeError(rpc::kCodeInvalidArgument));
    }
    if (p.bytes_sent.value < last_bytes_ || (p.stage == "sending" && awaiting_)) {
      return base::Err(rpc::MakeError(rpc::kCodeConflict));
    }
    last_bytes_ = p.bytes_sent;
    if (p.stage == "awaiting_receipt") awaiting_ = true;
    awaiting = p.stage == "awaiting_receipt";
  }
  if (h_) {
    h_->ReportProgress(key_, awaiting ? "local_written" : "",
                       static_cast<int64_t>(p.bytes_sent.value), total_bytes_,
                       p.part_index.value_or(0), static_cast<int64_t>(parts_.size()));
  }
  return {};
}

bool PeerSendSource::Authorized() {
  std::lock_guard lock(mu_);
  return !grant_.empty();
}

void PeerSendSource::Close() {
  std::vector<std::unique_ptr<base::Reader>> readers;
  {
    std::lock_guard lock(mu_);
    readers.swap(handles_);
  }
}

}  // namespace zuvi::engine::peer
