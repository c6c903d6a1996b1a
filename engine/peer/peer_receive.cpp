// The peer receiver of the peer-session backend: the grant of an announced clip (session, trust,
// binding, size limits, admission) and the streaming of its parts into a staging directory,
// checked against the announced header and hash, then handed to the admission.
#include <atomic>
#include <utility>

#include "base/defer.h"
#include "base/fs.h"
#include "base/io.h"
#include "base/random.h"
#include "engine/audit_neighbour.h"
#include "engine/content/content_types.h"
#include "engine/core/diagnostics.h"
#include "engine/core/error.h"
#include "engine/peer/clip_limits.h"
#include "engine/peer/peer_backend.h"
#include "engine/peer/send_source.h"
#include "engine/submit/operations.h"
#include "engine/sync/receive_util.h"
#include "engine/sync/sync_service.h"
#include "internal/clip/clip.h"
#include "internal/directory/directory.h"
#include "internal/store/store.h"
#include "internal/wire/image.h"
#include "internal/wire/wire.h"
#include "plugin/rpc/error.h"

namespace zuvi::engine::peer {

namespace rpc = plugin::rpc;

namespace {

rpc::ReceiveGrant Discard(std::string reason = "") {
  rpc::ReceiveGrant g;
  g.decision = "discard";
  g.reason = std::move(reason);
  return g;
}

// One part body as the engine reads it: refuses once the receive was discarded, and reports
// every read's byte count.
class ReceiveBodyReader final : public base::Reader {
 public:
  ReceiveBodyReader(base::Reader& r, const std::atomic<bool>& discarded, int64_t part,
                    const std::function<void(int64_t, int64_t)>& on_read)
      : r_(r), discarded_(discarded), part_(part), on_read_(on_read) {}
  base::Result<size_t> Read(std::span<uint8_t> buf) override {
    if (discarded_.load()) return base::Err(ErrReceiveDiscarded());
    auto n = r_.Read(buf);
    if (discarded_.load()) return base::Err(ErrReceiveDiscarded());
    if (n && *n > 0 && on_read_) on_read_(static_cast<int64_t>(*n), part_);
    return n;
  }

 private:
  base::Reader& r_;
  const std::atomic<bool>& discarded_;
  int64_t part_;
  const std::function<void(int64_t, int64_t)>& on_read_;
};

class FileWriter final : public base::Writer {
 public:
  explicit FileWriter(base::File& f) : f_(f) {}
  base::Status Write(std::span<const uint8_t> data) override { return f_.Write(data); }

 private:
  base::File& f_;
};

// Copies at most size + 1 bytes of r into a new file at path; a different length is invalid_state.
base::Status WriteBody(const std::string& path, base::Reader& r, int64_t size) {
  ZUVI_ASSIGN_OR_RETURN(base::File f, base::CreateExclusive(path, 0600));
  FileWriter w(f);
  base::LimitedReader limited(r, static_cast<uint64_t>(size) + 1);
  auto copied = base::Copy(w, limited);
  base::Status closed = f.Close();
  if (!copied) return base::Err(copied.error());
  if (!closed) return closed;
  if (*copied != static_cast<uint64_t>(size))
    return base::Err(rpc::MakeError(rpc::kCodeInvalidState));
  return {};
}

// A new directory named prefix plus a random suffix inside parent.
base::Result<std::string> MakeTempDir(const std::string& parent, std::string_view prefix) {
  for (int i = 0; i < 8; ++i) {
    std::string dir = parent + "/" + base::UniqueName(prefix);
    base::Status st = base::Mkdir(dir, 0700);
    if (st) return dir;
    if (!st.error().Is(base::kErrExist)) return base::Err(st.error());
  }
  return base::Err(base::Error("cannot make a staging directory"));
}

}  // namespace

struct PeerSessionBackend::PendingRecv {
  std::shared_ptr<sync::Admission> adm;
  std::string peer;
  std::vector<rpc::ClipPart> parts;
  int64_t total = 0;
  std::string kind;
  int64_t file_count = 0;
  std::string hash;
  std::optional<ReceiveTransferAudit> audit;
  std::shared_ptr<base::Timer> timer;
};

std::shared_ptr<PeerSessionBackend::PendingRecv> PeerSessionBackend::TakeRecv(std::string_view id) {
  std::lock_guard lock(rx_mu_);
  auto it = rx_.find(id);
  if (it == rx_.end()) return nullptr;
  auto p = std::move(it->second);
  rx_.erase(it);
  return p;
}

size_t PeerSessionBackend::PendingReceives() {
  std::lock_guard lock(rx_mu_);
  return rx_.size();
}

void PeerSessionBackend::ExpireRecv(PendingRecv& p) {
  if (p.timer) p.timer->Stop();
  p.adm->Fail(NewErr(codes::kTimeout, "receive grant expired"));
}

base::Result<rpc::ReceiveGrant> PeerSessionBackend::OpenReceive(const base::Context& ctx,
                                                                const rpc::ReceiveOpen& open) {
  PeerGate& gate = *cfg_.gate;
  std::optional<PeerSession> s = sessions_->Session(open.connection_id);
  if (!s) return base::Err(rpc::MakeError(rpc::kCodeNotFound));
  if (!EqualTokens(open.session_token, s->token)) {
    return base::Err(rpc::MakeError(rpc::kCodePermissionDenied));
  }
  if (s->ended_ms != 0) return Discard();
  const std::optional<uint64_t> trust = sessions_->TrustRevision(s->peer_id);
  if (!trust || *trust != s->trust_rev) return Discard();
  auto binding = gate.store().InstanceBinding(s->peer_id, cfg_.id);
  if (!binding || !binding->SyncEnabled) return Discard();
  // A built-in transport hands the header over unchecked; its shape is checked here.
  if (!rpc::Validate(open.clip)) return base::Err(rpc::MakeError(rpc::kCodeInvalidArgument));

  const std::vector<rpc::ClipPart>& announced = open.clip.parts;
  std::vector<sync::ReceivePart> parts;
  int64_t total = 0;
  int64_t file_count = 0;
  for (const rpc::ClipPart& p : announced) {
    const auto size = static_cast<int64_t>(p.size.value);
    parts.push_back(sync::ReceivePart{p.kind == "file", size, p.mime});
    total += size;
    if (p.kind == "file") ++file_count;
  }
  const std::string kind = ClipContentKind(announced);
  const std::string_view label = DiagnosticBackend(cfg_.id);

  ClipLimits limits;
  {
    std::lock_guard lock(gate.mu());
    const Settings& settings = gate.SettingsLocked();
    limits.max_file_bytes = settings.limits.max_file_bytes;
    limits.max_total_bytes = settings.limits.max_total_bytes;
    limits.cross_network = settings.sync.cross_network_file_max_bytes;
  }
  if (base::Status st = CheckClipLimits(announced, limits); !st) {
    Outcome o = ReceiveFailureOutcome(st.error());
    if (o.result == "failed") o.result = "rejected";
    auto [span_ctx, end] =
        gate.hooks().StartSpan(base::Context::Background(),
                               TraceSpanSpec{"zuvi.sync.receive", "server", open.clip.traceparent,
                                             std::string(label), kind});
    end(TraceSpanFinish{o.result, o.code, std::string(label), kind, ""});
    gate.hooks().Diagnostic(
        ctx, DiagnosticRecord{"receive", o.result, std::string(label), kind, o.code, 0});
    gate.hooks().LogPipelineFailure("receive", o.result, label, kind, o.code);
    if (o.code != codes::kLimitExceeded) return Discard("");
    gate.audit().RecordReceiveRejected(
        ReceiveRejectAudit{s->peer_id, cfg_.id, kind, total, file_count, "size_limit"});
    return Discard("limit_exceeded");
  }

  sync::ReceiveRequest req;
  req.send_seq = open.clip.send_seq;
  req.send_intent = open.clip.send_intent;
  req.source_application = open.clip.source_application;
  req.backend = cfg_.id;
  req.source = s->peer_id;
  req.origin = open.clip.origin;
  req.transfer = open.clip.wire_id;
  req.view = open.clip.hash;
  req.trace_parent = open.clip.traceparent;
  req.total = total;
  req.parts = std::move(parts);
  std::optional<ReceiveTransferAudit> audit;
  if (gate.audit().Available()) {
    audit = ReceiveTransferAudit{"p2p", "live", ReceivePathAudit{}, std::nullopt};
    audit->p2p->bytes = total;
    audit->p2p->transport_path = PeerTransportPath(s->peer_id);
  }
  req.audit_transfer = audit;
  if (const std::string* hedge_view = ctx.Value(kHedgeContextKey)) {
    req.hedge_view = *hedge_view;
    req.hedge_route = kHedgeRoutePeer;
  }
  sync::AdmitResult admitted = cfg_.sync->Admit(req);
  if (admitted.result != sync::ReceiveResult::kAdmitted) return Discard();

  auto p = std::make_shared<PendingRecv>();
  p->adm = std::move(admitted.admission);
  p->peer = s->peer_id;
  p->parts = announced;
  p->total = total;
  p->kind = kind;
  p->file_count = file_count;
  p->hash = open.clip.hash;
  p->audit = std::move(audit);
  const std::string id = base::RandomHex(32);
  std::weak_ptr<PeerSessionBackend> weak = weak_from_this();
  {
    std::lock_guard lock(rx_mu_);
    rx_[id] = p;
    p->timer = gate.clock().AfterFunc(rpc::kReceiveGrantLifeMs, [weak, id] {
      if (auto self = weak.lock()) {
        if (auto expired = self->TakeRecv(id)) self->ExpireRecv(*expired);
      }
    });
  }
  rpc::ReceiveGrant g;
  g.decision = "accept";
  g.receive_id = id;
  return g;
}

namespace {

struct ReadOut {
  std::string dir;
  clip::Snapshot snap;
};

base::Status ReadParts(const base::Context& ctx, const std::string& inbox,
                       const std::vector<rpc::ClipPart>& announced, rpc::ReceiveParts& parts,
                       const std::atomic<bool>& discarded,
                       const std::function<void(int64_t, int64_t)>& on_read, ReadOut& out) {
  auto staging = [&]() -> base::Status {
    if (!out.dir.empty()) return {};
    ZUVI_RETURN_IF_ERROR(base::MkdirAll(inbox, 0700));
    ZUVI_ASSIGN_OR_RETURN(out.dir, MakeTempDir(inbox, "clip-"));
    return {};
  };
  std::vector<int64_t> file_sizes;
  for (const rpc::ClipPart& p : announced) {
    if (p.kind == "file") file_sizes.push_back(static_cast<int64_t>(p.size.value));
  }
  for (size_t i = 0; i < announced.size(); ++i) {
    const rpc::ClipPart& part = announced[i];
    const auto size = static_cast<int64_t>(part.size.value);
    if (discarded.load()) return base::Err(ErrReceiveDiscarded());
    auto next = parts.Next(ctx);
    if (!next) {
      if (discarded.load()) return base::Err(ErrReceiveDiscarded());
      if (next.error().Is(base::kErrEOF)) return base::Err(rpc::MakeError(rpc::kCodeInvalidState));
      return base::Err(next.error());
    }
    auto [index, body] = std::move(*next);
    if (index != static_cast<int64_t>(i)) return base::Err(rpc::MakeError(rpc::kCodeInvalidState));
    ReceiveBodyReader reader(*body, discarded, index, on_read);
    if (part.kind == "representation" && sync::IsOriginalImageMime(part.mime)) {
      ZUVI_RETURN_IF_ERROR(staging());
      clip::Part staged;
      ZUVI_RETURN_IF_ERROR(wire::StageOriginalImage(out.dir, part.mime, size, reader, staged));
      out.snap.parts.push_back(std::move(staged));
    } else if (part.kind == "file") {
      ZUVI_RETURN_IF_ERROR(staging());
      const std::string name = wire::SafeName(part.name);
      ZUVI_ASSIGN_OR_RETURN(std::string fdir, MakeTempDir(out.dir, "f-"));
      const std::string path = fdir + "/" + name;
      ZUVI_RETURN_IF_ERROR(WriteBody(path, reader, size));
      clip::File f;
      f.name = name;
      f.path = path;
      f.size = size;
      out.snap.files.push_back(std::move(f));
    } else {
      base::LimitedReader limited(reader, static_cast<uint64_t>(size) + 1);
      ZUVI_ASSIGN_OR_RETURN(std::string data,
                            base::ReadAll(limited, static_cast<size_t>(size) + 1));
      if (static_cast<int64_t>(data.size()) != size) {
        return base::Err(rpc::MakeError(rpc::kCodeInvalidState));
      }
      if (part.mime == kDirectoryManifestMIME && !directory::Decode(data, file_sizes)) {
        return base::Err(rpc::MakeError(rpc::kCodeInvalidArgument));
      }
      clip::Part rep;
      rep.format = part.mime;
      rep.data.assign(data.begin(), data.end());
      out.snap.parts.push_back(std::move(rep));
    }
  }
  if (discarded.load()) return base::Err(ErrReceiveDiscarded());
  auto extra = parts.Next(ctx);
  if (!extra && extra.error().Is(base::kErrEOF)) return {};
  if (discarded.load()) return base::Err(ErrReceiveDiscarded());
  return base::Err(rpc::MakeError(rpc::kCodeInvalidState));
}

}  // namespace

base::Result<std::string> PeerSessionBackend::Receive(const base::Context& ctx,
                                                      std::string_view receive_id,
                                                      rpc::ReceiveParts& parts) {
  PeerGate& gate = *cfg_.gate;
  OperationTable& ops = gate.operations();
  std::shared_ptr<PendingRecv> p = TakeRecv(receive_id);
  if (!p) return base::Err(rpc::MakeError(rpc::kCodeNotFound));
  if (p->timer) p->timer->Stop();

  auto discarded = std::make_shared<std::atomic<bool>>(false);
  auto committing = std::make_shared<std::atomic<bool>>(false);
  auto [work_ctx, cancel] = base::WithCancel(ctx);
  base::Defer done([cancel = cancel] { cancel(); });
  // A hedged copy ends when its transfer is discarded for every route.
  base::CallbackHandle shared;
  if (std::optional<base::Context> hedge_ctx = p->adm->SharedContext()) {
    shared = hedge_ctx->OnDone([cancel = cancel] { cancel(); });
  }
  base::Defer unshare([&shared] { shared.Stop(); });

  ReceiveOperation rec;
  rec.backend_id = cfg_.id;
  rec.peer_id = p->peer;
  rec.state = "receiving";
  rec.content_kind = p->kind;
  rec.file_count = p->file_count;
  rec.progress = ReceiveProgress{0, p->total, 0, static_cast<int64_t>(p->parts.size())};
  const std::string op = ops.StartReceiveOp(
      [discarded, cancel = cancel, adm = p->adm] {
        discarded->store(true);
        cancel();
        adm->Discard();
      },
      rec);
  ops.ReceiveDiscardGuard(
      op, [committing, adm = p->adm] { return !committing->load() && adm->MarkDiscard(); });

  int64_t received = 0;
  const std::function<void(int64_t, int64_t)> on_read = [&](int64_t n, int64_t part) {
    received += n;
    ops.UpdateReceiveProgress(op, received, part);
  };
  ReadOut out;
  const int64_t read_from = gate.clock().Now();
  base::Status st = ReadParts(work_ctx, p->adm->Inbox(), p->parts, parts, *discarded, on_read, out);
  auto drop_staging = [&] {
    if (!out.dir.empty()) (void)base::RemoveAll(out.dir);
    clip::ReleaseOriginalImages(out.snap);
  };
  auto discard = [&]() -> base::Result<std::string> {
    p->adm->Fail(ErrReceiveDiscarded());
    drop_staging();
    ops.FinishReceiveOp(op, "discarded", nullptr);
    return std::string("discarded");
  };
  if (p->audit) {
    ReceivePathAudit& path = *p->audit->p2p;
    path.duration_ms = gate.clock().Now() - read_from;
    if (path.transport_path != "direct" && path.transport_path != "derp" &&
        path.transport_path != "peer_relay") {
      if (std::string now = PeerTransportPath(p->peer); !now.empty()) path.transport_path = now;
    }
    p->adm->SetAuditTransfer(p->audit);
  }
  if (discarded->load() || (!st && IsShared(st.error(), ErrReceiveDiscarded()))) return discard();
  if (st && clip::Hash(out.snap) != p->hash) st = base::Err(rpc::MakeError(rpc::kCodeInvalidState));
  if (!st) {
    const base::Error err = st.error().Is(wire::kErrClipCancelled)
                                ? NewErr(codes::kCancelled, "cancelled by sender")
                                : st.error();
    p->adm->Fail(err);
    drop_staging();
    ops.FinishReceiveOp(op, "failed", &err);
    return base::Err(err);
  }
  if (discarded->load()) return discard();
  committing->store(true);
  if (discarded->load()) {
    // The discard won the race to the guard; the user's choice stands.
    return discard();
  }
  const std::string outcome = p->adm->Complete(std::move(out.snap), out.dir);
  if (outcome == "committed" || outcome == "discarded") {
    ops.FinishReceiveOp(op, outcome, nullptr);
    return outcome;
  }
  const base::Error err = rpc::MakeError(rpc::kCodeUnavailable);
  ops.FinishReceiveOp(op, "failed", &err);
  return base::Err(err);
}

}  // namespace zuvi::engine::peer
