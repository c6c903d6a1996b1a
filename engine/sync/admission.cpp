// Receive admission: the request checks, the sync switches and the receive policy, the sender's
// standing in the device directory, dedup, and the stored-content and file-cache reservations; the
// admission's one finish; the host's inbox.
#include <algorithm>
#include <cctype>
#include <mutex>
#include <utility>

#include "base/fs.h"
#include "base/random.h"
#include "engine/content/content_store.h"
#include "engine/devices/device_service.h"
#include "engine/devices/directions.h"
#include "engine/history/storage_budget.h"
#include "engine/received/received_files.h"
#include "engine/sync/held_items.h"
#include "engine/sync/receive_util.h"
#include "engine/sync/sync_service.h"
#include "internal/store/store.h"

namespace zuvi::engine::sync {
namespace {

constexpr int64_t kMaxOriginalImageBytes = int64_t{128} << 20;
constexpr size_t kMaxOfferParts = 4096;
constexpr int64_t kMaxOfferRepresentation = int64_t{64} << 20;
constexpr int64_t kMaxOfferBytes = int64_t{4} << 30;

BackendSyncPolicy ToPolicy(const BackendSwitches& sw) {
  return BackendSyncPolicy{sw.text, sw.images, sw.files, sw.auto_file_max_bytes};
}

std::string KindOf(const std::vector<ReceivePart>& parts) {
  std::string kind;
  for (const ReceivePart& p : parts) {
    std::string k = p.file || p.mime == kDirectoryManifestMIME ? "files"
                    : p.mime.starts_with("image/")             ? "image"
                                                               : "text";
    if (kind.empty()) {
      kind = std::move(k);
    } else if (kind != k) {
      return "mixed";
    }
  }
  return kind.empty() ? "unknown" : kind;
}

// The diagnostic of an admission that did not admit.
void Diagnose(const SyncAttachment& at, const ReceiveRequest& req, std::string_view kind,
              int64_t started, std::string_view result, std::string_view code) {
  DiagnosticRecord rec;
  rec.stage = "receive";
  rec.result = std::string(result);
  rec.backend = std::string(BackendLabel(req.backend));
  rec.content_kind = std::string(kind);
  rec.code = std::string(code);
  rec.duration = at.clock.MonotonicNanos() - started;
  at.hooks.Diagnostic(req.ctx.value_or(base::Context::Background()), rec);
  if (result == "failed" || result == "rejected") {
    at.hooks.LogPipelineFailure("receive", result, rec.backend, kind, code);
  }
}

}  // namespace

AdmitResult SyncService::Admit(const ReceiveRequest& req) {
  const SyncAttachment& at = *at_;
  const std::string kind = KindOf(req.parts);
  const std::string label(BackendLabel(req.backend));
  const int64_t started = at.clock.MonotonicNanos();
  std::pair<base::Context, TraceEnd> span = at.hooks.StartSpan(
      req.ctx.value_or(base::Context::Background()),
      TraceSpanSpec{"zuvi.sync.receive", "server", req.trace_parent, label, kind});
  // Every refusal ends the span and records its diagnostic, with no engine lock held.
  auto refuse = [&](std::string_view result, std::string_view code,
                    ReceiveResult r = ReceiveResult::kRejected) {
    if (span.second) {
      span.second(TraceSpanFinish{std::string(result), std::string(code), label, kind, ""});
    }
    Diagnose(at, req, kind, started, result, code);
    return AdmitResult{r, nullptr};
  };
  constexpr std::string_view kBad = "invalid_argument";

  if (!sourceapp::Validate(req.source_application)) return refuse("rejected", kBad);
  if (req.ctx && req.ctx->Done()) return refuse("cancelled", "cancelled");
  if (req.total < 0 || req.parts.empty() || req.origin != req.source || req.transfer.empty() ||
      req.view.empty()) {
    return refuse("rejected", kBad);
  }
  const bool p2p_backend = req.backend == kBuiltinP2P;
  std::map<std::string, int64_t> originals;
  int64_t budget = req.total;
  for (const ReceivePart& p : req.parts) {
    if (p.size < 0 || (!p.file && p.size == 0) || p.size > budget) return refuse("rejected", kBad);
    budget -= p.size;
    if (p.file || !IsOriginalImageMime(p.mime)) continue;
    if (!p2p_backend || !req.channel.empty() || req.ephemeral || p.size > kMaxOriginalImageBytes ||
        originals.contains(p.mime)) {
      return refuse("rejected", kBad);
    }
    originals[p.mime] = p.size;
  }
  if (budget != 0) return refuse("rejected", kBad);

  // The sender must stand in the directory before anything is reserved: a peer must be a trusted
  // device with an authorised binding on this backend, a channel must be an enabled channel of
  // this backend (and the one named as source).
  store::Store& db = at.db;
  const bool peer = req.channel.empty() && !req.ephemeral && !req.source.empty();
  BindingSyncPolicy directions{"bidirectional", "bidirectional", "bidirectional"};
  if (peer) {
    auto allowed = at.devices.AllowedPeerOn(req.backend, req.source);
    if (!allowed) return refuse("failed", "internal");
    if (!*allowed) return refuse("rejected", "permission_denied");
    auto binding = db.InstanceBinding(req.source, req.backend);
    if (!binding) return refuse("failed", "internal");
    directions = NormalizedPolicy(
        BindingSyncPolicy{binding->Policy.Text, binding->Policy.Images, binding->Policy.Files});
  } else if (!req.channel.empty()) {
    auto allowed = ChannelAllowed(db, req.backend, req.channel);
    if (!allowed) return refuse("failed", "internal");
    if (req.source != req.channel || !allowed->has_value()) {
      return refuse("rejected", "permission_denied");
    }
  }

  store::DedupKey key;
  key.Source = req.channel.empty() ? req.source : "channel:" + req.channel;
  key.Transfer = req.transfer;
  key.View = req.view;

  bool sync_on = false;
  std::optional<base::Context> run_ctx;
  BackendSyncPolicy backend_policy;
  {
    std::lock_guard lock(at.mu);
    SyncRunState run = at.gate.RunStateLocked();
    sync_on = run.running && !run.suspended && at.gate.SettingsLocked().sync.enabled;
    run_ctx = std::move(run.run_ctx);
    backend_policy = ToPolicy(at.gate.PolicyLocked(req.backend));
  }
  const BackendSyncPolicy admitted =
      peer ? ApplyBindingReceivePolicy(backend_policy, directions) : backend_policy;
  const bool any_file = std::any_of(req.parts.begin(), req.parts.end(), [](const ReceivePart& p) {
    return p.file || p.mime == kDirectoryManifestMIME;
  });
  if (!sync_on || !run_ctx || (any_file && !admitted.files)) return refuse("policy_filtered", "");
  const bool some_allowed =
      std::any_of(req.parts.begin(), req.parts.end(), [&](const ReceivePart& p) {
        if (p.file || p.mime == kDirectoryManifestMIME) return admitted.files;
        if (p.mime.starts_with("image/")) return admitted.images;
        return admitted.text;
      });
  if (!some_allowed) return refuse("policy_filtered", "");

  // Ordinary dedup: the in-flight set and the store's rows, decided under one hold of mu so that
  // two receives of one key cannot both pass.
  uint64_t audit_gen = 0;
  std::function<void()> release;
  std::shared_ptr<HedgeReceive> hedge;
  std::shared_ptr<HedgeClaims> hedges;
  if (!req.hedge_view.empty()) {
    hedges = Hedges();
    if (!hedges || (req.hedge_route != 1 && req.hedge_route != 2)) {
      return refuse("rejected", kBad);
    }
    HedgeClaim claim = hedges->Claim(key.Source, key.Transfer, req.hedge_view, req.hedge_route);
    if (claim.result != ReceiveResult::kAdmitted) return refuse("rejected", kBad, claim.result);
    key.View = "hedge:" + req.hedge_view;
    hedge = std::move(claim.receive);
    release = std::move(claim.release);
    audit_gen = hedge->audit_gen;
  } else {
    const std::shared_ptr<HedgeClaims> ordinary_hedges = Hedges();
    struct Refusal {
      std::string_view result;
      std::string_view code;
      ReceiveResult r;
    };
    std::optional<Refusal> refused;
    {
      std::lock_guard lock(at.mu);
      if (dedup_inflight_.contains(DedupString(key)) ||
          (ordinary_hedges && ordinary_hedges->OpenLocked(key.Source, key.Transfer))) {
        refused = Refusal{"duplicate", "", ReceiveResult::kInFlight};
      } else if (auto seen = db.LookupOrdinaryReceiveDedup(key, at.clock.Now(),
                                                           at.res.sync_dedup_ttl_ms);
                 !seen) {
        refused = Refusal{"failed", "internal", ReceiveResult::kRejected};
      } else if (seen->OnlyHedge) {
        refused = Refusal{"duplicate", "", ReceiveResult::kRejected};
      } else if (seen->Seen) {
        refused =
            Refusal{"duplicate", "",
                    seen->Committed ? ReceiveResult::kDuplicateStored : ReceiveResult::kDuplicate};
      } else {
        dedup_inflight_.insert(DedupString(key));
      }
    }
    if (refused) return refuse(refused->result, refused->code, refused->r);
    audit_gen = at.audit.Generation();
    std::weak_ptr<SyncService> weak = weak_from_this();
    release = [weak, id = DedupString(key)] {
      if (auto self = weak.lock()) {
        std::lock_guard lock(self->at_->mu);
        self->dedup_inflight_.erase(id);
      }
    };
  }

  int64_t file_bytes = 0;
  for (const ReceivePart& p : req.parts) {
    if (p.file) file_bytes += p.size;
  }
  int64_t cache_reserved = 0;
  if (!at.received_files.HostStoresFiles() && file_bytes > 0) {
    if (!at.budget.ReserveCachedFiles(file_bytes)) {
      release();
      at.gate.ResourceWarning();
      return refuse("rejected", "resource_exhausted");
    }
    cache_reserved = file_bytes;
  }
  const int64_t stored =
      req.total + static_cast<int64_t>(sourceapp::Encode(req.source_application).size());
  if (!at.budget.ReserveStored(stored, true)) {
    if (cache_reserved > 0) at.neighbours.CancelCachedFiles(cache_reserved);
    release();
    at.gate.ResourceWarning();
    return refuse("rejected", "resource_exhausted");
  }

  Ticket t;
  t.work_ctx = req.ctx.value_or(*run_ctx);
  t.run_ctx = run_ctx;
  t.source_application = req.source_application;
  t.started_ms = started;
  t.kind = kind;
  t.backend = req.backend;
  t.source = req.source;
  t.channel = req.channel;
  t.delivery_mode = req.delivery_mode;
  t.send_seq = req.send_seq;
  t.send_intent = req.send_intent;
  t.ephemeral = req.ephemeral;
  t.key = std::move(key);
  t.reserved = stored;
  t.cache_reserved = cache_reserved;
  t.original_sizes = std::move(originals);
  t.backend_policy = backend_policy;
  t.admitted_policy = admitted;
  t.audit_gen = audit_gen;
  t.audit_transfer = req.audit_transfer;
  t.hedge = std::move(hedge);
  t.hedges = std::move(hedges);
  t.relay = req.relay;
  t.trace_ctx = at.hooks.InheritTrace(base::Context::Background(), span.first);
  t.end_trace = std::move(span.second);
  return AdmitResult{ReceiveResult::kAdmitted,
                     std::make_shared<Admission>(shared_from_this(), std::move(t),
                                                 std::move(release), at.inbox_dir)};
}

// ---- Admission ----

Admission::Admission(std::shared_ptr<SyncService> service, Ticket ticket,
                     std::function<void()> release, std::string inbox)
    : service_(std::move(service)),
      ticket_(std::move(ticket)),
      release_(std::move(release)),
      inbox_(std::move(inbox)) {}

Admission::~Admission() {
  // A carrier that never finished gives everything back.
  Finish({}, false, nullptr, {});
}

ReceiveResult Admission::Finish(const std::string& dir, bool delivered, const base::Error* err,
                                clip::Snapshot snap) {
  std::call_once(once_, [&] {
    result_ = ticket_.hedge && delivered
                  ? service_->FinishHedged(dir, ticket_, std::move(snap))
                  : service_->Deliver(dir, delivered, err, ticket_, std::move(snap));
    if (release_) release_();
  });
  return result_;
}

std::optional<base::Context> Admission::SharedContext() const {
  if (!ticket_.hedge) return std::nullopt;
  return ticket_.hedge->ctx;
}

bool Admission::MarkDiscard() {
  if (!ticket_.hedge) return true;
  std::lock_guard lock(service_->at_->mu);
  if (ticket_.hedge->committed) return false;
  ticket_.hedge->discarded = true;
  return true;
}

void Admission::Discard() {
  if (ticket_.hedge && ticket_.hedges) ticket_.hedges->DiscardClaim(ticket_.hedge, ticket_.backend);
}

ReceiveResult SyncService::FinishHedged(const std::string& dir, const Ticket& t,
                                        clip::Snapshot snap) {
  const SyncAttachment& at = *at_;
  std::lock_guard claim(t.hedge->claim);
  auto row = at.db.LookupDedup(t.key, at.clock.Now(), at.res.sync_dedup_ttl_ms);
  auto discard_row =
      t.hedges->HasRecentDedup(t.key.Source, t.key.Transfer, "hedge-discard:" + t.hedge->view);
  if (t.hedge->discarded || (discard_row && *discard_row)) {
    const base::Error err = CtxErr(base::Error(base::kCanceled));
    Deliver(dir, false, &err, t, {});
    return ReceiveResult::kDiscarded;
  }
  if (!row || !discard_row) {
    const base::Error err = NewErr(codes::kUnavailable, "receipt unavailable");
    Deliver(dir, false, &err, t, {});
    return ReceiveResult::kRejected;
  }
  if (row->Seen) {
    // Another route delivered this view first.
    Deliver(dir, false, nullptr, t, {});
    auto allowed = at.devices.AllowedPeerOn(t.backend, t.source);
    auto binding = at.db.InstanceBinding(t.source, t.backend);
    if (!allowed || !*allowed || !binding || !binding->SyncEnabled) return ReceiveResult::kRejected;
    return row->Committed ? ReceiveResult::kDuplicateStored : ReceiveResult::kDuplicate;
  }
  return Deliver(dir, true, nullptr, t, std::move(snap));
}

void SyncService::SetHedgeClaims(std::shared_ptr<HedgeClaims> claims) {
  std::lock_guard lock(hedges_mu_);
  hedges_ = std::move(claims);
}

std::shared_ptr<HedgeClaims> SyncService::Hedges() const {
  std::lock_guard lock(hedges_mu_);
  return hedges_;
}

bool SyncService::OrdinaryInFlightLocked(std::string_view source, std::string_view transfer) const {
  const std::string prefix = DedupString({std::string(source), std::string(transfer), ""});
  auto it = dedup_inflight_.lower_bound(prefix);
  return it != dedup_inflight_.end() && it->starts_with(prefix);
}

std::string Admission::Complete(clip::Snapshot snap, const std::string& dir) {
  const ReceiveResult r = Finish(dir, true, nullptr, std::move(snap));
  if (r >= ReceiveResult::kDuplicate && r <= ReceiveResult::kStored) return "committed";
  if (r == ReceiveResult::kDiscarded) return "discarded";
  return {};
}

void Admission::Done(clip::Snapshot snap, const std::string& dir, bool delivered) {
  Finish(dir, delivered, nullptr, std::move(snap));
}

void Admission::Fail(const base::Error& err) { Finish({}, false, &err, {}); }

// ---- the host's inbox ----

base::Result<TransferInbox> SyncService::AdmitTransfer(const base::Context& ctx,
                                                       const TransferOffer& offer) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, at_->gate.Enter(ctx));
  if (offer.transfer_id.empty() || offer.view.empty() || offer.parts.empty() ||
      offer.parts.size() > kMaxOfferParts) {
    return engine::Fail(codes::kInvalidArgument, "invalid transfer offer");
  }
  ReceiveRequest req;
  req.transfer = offer.transfer_id;
  req.view = offer.view;
  for (const TransferPart& p : offer.parts) {
    if (p.size < 0) return engine::Fail(codes::kInvalidArgument, "invalid transfer offer");
    if (!p.file) {
      if (p.size == 0) return engine::Fail(codes::kInvalidArgument, "invalid transfer offer");
      if (p.size > kMaxOfferRepresentation) {
        return engine::Fail(codes::kLimitExceeded, "transfer part is too large");
      }
    } else {
      if (p.name.empty() || p.name.size() > 255) {
        return engine::Fail(codes::kInvalidArgument, "invalid transfer offer");
      }
      if (p.size > kMaxOfferBytes) {
        return engine::Fail(codes::kLimitExceeded, "transfer part is too large");
      }
    }
    ReceivePart& rp = req.parts.emplace_back();
    rp.file = p.file;
    rp.size = p.size;
    rp.mime = TrimLower(p.mime);
    req.total += p.size;
    if (req.total > kMaxOfferBytes) {
      return engine::Fail(codes::kLimitExceeded, "transfer is too large");
    }
  }
  AdmitResult admitted = Admit(req);
  if (admitted.result != ReceiveResult::kAdmitted) {
    return engine::Fail(codes::kPermissionDenied, "the engine did not accept this transfer");
  }
  TransferInbox inbox;
  inbox.dir = admitted.admission->Inbox() + "/" + base::RandomHex(16);
  if (!base::MkdirAll(inbox.dir, 0700)) {
    admitted.admission->Done({}, {}, false);
    return engine::Fail(codes::kUnavailable, "cannot prepare the transfer inbox");
  }
  inbox.receipt = std::move(admitted.admission);
  return inbox;
}

}  // namespace zuvi::engine::sync
