#include "engine/relay/receive.h"

#include <algorithm>
#include <mutex>

#include "base/io.h"
#include "engine/core/error.h"
#include "engine/peer/clip_limits.h"
#include "engine/peer/peer_backend.h"
#include "engine/relay/assembly.h"
#include "engine/relay/chunk_opener.h"
#include "engine/relay/routes.h"
#include "engine/submit/operations.h"
#include "engine/sync/sync_service.h"
#include "internal/clip/clip.h"
#include "internal/relayclient/error.h"
#include "internal/relaycrypto/frames.h"
#include "internal/store/store.h"
#include "internal/wire/control.h"
#include "internal/wire/wire.h"

namespace zuvi::engine::relay {

namespace {

constexpr size_t kMaxOutcomes = 256;
constexpr size_t kMaxDeferrals = 256;
constexpr int64_t kPatienceMs = 5'000;
constexpr int64_t kRecheckMs = 400;
constexpr int64_t kRetryAfterFailureMs = 500;
constexpr int64_t kDuplicateDeferMs = 2'500;
constexpr int64_t kHedgeTextMax = 4'096;
constexpr int64_t kHedgePngMax = 32'768;
constexpr uint8_t kHedgeRouteRelay = 2;

// The relay's time for env's transfer from a listing of mailbox; 0 when the listing failed or does
// not hold it.
int64_t ListedExpiry(const base::Context& ctx, relayclient::Client& client,
                     const relaycrypto::Signer* signer, const std::string& mailbox,
                     const relaycrypto::Envelope& env) {
  auto listed = client.ListTransfers(ctx, signer, mailbox);
  if (!listed) return 0;
  for (const relayclient::TransferSummary& t : *listed) {
    if (t.transfer_id == env.transfer_id && t.envelope.sender_id == env.sender_id &&
        t.envelope.sig == env.sig) {
      return t.expires_at_ms;
    }
  }
  return 0;
}

// The bytes of a downloaded body, which the chunk is opened in.
std::span<uint8_t> Bytes(std::string& s) {
  return {reinterpret_cast<uint8_t*>(s.data()), s.size()};
}

// Stops with the context's error once it ends and with the discard error once discarded.
class GuardedReader final : public base::Reader {
 public:
  GuardedReader(base::Reader& r, const base::Context& ctx, const sync::RelayCommit& commit)
      : r_(r), ctx_(ctx), commit_(commit) {}
  base::Result<size_t> Read(std::span<uint8_t> buf) override {
    if (commit_.Discarded()) return base::Err(ErrReceiveDiscarded());
    if (ctx_.Done()) return base::Err(CtxErr(ctx_.Err().error()));
    return r_.Read(buf);
  }

 private:
  base::Reader& r_;
  const base::Context& ctx_;
  const sync::RelayCommit& commit_;
};

std::string_view BackendLabel(std::string_view backend_id) {
  if (backend_id.empty()) return "none";
  return backend_id == sync::kBuiltinP2P ? "p2p" : "external";
}

bool ValidHedgedClip(const wire::Clip& clip, int64_t chunks) {
  if (chunks != 1 || clip.parts.size() != 1 || clip.parts[0].kind != "fmt") return false;
  const wire::PartMeta& p = clip.parts[0];
  if (p.name == "text/plain") return p.size >= 1 && p.size <= kHedgeTextMax;
  if (p.name == "image/png") return p.size >= 1 && p.size <= kHedgePngMax;
  return false;
}

}  // namespace

Receiver::Receiver(const CoordinatorEnv& env, Mailboxes& mailboxes, RelayPeers& peers)
    : env_(env), mailboxes_(mailboxes), peers_(peers) {}

// ---- admission ----

void Receiver::AdmitAssembly(const base::Context& ctx, const Mailbox& mb, AdmissionRequest req) {
  const AdmissionAnswer a = AdmitOrGetAssembly(ctx, mb, false, std::move(req));
  if (a.assembly) {
    env_.LogStep(ctx, "assembly_admit", "accepted", nullptr);
  } else if (a.reason == "duplicate") {
    env_.LogStep(ctx, "assembly_admit", "duplicate", nullptr);
  } else {
    env_.LogStep(ctx, "assembly_admit", "rejected", nullptr, {{"relay_code", a.reason}});
  }
}

AdmissionAnswer Receiver::AdmitOrGetAssembly(const base::Context& ctx, const Mailbox& mb,
                                             bool from_peer, AdmissionRequest req) {
  auto refuse = [](std::string reason) {
    return AdmissionAnswer{nullptr, false, std::move(reason)};
  };
  const relaycrypto::Envelope& env = req.envelope;
  store::Store& db = env_.gate->store();
  auto sender = db.GetDevice(env.sender_id);
  if (!sender || sender->Trust != "trusted") return refuse("permission_denied");
  std::optional<std::string> backend = peers_.AuthorizedPeerBackend(env.sender_id);
  if (!backend) return refuse("policy");
  const int64_t now = env_.gate->clock().Now();
  auto ve =
      relaycrypto::VerifyEnvelope(mb.origin, env_.signer->DeviceID(), sender->PublicKey, env, now);
  if (!ve) return refuse("invalid_argument");
  const int64_t n = env.total_chunks;
  const int64_t stride = env.chunk_size + 16;
  const int64_t last = env.total_ciphertext_bytes - stride * (n - 1);
  if (last <= 16 || last > stride) return refuse("invalid_argument");
  const bool announced =
      from_peer ? relaycrypto::CountBits(
                      req.available,
                      std::min<int64_t>(n, static_cast<int64_t>(req.available.size()) * 8)) > 0
                : true;
  const RelayEngineState st = env_.gate->State();
  if (!st.settings.sync.enabled || !st.settings.sync.relay.enabled) return refuse("policy");
  if (env.total_ciphertext_bytes > EffectiveRelayMaxBytes(st.settings.sync.relay.max_bytes)) {
    if (!from_peer) {
      CleanRelay(mb.client, mb.id, env.transfer_id, env.expires_ms, AssemblyResult::kDiscarded);
    }
    return refuse("limit_exceeded");
  }
  auto cek = relaycrypto::OpenCEK(env_.signer.get(), mb.origin, *ve);
  if (!cek) return refuse("invalid_argument");
  auto cc = relaycrypto::NewChunkCipher(*cek, env.transfer_id, env.sender_id, env.recipient_id, n);
  if (!cc) return refuse("invalid_argument");

  const std::string key = env.sender_id + ":" + env.transfer_id;
  // The store is read before the lock; the answer only matters when no assembly runs.
  std::optional<Outcome> outcome;
  {
    std::lock_guard lock(mailboxes_.mu());
    if (auto it = completed_.find(key); it != completed_.end() && it->second.expires_ms > now) {
      outcome = it->second;
    }
  }
  if (!outcome) {
    auto loaded = LoadOutcome(now, env);
    if (!loaded) return refuse("unavailable");
    outcome = *loaded;
  }

  std::shared_ptr<Assembly> a;
  {
    std::unique_lock lock(mailboxes_.mu());
    if (!mailboxes_.RunningLocked(mb) || ctx.Done()) {
      return refuse("unavailable");
    }
    auto running = assemblies_.find(key);
    const bool valid = outcome->expires_ms > now;
    if (running == assemblies_.end() && valid) {
      if (outcome->signature != env.sig) return refuse("invalid_argument");
      const AssemblyResult result = outcome->result.value_or(AssemblyResult::kFailed);
      if (from_peer) {
        if (result == AssemblyResult::kDiscarded) return refuse("discarded");
        return AdmissionAnswer{nullptr, true, ""};
      }
      auto deferred = deferred_.find(key);
      if (deferred == deferred_.end() || deferred->second <= now) {
        DeferLocked(key, now + kDuplicateDeferMs);
        lock.unlock();
        CleanRelay(mb.client, mb.id, env.transfer_id, env.expires_ms, result);
      }
      return refuse("duplicate");
    }
    if (running != assemblies_.end()) {
      std::shared_ptr<Assembly> joined = running->second;
      if (joined->signature != env.sig) return refuse("invalid_argument");
      {
        std::lock_guard alock(joined->mu);
        if (announced) {
          joined->relay_announced = true;
          OrInto(joined->available, req.available);
        }
        if (from_peer) {
          joined->p2p_used = true;
        } else {
          joined->listed = true;
        }
        joined->life->Extend(req.relay_expires_ms);
        joined->KeepInlineLocked(req.inline_chunk);
      }
      lock.unlock();
      joined->chunk_wake.Notify();
      return AdmissionAnswer{joined, false, ""};
    }
    if (!from_peer) {
      auto deferred = deferred_.find(key);
      if (deferred != deferred_.end() && deferred->second > now) {
        // A listing or announcement that meets a failed transfer's deferral admits nothing: the
        // mailbox is listed again once the deferral ends, so that the transfer is tried again
        // without waiting for another event.
        const int64_t until = deferred->second;
        lock.unlock();
        mailboxes_.WakeMailboxAt(until);
        return refuse("duplicate");
      }
    }
    if (!assemblies_.empty()) {
      if (announced) {
        scan_after_assembly_ = true;
        for (const auto& [k, other] : assemblies_) other->chunk_wake.Notify();
      }
      return refuse("resource_exhausted");
    }
    a = std::make_shared<Assembly>();
    if (n > 1) {
      const std::string dir = env_.gate->InboxDir() + "/zuvi-recv";
      if (!base::MkdirAll(dir, 0700)) return refuse("unavailable");
      auto stage = PlaintextStage::Create(dir, env.chunk_size);
      if (!stage) return refuse("unavailable");
      a->stage = std::move(*stage);
    }
    a->operations = &env_.gate->operations();
    a->peer_transport_path = [this, sender = env.sender_id] {
      return peers_.PeerTransportPath(sender);
    };
    a->key = key;
    a->transfer_id = env.transfer_id;
    a->origin = mb.origin;
    a->sender_id = env.sender_id;
    a->backend_id = *backend;
    a->delivery_mode = req.delivery_mode;
    a->signature = env.sig;
    a->ve = std::move(*ve);
    a->cc = std::move(*cc);
    a->client = mb.client;
    a->mailbox_id = mb.id;
    auto [actx, cancel] = base::WithCancel(ctx);
    a->ctx = actx;
    a->cancel = cancel;
    // Asked again a minute before its time comes: a relay keeps a transfer whose bytes move.
    TransferLife::Ask ask = [actx, client = mb.client, signer = env_.signer, mailbox = mb.id,
                             env]() -> int64_t {
      auto [c, stop] = base::WithTimeout(actx, kLifeAskLimitMs);
      const int64_t listed = ListedExpiry(c, *client, signer.get(), mailbox, env);
      stop();
      return listed;
    };
    a->life = std::make_shared<TransferLife>(
        env_.gate->clock(), req.relay_expires_ms > 0 ? req.relay_expires_ms : env.expires_ms,
        cancel, std::move(ask), kLifeAskBeforeMs);
    a->commit = std::make_shared<sync::RelayCommit>(env.sig);
    a->audit_gen = env_.gate->AuditGeneration();
    a->started_ms = now;
    a->have = relaycrypto::NewBitmap(n);
    a->available =
        req.available.size() < a->have.size() ? relaycrypto::NewBitmap(n) : req.available;
    a->p2p_used = from_peer;
    a->relay_announced = announced;
    a->KeepInlineLocked(req.inline_chunk);
    assemblies_[key] = a;
  }

  ReceiveOperation rec;
  rec.backend_id = a->backend_id;
  rec.peer_id = a->sender_id;
  rec.state = "receiving";
  rec.content_kind = "unknown";
  rec.progress =
      ReceiveProgress{0, std::max<int64_t>(env.total_ciphertext_bytes - 16 * n, 0), 0, n};
  // The table runs the discard function after the guard below marked the commit and released
  // its lock; the assembly may see the mark and end in between. The function therefore holds
  // the assembly itself: the user's discard is recorded whether or not its thread still runs.
  // The table lets go of it when the receive ends.
  OperationTable& ops = env_.gate->operations();
  const std::string op = ops.StartReceiveOp([this, a] { UserDiscard(*a); }, rec);
  {
    std::lock_guard lock(a->mu);
    a->op_id = op;
  }
  ops.ReceiveDiscardGuard(op, [commit = a->commit] { return commit->MarkDiscard(); });
  mailboxes_.tasks().Go([this, a] {
    const AssemblyResult result = RunAssembly(*a);
    a->cancel();  // ends an ask of the transfer's life under way
    a->life->Stop();
    if (ReleaseAssembly(a->key, *a, result)) {
      CleanRelay(a->client, a->mailbox_id, a->transfer_id, a->ve.envelope.expires_ms, result);
    }
  });
  return AdmissionAnswer{a, false, ""};
}

void Receiver::UserDiscard(Assembly& a) {
  (void)a.commit->MarkDiscard();
  RecordOutcome(AssemblyResult::kDiscarded, a.ve.envelope);
  // A hedged transfer discarded here is discarded for its peer-session copy too.
  if (std::shared_ptr<peer::HedgeReceives> hedges =
          env_.cfg.peers ? env_.cfg.peers->Hedges() : nullptr) {
    hedges->Discard(a.sender_id, a.transfer_id, a.backend_id);
  }
  bool p2p = false;
  {
    std::lock_guard lock(a.mu);
    p2p = a.p2p_used;
  }
  if (p2p) {
    const ResourcePolicy& res = env_.gate->resources();
    store::Dedup d;
    d.Key = store::DedupKey{a.sender_id, a.transfer_id, "relay-discard:" + a.signature};
    d.RelaySignature = a.signature;
    d.NowMs = env_.gate->clock().Now();
    d.TTLMs = res.sync_dedup_ttl_ms;
    d.Max = static_cast<int>(res.max_sync_dedup_entries);
    if (!env_.gate->store().PutDedup(d)) {
      env_.gate->hooks().LogPipelineFailure("receive", "failed", BackendLabel(a.backend_id),
                                            "unknown", "internal");
    }
    peers_.SendClipAck(a.backend_id, a.sender_id, a.transfer_id, "discarded");
  }
  a.cancel();
}

// ---- outcomes and deferrals ----

base::Result<Receiver::Outcome> Receiver::LoadOutcome(int64_t now_ms,
                                                      const relaycrypto::Envelope& env) {
  ZUVI_ASSIGN_OR_RETURN(
      store::RelayReceipt receipt,
      env_.gate->store().LookupRelayReceipt(env.sender_id, env.transfer_id, env.sig, now_ms,
                                            env_.gate->resources().sync_dedup_ttl_ms));
  switch (receipt) {
    case store::RelayReceiptOtherSignature:
      return Outcome{"", env.expires_ms, std::nullopt};
    case store::RelayReceiptDiscarded:
      return Outcome{env.sig, env.expires_ms, AssemblyResult::kDiscarded};
    case store::RelayReceiptReceived:
      return Outcome{env.sig, env.expires_ms, AssemblyResult::kReceived};
    case store::RelayReceiptCommitted:
      return Outcome{env.sig, env.expires_ms, AssemblyResult::kCommitted};
    default:
      return Outcome{};
  }
}

void Receiver::RecordOutcome(AssemblyResult result, const relaycrypto::Envelope& env) {
  std::lock_guard lock(mailboxes_.mu());
  completed_[env.sender_id + ":" + env.transfer_id] = Outcome{env.sig, env.expires_ms, result};
  if (completed_.size() > kMaxOutcomes) {
    auto earliest = std::min_element(completed_.begin(), completed_.end(), [](auto& x, auto& y) {
      return x.second.expires_ms < y.second.expires_ms;
    });
    completed_.erase(earliest);
  }
}

AssemblyResult Receiver::AssemblyOutcome(std::string_view sender_id, std::string_view transfer_id) {
  const std::string key = std::string(sender_id) + ":" + std::string(transfer_id);
  const int64_t now = env_.gate->clock().Now();
  std::lock_guard lock(mailboxes_.mu());
  auto it = completed_.find(key);
  if (it == completed_.end() || it->second.expires_ms <= now || !it->second.result) {
    return AssemblyResult::kFailed;
  }
  return *it->second.result;
}

bool Receiver::Assembling(std::string_view sender_id, std::string_view transfer_id) {
  const std::string key = std::string(sender_id) + ":" + std::string(transfer_id);
  std::lock_guard lock(mailboxes_.mu());
  return assemblies_.contains(key);
}

Receiver::Listed Receiver::MeetListing(const relaycrypto::Envelope& env) {
  const std::string key = env.sender_id + ":" + env.transfer_id;
  Listed listed;
  std::lock_guard lock(mailboxes_.mu());
  if (auto it = assemblies_.find(key); it != assemblies_.end()) {
    listed.running = it->second;
    // Marked under the lock that its release reads the mark under: an assembly that ends
    // meanwhile still sees that this listing admitted nothing.
    if (listed.running->signature == env.sig) listed.running->MarkListed();
  }
  if (auto it = completed_.find(key); it != completed_.end()) listed.remembered = it->second;
  return listed;
}

std::shared_ptr<Assembly> Receiver::Find(std::string_view sender_id, std::string_view transfer_id) {
  std::lock_guard lock(mailboxes_.mu());
  auto it = assemblies_.find(std::string(sender_id) + ":" + std::string(transfer_id));
  return it == assemblies_.end() ? nullptr : it->second;
}

std::shared_ptr<Assembly> Receiver::FindAtOrigin(std::string_view transfer_id,
                                                 std::string_view origin) {
  std::lock_guard lock(mailboxes_.mu());
  for (const auto& [key, candidate] : assemblies_) {
    if (candidate->transfer_id == transfer_id && candidate->origin == origin) return candidate;
  }
  return nullptr;
}

void Receiver::CancelFrom(std::string_view sender_id) {
  std::vector<base::CancelFunc> cancels;
  {
    std::lock_guard lock(mailboxes_.mu());
    for (const auto& [key, a] : assemblies_) {
      if (a->sender_id == sender_id) cancels.push_back(a->cancel);
    }
  }
  for (const base::CancelFunc& c : cancels) c();
}

std::vector<base::CancelFunc> Receiver::CancelsLocked() const {
  std::vector<base::CancelFunc> cancels;
  for (const auto& [key, a] : assemblies_) cancels.push_back(a->cancel);
  return cancels;
}

void Receiver::ResetLocked() {
  deferred_.clear();
  scan_after_assembly_ = false;
}

AssemblyRetry& Receiver::RetryLocked(const std::string& key) {
  if (retries_.size() >= kMaxDeferrals && !retries_.contains(key)) retries_.erase(retries_.begin());
  return retries_[key];
}

void Receiver::DeferLocked(const std::string& key, int64_t until_ms) {
  if (deferred_.size() >= kMaxDeferrals && !deferred_.contains(key)) {
    auto earliest = std::min_element(deferred_.begin(), deferred_.end(),
                                     [](auto& x, auto& y) { return x.second < y.second; });
    deferred_.erase(earliest);
  }
  deferred_[key] = until_ms;
}

void Receiver::CleanRelay(const std::shared_ptr<relayclient::Client>& client,
                          const std::string& mailbox, const std::string& transfer_id,
                          int64_t expires_ms, AssemblyResult result) {
  if (result == AssemblyResult::kCommitted) {
    cleanups_.Clean(client, mailbox, transfer_id, CleanupKind::kAck, expires_ms);
  } else if (result == AssemblyResult::kInvalid || result == AssemblyResult::kDiscarded) {
    cleanups_.Clean(client, mailbox, transfer_id, CleanupKind::kOwnerDelete, expires_ms);
  }
}

bool Receiver::ReleaseAssembly(const std::string& key, Assembly& a, AssemblyResult result) {
  std::unique_ptr<PlaintextStage> stage;
  {
    std::lock_guard lock(a.mu);
    a.closed = true;
    a.inline_chunk.clear();
    a.mem_single.clear();
    a.grant.reset();
    stage = std::move(a.stage);
  }
  // Removes what is left of the staged plaintext.
  stage.reset();
  int64_t now = env_.gate->clock().Now();
  bool announced = false;
  bool listed = false;
  bool rescan = false;
  int64_t held = 0;
  int64_t asked = 0;
  int64_t until = 0;
  {
    std::lock_guard lock(mailboxes_.mu());
    {
      std::lock_guard alock(a.mu);
      announced = a.relay_announced;
      listed = a.listed;
      held = a.have_count;
      asked = a.asked_wait_ms;
      now = a.ended_ms.value_or(now);
    }
    until = now;
    if (result != AssemblyResult::kFailed) retries_.erase(key);
    switch (result) {
      case AssemblyResult::kFailed:
        until = now + RetryLocked(key).Failed(held, asked);
        break;
      case AssemblyResult::kInvalid:
        until = now + kRetryAfterFailureMs;
        break;
      case AssemblyResult::kReceived:
        until = a.ve.envelope.expires_ms;
        break;
      case AssemblyResult::kCommitted:
      case AssemblyResult::kDiscarded:
        until = announced ? now + kDuplicateDeferMs : now;
        break;
      case AssemblyResult::kStalled:
        break;
    }
    DeferLocked(key, until);
    auto it = assemblies_.find(key);
    if (it != assemblies_.end() && it->second.get() == &a) assemblies_.erase(it);
    rescan = std::exchange(scan_after_assembly_, false);
  }
  if (rescan) mailboxes_.WakeMailbox("reconnect");
  // A listing or announcement that met the transfer while this assembly ran admitted nothing.
  // After a failure the mailbox is listed again once the deferral ends, so that the transfer is
  // tried again without waiting for another event.
  if (listed && result == AssemblyResult::kFailed) mailboxes_.WakeMailboxAt(until);
  return announced;
}

// ---- the assembly thread ----

void Receiver::FinishOp(Assembly& a, std::string_view state, const base::Error* err) {
  std::string op;
  {
    std::lock_guard lock(a.mu);
    a.ended_ms = env_.gate->clock().Now();
    op = a.op_id;
  }
  env_.gate->operations().FinishReceiveOp(op, state, err);
}

AssemblyResult Receiver::DiscardAssembly(Assembly& a) {
  (void)a.commit->MarkDiscard();
  RecordOutcome(AssemblyResult::kDiscarded, a.ve.envelope);
  bool p2p = false;
  {
    std::lock_guard lock(a.mu);
    p2p = a.p2p_used;
  }
  FinishOp(a, "discarded", nullptr);
  if (p2p) peers_.SendClipAck(a.backend_id, a.sender_id, a.transfer_id, "discarded");
  return AssemblyResult::kDiscarded;
}

AssemblyResult Receiver::AbortAssembly(Assembly& a, const base::Error& err, AssemblyResult result) {
  if (a.Discarded()) return DiscardAssembly(a);
  bool p2p = false;
  {
    std::lock_guard lock(a.mu);
    p2p = a.p2p_used;
  }
  FinishOp(a, "failed", &err);
  if (p2p) peers_.SendClipAck(a.backend_id, a.sender_id, a.transfer_id, "failed");
  return result;
}

AssemblyResult Receiver::RunAssembly(Assembly& a) {
  base::Clock& clock = env_.gate->clock();
  const int64_t limit = a.stride();
  int64_t previous_have = -1;
  int64_t last_progress = a.started_ms;
  // The checks of what the relay holds, while waiting for an upload: less and less often while
  // they find nothing new (on a slow link each listing takes a share of it), again at once after
  // a chunk came.
  RetryDelay recheck(kRecheckMs);
  bool fetched = false;
  // The end of the transfer's life at the relay counts as the deadline it is.
  auto ctx_error = [&a] {
    if (a.life->Passed()) {
      return CtxErr(base::Error(base::kDeadlineExceeded, "the relay transfer expired"));
    }
    return CtxErr(a.ctx.Err().error());
  };
  // A downloaded chunk is opened beside the next download; a failed one wakes this thread.
  ChunkOpener opener([&a](int64_t index, std::string& sealed, int64_t took_ns) -> base::Status {
    auto written = a.WriteChunk(index, Bytes(sealed), false, took_ns);
    if (written) return {};
    a.chunk_wake.Notify();
    return base::Err(written.error());
  });
  // Every ending waits for the chunk being opened first.
  auto abort = [&](const base::Error& err, AssemblyResult result = AssemblyResult::kFailed) {
    opener.Wait();
    return AbortAssembly(a, err, result);
  };
  while (true) {
    if (a.Discarded()) return abort(ErrReceiveDiscarded());
    if (std::optional<base::Error> failed = opener.failure()) return abort(*failed);
    enum class Work { kDone, kInline, kFetch, kWait } work = Work::kWait;
    int64_t index = -1;
    std::vector<uint8_t> inline_chunk;
    std::optional<relayclient::PresignedDownload> grant;
    base::Context download = a.ctx;
    bool announced = false;
    bool p2p_used = false;
    bool p2p_recorded = false;
    int64_t have_count = 0;
    const int64_t opening = opener.busy();
    std::optional<base::Error> lost;
    {
      std::lock_guard lock(a.mu);
      if (a.stage && a.stage->failure()) {
        lost = a.stage->failure();
      } else if (a.have_count == a.count()) {
        work = Work::kDone;
      } else if (!relaycrypto::HasBit(a.have, 0) && !a.inline_chunk.empty()) {
        inline_chunk = std::exchange(a.inline_chunk, {});
        work = Work::kInline;
      } else {
        for (int64_t i = 0; i < a.count(); ++i) {
          if (i != opening && !relaycrypto::HasBit(a.have, i) &&
              relaycrypto::HasBit(a.available, i)) {
            index = i;
            break;
          }
        }
        if (index >= 0) {
          work = Work::kFetch;
          a.http_index = index;
          auto [dctx, dcancel] = base::WithCancel(a.ctx);
          download = dctx;
          a.cancel_download = dcancel;
          grant = std::exchange(a.grant, std::nullopt);
        }
      }
      announced = a.relay_announced;
      p2p_used = a.p2p_used;
      p2p_recorded = a.p2p_recorded;
      have_count = a.have_count;
    }
    if (lost) return abort(*lost);
    if (work == Work::kDone) break;
    if (have_count != previous_have) {
      if (previous_have >= 0) last_progress = clock.Now();
      previous_have = have_count;
      recheck.Reset();
    }

    if (work == Work::kInline) {
      auto written = a.WriteChunk(0, inline_chunk, false, -1);
      env_.LogStep(a.ctx, "download_inline", written ? "succeeded" : "failed",
                   written ? nullptr : &written.error());
      if (!written &&
          (a.Discarded() || a.ctx.Done() || IsShared(written.error(), ErrReceiveDiscarded()))) {
        return abort(written.error());
      }
      continue;
    }

    if (work == Work::kWait) {
      bool waiting_behind = false;
      {
        std::lock_guard lock(mailboxes_.mu());
        waiting_behind = scan_after_assembly_;
      }
      int64_t patience = -1;
      if (!p2p_recorded && waiting_behind) {
        patience = kPatienceMs - (clock.Now() - last_progress);
        if (patience <= 0) {
          bool stalled = false;
          {
            std::lock_guard lock(a.mu);
            if (!a.p2p_recorded && a.have_count == have_count) {
              a.closed = true;
              stalled = true;
            }
          }
          if (!stalled) continue;
          const base::Error err = NewErr(codes::kUnavailable, "waiting for relay upload");
          return abort(err, AssemblyResult::kStalled);
        }
      }
      const int64_t timeout = !announced     ? patience
                              : patience > 0 ? std::min(recheck.current(), patience)
                                             : recheck.current();
      const Woke woke = a.chunk_wake.Wait(a.ctx, timeout);
      if (a.ctx.Done()) return abort(ctx_error());
      if (woke == Woke::kSignal || !announced) continue;
      // As long as the client's limits let it: on a slow link a listing can take seconds.
      auto listed = a.client->ListTransfers(a.ctx, env_.signer.get(), a.mailbox_id);
      (void)recheck.Next();
      if (!listed) continue;
      bool found = false;
      for (const relayclient::TransferSummary& t : *listed) {
        if (t.transfer_id != a.transfer_id || t.envelope.sender_id != a.sender_id ||
            t.envelope.sig != a.signature) {
          continue;
        }
        found = true;
        a.life->Extend(t.expires_at_ms);
        if (auto bm = relaycrypto::DecodeBitmap(t.available_bitmap, a.count())) {
          a.MergeAvailable(*bm, true);
        }
      }
      if (!found && !p2p_used) {
        return abort(NewErr(codes::kNotFound, "relay transfer no longer available"));
      }
      continue;
    }

    // A chunk to fetch from the relay.
    if (!fetched) env_.LogStep(a.ctx, "download_chunk", "started", nullptr);
    bool granted_stored = false;
    if (grant) {
      const int64_t t0 = clock.MonotonicNanos();
      auto got = a.client->DownloadGrantedChunk(download, *grant, limit);
      base::Status st;
      if (!got) st = base::Err(got.error());
      if (got) {
        auto written = a.WriteChunk(index, Bytes(*got), false, clock.MonotonicNanos() - t0);
        granted_stored = written.has_value();
        if (!written) st = base::Err(written.error());
      }
      env_.LogStep(a.ctx, "download_inline", st ? "succeeded" : "failed",
                   st ? nullptr : &st.error());
    }
    std::optional<std::string> body;
    std::optional<base::Error> fetch_err;
    int64_t took = -1;
    if (!granted_stored && !download.Done() && !a.Discarded()) {
      const int64_t t0 = clock.MonotonicNanos();
      auto got = a.client->DownloadChunk(download, env_.signer.get(), a.mailbox_id, a.transfer_id,
                                         index, limit, opener.Spare());
      took = clock.MonotonicNanos() - t0;
      if (got) {
        body = std::move(*got);
      } else {
        fetch_err = got.error();
        if (const relayclient::Error* re = relayclient::AsRelayError(*fetch_err)) {
          std::lock_guard lock(a.mu);
          a.asked_wait_ms = re->retry_after_ms;
        }
      }
      if (!fetched || fetch_err) {
        env_.LogStep(a.ctx, "download_chunk", fetch_err ? "failed" : "succeeded",
                     fetch_err ? &*fetch_err : nullptr);
      }
    }
    fetched = true;
    bool held_now = false;
    {
      std::lock_guard lock(a.mu);
      a.cancel_download();
      a.cancel_download = {};
      a.http_index = -1;
      held_now = relaycrypto::HasBit(a.have, index);
      if (!granted_stored && !body && a.p2p_used) relaycrypto::ClearBit(a.available, index);
      p2p_used = a.p2p_used;
    }
    if (granted_stored) continue;
    if (body && a.count() > 1) {
      // Opened beside the next download; one that fails to open ends the loop at its next pass.
      (void)opener.Hand(index, std::move(*body), took);
      continue;
    }
    if (body) {
      auto written = a.WriteChunk(index, Bytes(*body), false, took);
      if (!written) return abort(written.error());
      continue;
    }
    if (a.Discarded() || a.ctx.Done() || (!held_now && !p2p_used)) {
      if (a.ctx.Done()) return abort(ctx_error());
      return abort(fetch_err ? *fetch_err : NewErr(codes::kUnavailable, "receive failed"));
    }
  }
  opener.Wait();
  return CompleteAssembly(a);
}

AssemblyResult Receiver::CompleteAssembly(Assembly& a) {
  if (a.Discarded()) return AbortAssembly(a, ErrReceiveDiscarded());
  OperationTable& ops = env_.gate->operations();
  bool p2p = false;
  std::optional<ReceiveTransferAudit> audit;
  int64_t plain = 0;
  std::unique_ptr<PlaintextStage> stage;
  std::vector<uint8_t> mem;
  std::string op;
  {
    std::lock_guard lock(a.mu);
    a.closed = true;
    a.grant.reset();
    p2p = a.p2p_used;
    audit = a.AuditTransfer();
    plain = a.plain_bytes;
    mem = a.mem_single;
    op = a.op_id;
    // Closed to further chunks: the stage is read from here on and removed with this call.
    stage = std::move(a.stage);
  }
  auto fail = [&](const base::Error& err, AssemblyResult result) {
    FinishOp(a, "failed", &err);
    if (p2p) peers_.SendClipAck(a.backend_id, a.sender_id, a.transfer_id, "failed");
    return result;
  };
  std::unique_ptr<base::Reader> source;
  wire::StagedBodies bodies_held;
  if (a.count() > 1) {
    if (!stage) return fail(NewErr(codes::kUnavailable, "receive failed"), AssemblyResult::kFailed);
    source = stage->Open(plain);
    bodies_held = stage->Bodies();
  } else {
    source = std::make_unique<base::BytesReader>(std::span<const uint8_t>(mem));
  }
  base::Reader& plaintext = *source;

  auto clip = relaycrypto::ReadPlaintextHeader(plaintext);
  if (!clip || clip->id != a.transfer_id || clip->origin != a.sender_id) {
    return fail(NewErr(codes::kInvalidArgument, "malformed relay clip header"),
                AssemblyResult::kInvalid);
  }
  std::vector<sync::ReceivePart> parts;
  std::vector<plugin::rpc::ClipPart> checked;
  int64_t total = 0;
  for (size_t i = 0; i < clip->parts.size(); ++i) {
    const wire::PartMeta& p = clip->parts[i];
    const bool file = p.kind == "file";
    parts.push_back(sync::ReceivePart{file, p.size, file ? "" : p.name});
    plugin::rpc::ClipPart c;
    c.index = static_cast<int64_t>(i);
    c.kind = file ? "file" : "representation";
    c.mime = file ? "" : p.name;
    c.name = p.name;
    c.size.value = static_cast<uint64_t>(p.size);
    checked.push_back(std::move(c));
    total += p.size;
  }
  peer::ClipLimits limits;
  {
    const RelayEngineState st = env_.gate->State();
    limits.max_file_bytes = st.settings.limits.max_file_bytes;
    limits.max_total_bytes = st.settings.limits.max_total_bytes;
    limits.cross_network = st.settings.sync.cross_network_file_max_bytes;
  }
  if (!peer::CheckClipLimits(checked, limits) || !peers_.AuthorizedPeerBackend(a.sender_id)) {
    return DiscardAssembly(a);
  }
  std::string hedge_view;
  if (clip->hedged) {
    if (!ValidHedgedClip(*clip, a.count())) {
      const base::Error err = NewErr(codes::kInvalidArgument, "invalid hedged delivery");
      FinishOp(a, "failed", &err);
      return AssemblyResult::kInvalid;
    }
    hedge_view = wire::HedgeView(*clip);
  }

  sync::ReceiveRequest req;
  req.ctx = a.ctx;
  req.delivery_mode = a.delivery_mode;
  req.send_seq = clip->send_seq;
  req.send_intent = clip->send_intent;
  req.source_application = clip->source_application;
  req.trace_parent = clip->traceparent;
  req.backend = a.backend_id;
  req.source = a.sender_id;
  req.origin = clip->origin;
  req.transfer = clip->id;
  req.view = clip->hash;
  req.total = total;
  req.parts = std::move(parts);
  req.audit_transfer = audit;
  req.hedge_view = hedge_view;
  if (!hedge_view.empty()) req.hedge_route = kHedgeRouteRelay;
  req.relay = a.commit;
  sync::AdmitResult admitted = env_.cfg.sync->Admit(req);

  bool finished_here = false;  // committed through this admission
  auto finish = [&](AssemblyResult result, std::string_view state) {
    if (!hedge_view.empty() && finished_here) {
      // The sender's hedge learns at once that this copy won.
      if (std::shared_ptr<peer::HedgeReceives> hedges =
              env_.cfg.peers ? env_.cfg.peers->Hedges() : nullptr) {
        hedges->SendNotice(a.backend_id, a.sender_id, a.transfer_id, hedge_view, "committed");
      }
    }
    RecordOutcome(result, a.ve.envelope);
    FinishOp(a, state, nullptr);
    if (p2p) peers_.SendClipAck(a.backend_id, a.sender_id, a.transfer_id, "received");
    return result;
  };
  switch (admitted.result) {
    case sync::ReceiveResult::kAdmitted:
      break;
    case sync::ReceiveResult::kDuplicate:
      return finish(AssemblyResult::kReceived, "discarded");
    case sync::ReceiveResult::kDuplicateStored:
      return finish(AssemblyResult::kCommitted, "committed");
    case sync::ReceiveResult::kDiscarded:
    case sync::ReceiveResult::kConflict:
      return DiscardAssembly(a);
    default:
      return AbortAssembly(a,
                           NewErr(codes::kUnavailable, "relay receive admission did not complete"));
  }

  std::shared_ptr<sync::Admission> adm = std::move(admitted.admission);
  if (!hedge_view.empty()) {
    ops.ReceiveDiscardGuard(
        op, [adm, commit = a.commit] { return adm->MarkDiscard() && commit->MarkDiscard(); });
  }
  GuardedReader bodies(plaintext, a.ctx, *a.commit);
  clip::Snapshot snap;
  auto staged = wire::ReadClipBody(bodies, *clip, adm->Inbox(), snap, wire::Limits{}, bodies_held);
  auto drop_staging = [&] {
    if (staged && !staged->empty()) (void)base::RemoveAll(staged->string());
    clip::ReleaseOriginalImages(snap);
  };
  if (a.Discarded() || (!staged && IsShared(staged.error(), ErrReceiveDiscarded()))) {
    adm->Discard();
    adm->Fail(ErrReceiveDiscarded());
    drop_staging();
    return DiscardAssembly(a);
  }
  std::optional<base::Error> err;
  bool mismatch = false;
  if (!staged) {
    err = staged.error();
  } else if (clip::Hash(snap) != clip->hash) {
    err = NewErr(codes::kInvalidState, "relay clip hash mismatch");
    mismatch = true;
  }
  if (err) {
    adm->Fail(*err);
    drop_staging();
    return fail(*err, mismatch ? AssemblyResult::kInvalid : AssemblyResult::kFailed);
  }
  const std::string dir = staged->string();
  const sync::ReceiveResult done = adm->Finish(dir, true, nullptr, std::move(snap));
  finished_here = true;
  switch (done) {
    case sync::ReceiveResult::kDuplicateStored:
    case sync::ReceiveResult::kStored:
      return finish(AssemblyResult::kCommitted, "committed");
    case sync::ReceiveResult::kDuplicate:
    case sync::ReceiveResult::kHeld:
      return finish(AssemblyResult::kReceived, "committed");
    default:
      if (done == sync::ReceiveResult::kDiscarded || a.Discarded()) return DiscardAssembly(a);
      return AbortAssembly(a, NewErr(codes::kUnavailable, "relay receive did not commit"));
  }
}

}  // namespace zuvi::engine::relay
