// One LAN-direct transfer once the coordinator admitted it: on the sender the offer, the wait for
// the answer and the serving of the catalogue; on the receiver the destination checks, the answer,
// the pull (direct, or over reverse connections after a fallback request) and the commit of the
// published files into history.
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <utility>

#include "base/encoding.h"
#include "base/random.h"
#include "engine/content/content_import.h"
#include "engine/content/content_io.h"
#include "engine/core.h"
#include "engine/core/error.h"
#include "engine/history/history_content.h"
#include "engine/history/history_items.h"
#include "engine/lan_sweep.h"
#include "engine/lifecycle/lifecycle.h"
#include "engine/peer/lan_coordinator.h"
#include "engine/peer/peer_backend.h"
#include "engine/history/persist.h"
#include "engine/submit/operations.h"
#include "internal/landirect/endpoint.h"
#include "internal/landirect/landirect.h"
#include "internal/store/store.h"

namespace zuvi::engine::peer {
namespace {

constexpr int kMaxFallbacks = 2;
constexpr int kMaxPullAttempts = 2;

// At most one server task per transfer: starting one stops the one before.
class LanServer {
 public:
  ~LanServer() { Close(); }
  void Start(const base::Context& ctx, std::function<void(const base::Context&)> serve) {
    Close();
    auto [sctx, cancel] = base::WithCancel(ctx);
    cancel_ = cancel;
    thread_ = std::thread([sctx = sctx, serve = std::move(serve)] { serve(sctx); });
  }
  void Close() {
    cancel_();
    if (thread_.joinable()) thread_.join();
  }

 private:
  base::CancelFunc cancel_;
  std::thread thread_;
};

std::string NewToken() {
  std::vector<uint8_t> raw = base::RandomBytes(32);
  return base::EncodeBase64(raw, base::kBase64RawUrl);
}

wire::LANControl Message(std::string_view t) {
  wire::LANControl m;
  m.t = std::string(t);
  return m;
}

wire::LANControl Cancel(std::string_view reason) {
  wire::LANControl m = Message("lan_cancel");
  m.reason = std::string(reason);
  return m;
}

wire::LANControl Refusal(std::string_view reason) {
  wire::LANControl m = Message("lan_accept");
  m.accept = false;
  m.reason = std::string(reason);
  return m;
}

}  // namespace

// ---- sender ----

base::Status LanCoordinator::SendLAN(const base::Context& ctx, const Key& key, LanInbox& q,
                                     const LanCatalog& catalog, const Progress& progress) {
  auto ep = landirect::Endpoint::New();
  if (!ep) return base::Err(LanReason("lan_unreachable"));
  struct CloseEndpoint {
    landirect::Endpoint& ep;
    ~CloseEndpoint() { ep.Close(); }
  } close_ep{**ep};
  const std::string token = NewToken();
  if (token.size() != 43) {
    return Fail(codes::kUnavailable, "LAN Direct could not create a transfer token");
  }

  const auto& [peer, session, transfer] = key;
  struct Reported {
    std::mutex mu;
    int64_t last = -1;
  };
  auto reported = std::make_shared<Reported>();
  landirect::Source src;
  src.Entries = catalog.entries;
  src.Open = [this, &catalog, &q, key](
                 const base::Context& c,
                 uint32_t id) -> base::Result<std::unique_ptr<landirect::ReadAtCloser>> {
    q.Activity();
    const auto& [p, s, t] = key;
    if (!Ready(p, s, t, false).empty()) return base::Err(landirect::kErrPayloadUnavailable);
    return catalog.Open(c, id);
  };
  src.Verify = [&catalog](const base::Context& c, uint32_t id) -> base::Status {
    ZUVI_ASSIGN_OR_RETURN(auto r, catalog.Open(c, id));
    r->Close();
    return {};
  };
  src.VerifiedProgress = [this, key, reported, &progress](int64_t bytes) {
    const auto& [p, s, t] = key;
    std::lock_guard lock(reported->mu);
    if (bytes <= reported->last || !Ready(p, s, t, false).empty()) return;
    reported->last = bytes;
    progress(bytes);
  };
  src.Activity = [&q, reported, &progress] {
    q.Activity();
    std::lock_guard lock(reported->mu);
    if (reported->last >= 0) progress(reported->last);
  };
  auto handler = landirect::NewHandler(transfer, token, std::move(src));
  if (!handler) return Fail(codes::kInvalidArgument, "LAN Direct manifest is invalid");

  wire::LANControl offer = Message("lan_offer");
  offer.root_name = catalog.root;
  offer.is_dir = catalog.is_dir;
  offer.file_count = catalog.files;
  offer.entry_count = static_cast<int64_t>(catalog.entries.size());
  offer.total_bytes = catalog.total;
  offer.chunk_size = landirect::kChunkSize;
  offer.small_file_threshold = landirect::kSmallFileThreshold;
  offer.sender_addrs = (*ep)->Addrs();
  offer.sender_cert_fp = (*ep)->Fingerprint();
  offer.session_token = token;
  offer.expires_at_ms = b_.core().clock->Now() + kLanOfferTtlMs;
  if (!Control(ctx, key, std::move(offer))) return base::Err(LanReason("lan_unreachable"));

  ZUVI_ASSIGN_OR_RETURN(wire::LANControl answer, WaitAnswer(ctx, q));
  return Serve(ctx, key, q, **ep, token, answer, *handler);
}

base::Result<wire::LANControl> LanCoordinator::WaitAnswer(const base::Context& ctx, LanInbox& q) {
  auto [timer, cancel] = base::WithTimeout(ctx, kLanAnswerWaitMs);
  struct Stop {
    base::CancelFunc& c;
    ~Stop() { c(); }
  } stop{cancel};
  for (;;) {
    auto ev = q.Wait(timer);
    if (!ev) {
      if (ctx.Done()) return base::Err(CtxErr(ctx.Err().error()));
      return base::Err(LanReason("lan_unreachable"));
    }
    if (!ev->frame) continue;
    const wire::LANControl& m = *ev->frame;
    if ((m.t == "lan_accept" && m.accept) || m.t == "lan_complete") return m;
    if (m.t == "lan_accept" || m.t == "lan_cancel") return base::Err(LanReason(m.reason));
  }
}

base::Status LanCoordinator::Serve(const base::Context& ctx, const Key& key, LanInbox& q,
                                   landirect::Endpoint& ep, const std::string& token,
                                   const wire::LANControl& answer,
                                   std::shared_ptr<landirect::Handler> handler) {
  if (answer.t == "lan_complete") return {};
  const std::string& transfer = std::get<2>(key);
  LanServer server;
  auto direct = [&](const base::Context& sctx) {
    (void)ep.Serve(sctx, answer.receiver_cert_fp, transfer, token, handler);
    q.ServerDone();
  };
  auto reverse = [&](const base::Context& sctx) {
    (void)ep.ReverseServe(sctx, answer.receiver_addrs, answer.receiver_cert_fp, transfer, token,
                          handler);
    q.ServerDone();
  };
  server.Start(ctx, direct);
  int fallbacks = 0;
  bool restarted = false;
  base::Clock& clock = ctx.clock();
  int64_t idle_at = clock.Now() + kLanIdleMs;  // only activity moves it
  for (;;) {
    auto [idle, cancel_idle] = base::WithDeadline(ctx, idle_at);
    base::Result<LanInbox::Event> ev = q.Wait(idle);
    cancel_idle();
    if (!ev) {
      if (ctx.Done()) {
        server.Close();
        ControlDetached(ctx, key, Cancel("user_cancelled"));
        return base::Err(CtxErr(ctx.Err().error()));
      }
      server.Close();
      (void)Control(ctx, key, Cancel("lan_unreachable"));
      return base::Err(LanReason("lan_unreachable"));
    }
    if (ev->frame) {
      const wire::LANControl& m = *ev->frame;
      if (m.t == "lan_complete") return {};
      if (m.t == "lan_cancel") return base::Err(LanReason(m.reason));
      if (m.t == "lan_dial_fallback" && fallbacks < kMaxFallbacks) {
        ++fallbacks;
        server.Start(ctx, reverse);
      }
    } else if (ev->server_done) {
      if (fallbacks == 0 && !restarted) {
        restarted = true;
        server.Start(ctx, direct);
      }
    } else if (ev->activity) {
      idle_at = clock.Now() + kLanIdleMs;
    }
  }
}

// ---- receiver ----

void LanCoordinator::ReceiveLAN(const base::Context& ctx, const Key& key,
                                const wire::LANControl& offer, base::CancelFunc cancel) {
  Core& core = b_.core();
  const std::string& peer = std::get<0>(key);
  LanDirectDestination dest;
  landirect::Destination plan;
  if (std::string reason = Destination(key, offer, dest, plan); !reason.empty()) {
    ControlDetached(ctx, key, Refusal(reason));
    return;
  }
  store::DedupKey dk;
  dk.Source = peer;
  dk.Transfer = std::get<2>(key);
  dk.View = std::string(kLanView);
  auto seen = core.storage->Db().LookupDedup(dk, core.clock->Now(), core.res.sync_dedup_ttl_ms);
  if (!seen) {
    ControlDetached(ctx, key, Refusal("rejected"));
    return;
  }
  if (seen->Committed) {
    wire::LANControl done = Message("lan_complete");
    done.status = "received";
    (void)Control(ctx, key, std::move(done));
    return;
  }
  auto ep = landirect::Endpoint::New();
  if (!ep) {
    ControlDetached(ctx, key, Refusal("unsupported"));
    return;
  }
  struct CloseEndpoint {
    landirect::Endpoint& ep;
    ~CloseEndpoint() { ep.Close(); }
  } close_ep{**ep};
  wire::LANControl accept = Message("lan_accept");
  accept.accept = true;
  accept.receiver_addrs = (*ep)->Addrs();
  accept.receiver_cert_fp = (*ep)->Fingerprint();
  if (!Control(ctx, key, std::move(accept))) return;

  ReceiveOperation rec;
  rec.backend_id = b_.ID();
  rec.peer_id = peer;
  rec.state = std::string(receive_states::kReceiving);
  rec.content_kind = offer.is_dir ? "directory" : "files";
  rec.file_count = offer.file_count;
  rec.transport_route = "lan_direct";
  rec.progress.total_bytes = offer.total_bytes;
  rec.progress.part_count = offer.file_count;
  const std::string op = core.ops->StartReceiveOp([cancel] { cancel(); }, rec);

  const std::string reason = Pull(ctx, key, offer, **ep, dest, plan, op);
  if (reason.empty()) {
    core.ops->FinishReceiveOp(op, receive_states::kCommitted, nullptr);
    wire::LANControl done = Message("lan_complete");
    done.status = "received";
    (void)Control(ctx, key, std::move(done));
    return;
  }
  const base::Error err = LanReason(reason);
  core.ops->FinishReceiveOp(op, receive_states::kFailed, &err);
  ControlDetached(ctx, key, Cancel(reason));
}

std::string LanCoordinator::Destination(const Key& key, const wire::LANControl& offer,
                                        LanDirectDestination& dest, landirect::Destination& plan) {
  Core& core = b_.core();
  const auto& [peer, session, transfer] = key;
  if (std::string reason = Ready(peer, session, transfer, true); !reason.empty()) {
    return reason == "lan_unreachable" ? "rejected" : reason;
  }
  if (!core.lan_direct_destination) return "unsupported";
  auto got = core.lan_direct_destination();
  if (!got || !got->adopt || !got->directory.starts_with('/')) return "rejected";
  dest = std::move(*got);
  plan.PeerID = peer;
  plan.Directory = dest.directory;
  plan.StateDirectory = core.data_dir + "/" + std::string(kLanResumeDirName);
  plan.DirectoryIdentity = dest.identity;
  plan.BeforePublish = [this, key, dir = dest.directory,
                        identity = dest.identity]() -> base::Status {
    const auto& [p, s, t] = key;
    if (std::string reason = Ready(p, s, t, true); !reason.empty()) {
      return base::Err(LanReason(reason));
    }
    if (identity) {
      auto now = base::Stat(dir);
      if (!now || !now->SameFile(*identity)) return base::Err(landirect::kErrPayloadUnavailable);
    }
    return {};
  };
  plan.TotalBytes = offer.total_bytes;
  plan.FileCount = offer.file_count;
  plan.EntryCount = offer.entry_count;
  if (auto st = landirect::CheckDestination(plan); !st) {
    return st.error().Is(landirect::kErrInsufficientSpace) ? "disk_full" : "rejected";
  }
  return {};
}

std::string LanCoordinator::Pull(const base::Context& ctx, const Key& key,
                                 const wire::LANControl& offer, landirect::Endpoint& ep,
                                 const LanDirectDestination& dest,
                                 const landirect::Destination& plan, const std::string& op) {
  Core& core = b_.core();
  const std::string& transfer = std::get<2>(key);
  bool fallback = false;
  base::Result<std::vector<landirect::ReceivedRoot>> roots =
      base::Err(landirect::kErrConnectionUnavailable);
  for (int attempt = 0; attempt < kMaxPullAttempts; ++attempt) {
    base::Result<std::unique_ptr<landirect::Client>> client =
        base::Err(landirect::kErrConnectionUnavailable);
    if (!fallback) client = ep.Dial(ctx, offer.sender_addrs, offer.sender_cert_fp);
    if (fallback || (!client && !ctx.Done())) {
      fallback = true;
      if (auto st = Control(ctx, key, Message("lan_dial_fallback")); !st) {
        client = base::Err(st.error());
      } else {
        client = ep.AcceptReverse(ctx, offer.sender_cert_fp, transfer, offer.session_token);
      }
    }
    if (!client) {
      roots = base::Err(client.error());
      break;
    }
    roots = landirect::Pull(
        ctx, client->get(), transfer, offer.session_token,
        [&core, &op](int64_t bytes) { core.ops->UpdateReceiveProgress(op, bytes, 0); }, plan);
    (*client)->Close();
    if (roots || ctx.Done() || !roots.error().Is(landirect::kErrPayloadUnavailable)) break;
  }
  if (ctx.Done()) return "user_cancelled";
  if (!roots) {
    if (roots.error().Is(landirect::kErrSourceChanged)) return "source_changed";
    if (roots.error().Is(landirect::kErrInsufficientSpace)) return "disk_full";
    return "lan_unreachable";
  }
  if (auto st = Commit(ctx, key, dest, *roots); !st) {
    core.hooks.Logf(base::LogLevel::kInfo, "lan_direct.commit_failed",
                    {{"code", ErrorOf(st.error()).code}});
    return "user_cancelled";
  }
  return {};
}

base::Status LanCoordinator::Commit(const base::Context& ctx, const Key& key,
                                    const LanDirectDestination& dest,
                                    const std::vector<landirect::ReceivedRoot>& roots) {
  Core& core = b_.core();
  const auto& [peer, session, transfer] = key;
  auto ready = [&] { return Ready(peer, session, transfer, true).empty(); };
  if (!ready()) {
    return Fail(codes::kPermissionDenied, "LAN Direct receive is no longer authorized");
  }
  const int64_t started_ms = core.clock->Now();
  ContentInput input;
  for (const landirect::ReceivedRoot& r : roots) {
    auto src = dest.adopt(r.Path, r.Directory);
    if (!src || !*src) {
      return Fail(codes::kUnavailable, "LAN Direct receive could not retain the completed file");
    }
    auto opened = (*src)->Open(ctx);
    if (!opened) return base::Err(SourceErr(ctx, opened.error()));
    (void)opened->reader->Close();
    FileInput f;
    f.name = r.Name;
    if (r.Directory) f.mime = std::string(kDirectoryReferenceMIME);
    f.size = opened->meta.size;
    f.source = std::move(*src);
    input.files.push_back(std::move(f));
  }
  auto handle = core.importer->Import(ctx, input);
  if (!handle) return base::Err(AsError(handle.error()));
  struct Lease {
    Core& core;
    std::string id;
    ~Lease() { (void)core.content->Release(id); }
  } lease{core, handle->lease_id};
  ZUVI_ASSIGN_OR_RETURN(std::shared_ptr<ContentObj> c,
                        core.content->LookupContent(handle->lease_id, true));
  struct Unref {
    Core& core;
    ContentObj& c;
    ~Unref() { core.content->Unref(c); }
  } unref{core, *c};

  ProcessedContent pc;
  pc.c = c;
  PipelineOrigin origin;
  origin.kind = std::string(origin_kinds::kRemoteDevice);
  origin.device_id = peer;
  ZUVI_ASSIGN_OR_RETURN(PipelineVerdict verdict,
                        core.nb.pipeline->ProcessContent(ctx, "clipboard.received", origin, pc));
  std::shared_lock gate(b_.cfg_.life->commit_gate());
  if (ctx.Done() || !ready() || !verdict.persist) {
    return Fail(codes::kPermissionDenied, "LAN Direct receive was not admitted to local history");
  }
  store::Dedup dedup;
  dedup.Key.Source = peer;
  dedup.Key.Transfer = transfer;
  dedup.Key.View = std::string(kLanView);
  dedup.NowMs = core.clock->Now();
  dedup.TTLMs = core.res.sync_dedup_ttl_ms;
  dedup.Max = static_cast<int>(core.res.max_sync_dedup_entries);
  const uint64_t generation = core.nb.audit->Generation();
  ZUVI_ASSIGN_OR_RETURN(std::string history_id,
                        core.writer->Persist(ctx, pc, dedup, true, generation));
  if (ctx.Done() || !ready()) {
    core.history_content->RollbackReceived(history_id, dedup.Key);
    return Fail(codes::kPermissionDenied, "LAN Direct receive authorization changed");
  }
  ReceiveAudit ra;
  ra.generation = generation;
  ra.source = peer;
  ra.backend = b_.ID();
  ra.started_ms = started_ms;
  ra.transfer = ReceiveTransferAudit{"lan_direct", "live", std::nullopt, std::nullopt};
  ra.c = c.get();
  ra.processing.processors = &verdict.processors;
  ra.processing.persist = verdict.persist;
  ra.processing.sync = !verdict.blocked;
  ra.processing.tags = &pc.policy.tags;
  ra.history_id = history_id;
  (void)core.nb.audit->RecordReceive(ra);
  const std::string& type = pc.item.type;
  const std::string kind =
      type == "files" || type == "image" || type == "directory" || type == "directory_reference"
          ? type
          : "text";
  core.nb.pipeline->EnqueueCommitEnrichment(generation, history_id, kind, pc.policy.tags);
  core.nb.plugins->NotifyObservers("clipboard.committed", {history_id});
  return {};
}

}  // namespace zuvi::engine::peer
