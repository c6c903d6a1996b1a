// Delivery of an admitted receive: the staged snapshot becomes a content object, passes the
// processing pipeline, has its files made durable, is optionally committed to history with its
// dedup row, and is held as a received item if the sender is still authorised and nothing changed
// meanwhile. Every failing exit undoes what was done before it: the reservations, the slot, the
// history entry or dedup row, and the staging directory.
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "base/fs.h"
#include "base/random.h"
#include "base/rooted_dir.h"
#include "engine/content/content_image.h"
#include "engine/content/content_store.h"
#include "engine/content/content_types.h"
#include "engine/core/diagnostics.h"
#include "engine/devices/device_service.h"
#include "engine/history/history_content.h"
#include "engine/history/history_items.h"
#include "engine/history/persist.h"
#include "engine/neighbours.h"
#include "engine/received/directory_manifest.h"
#include "engine/received/received_files.h"
#include "engine/sync/held_items.h"
#include "engine/sync/receive_util.h"
#include "engine/sync/sync_service.h"
#include "internal/store/store.h"

namespace zuvi::engine::sync {
namespace {

constexpr std::string_view kOctetStream = "application/octet-stream";

bool IsHex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (char ch : s) {
    if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'))) return false;
  }
  return true;
}

base::Status ValidateOriginal(const base::Context& ctx, const std::string& inbox,
                              const std::string& dir, const clip::Part& p, int64_t size) {
  if (!p.data.empty() || p.size == 0 || !IsHex64(p.sha256)) {
    return Fail(codes::kInvalidArgument, "invalid staged original image");
  }
  auto rel = PathBelow(dir, p.path);
  if (!PathBelow(inbox, dir) || !rel) {
    return Fail(codes::kInvalidArgument, "invalid received image storage");
  }
  auto root = base::RootedDir::Open(dir);
  if (!root) return Fail(codes::kUnavailable, "cannot open the received image");
  auto f = root->OpenBeneath(*rel, base::OpenMode::kRead | base::OpenMode::kNoFollow);
  if (!f) return Fail(codes::kUnavailable, "cannot open the received image");
  auto info = f->Stat();
  if (!info || !info->IsRegular() || info->size != size) {
    return Fail(codes::kInvalidArgument, "invalid received image storage");
  }
  return ValidateOriginalImage(ctx, *f, p.format, size);
}

// Whether the snapshot keeps original images staged in dir (the directory must then stay).
bool KeepsOriginals(const ContentObj& c) {
  for (const PartRec& p : c.parts) {
    if (IsOriginalImageMime(p.desc.mime) && !p.path.empty() && PathBelow(c.dir, p.path)) {
      return true;
    }
  }
  return false;
}

// Removes what the transfer staged and the content no longer needs.
void PruneStaging(ContentObj& c, const std::vector<clip::File>& files) {
  if (c.dir.empty()) return;
  if (KeepsOriginals(c)) {
    for (const clip::File& f : files) {
      if (PathBelow(c.dir, f.path)) (void)base::Remove(f.path);
    }
    return;
  }
  (void)base::RemoveAll(c.dir);
  c.dir.clear();
}

// The staged snapshot as a content object with one reference, numbering retained parts p1, p2, ...
// without gaps. Its ID is instance_id and a random suffix; staged originals must lie in inbox.
base::Result<std::shared_ptr<ContentObj>> ReceiveContent(
    const SyncAttachment& at, const base::Context& ctx, const std::string& dir,
    const BackendSyncPolicy& policy, const Ticket& t, const clip::Snapshot& snap) {
  auto c = std::make_shared<ContentObj>();
  c->source = t.source_application;
  c->id = at.instance_id + "-" + base::RandomHex(8);
  c->dir = dir;
  c->refs = 1;
  std::map<std::string, int64_t> originals = t.original_sizes;
  auto next_id = [&] { return "p" + std::to_string(c->parts.size() + 1); };
  for (const clip::Part& p : snap.parts) {
    PartRec rec;
    rec.desc.kind = std::string(part_kinds::kRepresentation);
    rec.desc.mime = p.format;
    if (IsOriginalImageMime(p.format)) {
      auto it = originals.find(p.format);
      if (it == originals.end() || it->second != p.size) {
        return Fail(codes::kInvalidArgument, "received image size differs from admission");
      }
      originals.erase(it);
      ZUVI_RETURN_IF_ERROR(ValidateOriginal(ctx, at.inbox_dir, dir, p, p.size));
      rec.path = p.path;
      rec.sha256 = p.sha256;
      rec.desc.size = p.size;
    } else {
      rec.data = p.data;
      rec.desc.size = static_cast<int64_t>(p.data.size());
    }
    const bool keep = p.format == kDirectoryManifestMIME ? policy.files
                      : p.format.starts_with("image/")   ? policy.images
                                                         : policy.text;
    if (!keep) continue;
    rec.desc.id = next_id();
    c->total += rec.desc.size;
    c->parts.push_back(std::move(rec));
  }
  if (!originals.empty()) {
    return Fail(codes::kInvalidArgument, "an admitted original image is missing");
  }
  if (policy.files) {
    for (const clip::File& f : snap.files) {
      PartRec rec;
      rec.desc.id = next_id();
      rec.desc.kind = std::string(part_kinds::kFile);
      rec.desc.mime = std::string(kOctetStream);
      rec.desc.name = f.name;
      rec.desc.size = f.size;
      rec.path = f.path;
      c->total += f.size;
      c->parts.push_back(std::move(rec));
    }
  }
  c->owned = static_cast<int64_t>(sourceapp::Encode(c->source).size()) + c->total;
  if (c->owned > t.reserved) {
    return Fail(codes::kLimitExceeded, "received content exceeds its storage reservation");
  }
  return c;
}

}  // namespace

ReceiveResult SyncService::Deliver(const std::string& dir, bool delivered, const base::Error* err,
                                   const Ticket& t, clip::Snapshot snap) {
  const SyncAttachment& at = *at_;
  const std::string peer_id = t.channel.empty() ? t.source : std::string();
  std::string result = "failed";
  std::string code = "internal";
  int64_t reserved = t.reserved;  // stored-content bytes still reserved by this receive
  int64_t cache_left = t.cache_reserved;
  bool slot = false;
  std::shared_ptr<ContentObj> c;  // the processing reference, dropped on exit
  std::shared_lock<std::shared_mutex> gate;

  auto finish = [&](ReceiveResult r) {
    {
      std::lock_guard lock(at.mu);
      if (slot) held_->ReleaseSlotLocked();
    }
    if (gate.owns_lock()) gate.unlock();
    if (c) {
      for (const PartRec& p : c->parts) {
        if (!p.cache.empty()) cache_left -= p.desc.size;
      }
    }
    if (cache_left > 0) at.neighbours.CancelCachedFiles(cache_left);
    if (reserved > 0) at.content.ReturnReserved(reserved);
    if (c) at.content.Unref(*c);
    if (t.end_trace) {
      t.end_trace(TraceSpanFinish{result, code, std::string(BackendLabel(t.backend)), t.kind, ""});
    }
    DiagnosticRecord rec;
    rec.stage = "receive";
    rec.result = result;
    rec.backend = std::string(BackendLabel(t.backend));
    rec.content_kind = t.kind;
    rec.code = code;
    rec.duration = at.clock.MonotonicNanos() - t.started_ms;
    at.hooks.Diagnostic(t.work_ctx, rec);
    if (result == "failed" || result == "rejected") {
      at.hooks.LogPipelineFailure("receive", result, rec.backend, t.kind, code);
    }
    return r;
  };
  auto drop_staging = [&] {
    if (!dir.empty() && PathBelow(at.inbox_dir, dir)) (void)base::RemoveAll(dir);
    clip::ReleaseOriginalImages(snap);
  };
  auto set_outcome = [&](Outcome o) {
    result = std::move(o.result);
    code = std::move(o.code);
  };
  auto outcome_of = [&](const base::Error& e) { set_outcome(DiagnosticOutcome(&e)); };

  // The run must be the one that admitted the receive, and sync still on.
  bool sync_on = false;
  bool intact = false;
  {
    std::lock_guard lock(at.mu);
    sync_on = at.gate.SettingsLocked().sync.enabled;
    const SyncRunState run = at.gate.RunStateLocked();
    intact = run.running && !run.suspended && run.run_ctx && t.run_ctx && !t.run_ctx->Done() &&
             !t.work_ctx.Done();
  }
  if (!delivered || !intact || !sync_on) {
    if (!intact) {
      result = code = "cancelled";
    } else if (!sync_on) {
      result = "policy_filtered";
      code.clear();
    } else {
      set_outcome(err != nullptr ? ReceiveFailureOutcome(*err) : Outcome{"failed", "unavailable"});
    }
    drop_staging();
    return finish(ReceiveResult::kRejected);
  }

  // The content object.
  const base::Context& ctx = t.work_ctx;
  auto built = ReceiveContent(at, ctx, dir, t.admitted_policy, t, snap);
  base::Status verified = built ? VerifyDirectory(ctx, **built) : base::Status();
  if (!built || !verified) {
    outcome_of(built ? verified.error() : built.error());
    drop_staging();
    return finish(ReceiveResult::kRejected);
  }
  c = std::move(*built);
  if (c->parts.empty()) {
    result = "policy_filtered";
    code.clear();
    drop_staging();
    c.reset();
    return finish(ReceiveResult::kRejected);
  }
  // The reservation shrinks to what the content owns, which the content store now accounts.
  at.content.ReturnReserved(reserved - c->owned);
  reserved = 0;
  at.content.Register(c);

  // Processing.
  ProcessedContent pc;
  pc.c = c;
  PipelineOrigin origin;
  if (t.channel.empty()) {
    origin.kind = std::string(origin_kinds::kRemoteDevice);
    origin.device_id = t.source;
  } else {
    origin.kind = std::string(origin_kinds::kExternal);
    origin.plugin_id = t.backend;
  }
  auto verdict = at.pipeline.ProcessContent(ctx, "clipboard.received", origin, pc);
  if (!verdict) {
    outcome_of(verdict.error());
    return finish(ReceiveResult::kRejected);
  }
  // The audit trail's record of this receive, accepted (no error) or failed after processing.
  auto record_receive = [&](const std::optional<Error>& error,
                            const std::string& history_id) -> std::string {
    ReceiveAudit ra;
    ra.generation = t.audit_gen;
    ra.ephemeral = t.ephemeral;
    ra.channel = t.channel;
    ra.source = peer_id;
    ra.source_app = t.source_application;
    ra.backend = t.backend;
    // The ticket times the receive on the monotonic clock; the trail wants its wall-clock start.
    ra.started_ms = at.clock.Now() - (at.clock.MonotonicNanos() - t.started_ms) / 1'000'000;
    ra.c = c.get();
    ra.processing.processors = &verdict->processors;
    ra.processing.persist = verdict->persist;
    ra.processing.sync = !verdict->blocked;
    ra.processing.tags = &pc.policy.tags;
    ra.history_id = history_id;
    ra.transfer = t.audit_transfer;
    ra.commit_error = error;
    return at.audit.RecordReceive(ra);
  };
  if (auto st = at.received_files.Finalize(ctx, *c); !st) {
    outcome_of(st.error());
    record_receive(ErrorOf(st.error()), {});
    return finish(ReceiveResult::kRejected);
  }
  PruneStaging(*c, snap.files);

  // Whether the sender may still deliver here, and whether nothing changed since admission.
  // REQUIRES: mu held.
  bool auto_apply = false;
  auto authorised = [&]() -> bool {
    if (t.ephemeral) return true;
    if (!t.channel.empty()) {
      auto ch = ChannelAllowed(at.db, t.backend, t.channel);
      if (!ch || !ch->has_value()) return false;
      auto_apply = (*ch)->AutoApply;
      return true;
    }
    if (t.source.empty()) return true;  // the host's own transfer
    auto allowed = at.devices.AllowedPeerOn(t.backend, t.source);
    if (!allowed || !*allowed) return false;
    if (!t.hedge) return true;
    // A hedged copy also needs the sender's binding here to still sync.
    auto binding = at.db.InstanceBinding(t.source, t.backend);
    return binding && binding->SyncEnabled;
  };
  auto still_valid = [&]() -> bool {
    const BackendSwitches now = at.gate.PolicyLocked(t.backend);
    const SyncRunState run = at.gate.RunStateLocked();
    return run.running && !run.suspended && at.gate.SettingsLocked().sync.enabled && t.run_ctx &&
           !t.run_ctx->Done() &&
           BackendSyncPolicy{now.text, now.images, now.files, now.auto_file_max_bytes} ==
               t.backend_policy &&
           !t.work_ctx.Done() && !(t.hedge && t.hedge->discarded) &&
           !(t.relay && t.relay->Discarded());
  };

  gate = std::shared_lock<std::shared_mutex>(at.gate.CommitGate());
  if (!held_->ReserveSlot([&] { return authorised() && still_valid(); })) {
    result = "rejected";
    code = "resource_exhausted";
    return finish(ReceiveResult::kRejected);
  }
  slot = true;

  store::Dedup dedup;
  dedup.Key = t.key;
  if (t.relay) dedup.RelaySignature = t.relay->signature();
  dedup.NowMs = at.clock.Now();
  dedup.TTLMs = at.res.sync_dedup_ttl_ms;
  dedup.Max = static_cast<int>(at.res.max_sync_dedup_entries);
  std::string history_id;
  if (verdict->persist) {
    auto stored = at.writer.Persist(ctx, pc, dedup, true, t.audit_gen);
    if (!stored) {
      outcome_of(stored.error());
      record_receive(ErrorOf(stored.error()), {});
      return finish(ReceiveResult::kRejected);
    }
    history_id = std::move(*stored);
    PruneStaging(*c, {});
  } else if (auto st = at.db.PutDedup(dedup); !st) {
    return finish(ReceiveResult::kRejected);
  }

  auto item = std::make_shared<HeldReceipt>();
  const int64_t now = at.clock.Now();
  ReceivedContent& rc = item->received;
  rc.receipt_id = at.instance_id + "-" + base::RandomHex(8);
  rc.received_at_ms = now;
  rc.expires_at_ms = now + at.res.received_ttl_ms;
  rc.apply_state = std::string(apply_states::kAvailable);
  rc.delivery_mode = t.delivery_mode.empty() ? "live" : t.delivery_mode;
  rc.send_seq = t.send_seq;
  rc.send_intent = t.send_intent;
  rc.history_id = history_id;
  rc.peer_id = peer_id;
  rc.channel_id = t.channel;
  item->c = c;
  item->backend = t.backend;
  item->trace_ctx = t.trace_ctx;
  item->audit_gen = t.audit_gen;
  const std::shared_ptr<HeldReceipt> held_item = item;
  bool committed = false;
  {
    std::lock_guard lock(at.mu);
    if (authorised() && still_valid() && (!t.relay || t.relay->MarkCommitted())) {
      rc.auto_apply = auto_apply;
      {
        std::lock_guard content_lock(at.content.mu());
        at.content.RefLocked(*c);
        rc.content = ContentStore::Describe(*c);
      }
      slot = false;
      held_->AppendLocked(std::move(item));
      if (t.hedge) t.hedge->committed = true;
      committed = true;
    }
  }
  if (!committed) {
    result = "rejected";
    code = "permission_denied";
    if (!history_id.empty()) {
      at.history_content.RollbackReceived(history_id, t.key);
    } else {
      (void)at.db.DeleteDedup(t.key);
    }
    record_receive(ErrorOf(NewErr(codes::kPermissionDenied, "receive authorization changed")), {});
    return finish(ReceiveResult::kRejected);
  }
  if (std::string trace = record_receive(std::nullopt, history_id); !trace.empty()) {
    std::lock_guard lock(at.mu);
    held_item->audit_trace_id = std::move(trace);
  }
  if (!history_id.empty()) {
    const std::string& type = pc.item.type;
    const std::string kind =
        type == "files" || type == "image" || type == "directory" || type == "directory_reference"
            ? type
            : "text";
    at.pipeline.EnqueueCommitEnrichment(t.audit_gen, history_id, kind, pc.policy.tags);
    at.neighbours.NotifyObservers("clipboard.committed", {history_id});
    at.pipeline.PublishCue(history_id, pc);
  }
  result = "succeeded";
  code.clear();
  return finish(history_id.empty() ? ReceiveResult::kHeld : ReceiveResult::kStored);
}

}  // namespace zuvi::engine::sync
