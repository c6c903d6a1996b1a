// Sync dispatch of processed items: which backends may send, which parts each may carry, the size
// limits, and the folding of the backends' answers into the submission's disposition.
#include <algorithm>
#include <mutex>
#include <utility>

#include "base/random.h"
#include "engine/content/content_types.h"
#include "engine/core.h"
#include "engine/history/history_items.h"
#include "engine/lifecycle.h"
#include "engine/history/persist.h"
#include "engine/sync/file_image.h"
#include "engine/sync/held_items.h"
#include "engine/sync/reports.h"
#include "engine/sync/send_set.h"
#include "engine/sync/sync_service.h"
#include "internal/store/store.h"
#include "plugin/rpc/error.h"

namespace zuvi::engine::sync {
namespace {

constexpr size_t kMaxDispatchParts = 4096;

BackendSubmissionResult MakeResult(const std::string& id, std::string_view disposition,
                                   std::optional<Error> err = std::nullopt) {
  return BackendSubmissionResult{id, std::string(disposition), std::move(err)};
}

// Every backend gets the same disposition; the overall one is given.
DispatchOutcome All(const std::vector<std::shared_ptr<SyncBackend>>& backends,
                    std::string_view each, std::string_view overall,
                    const std::optional<Error>& err = std::nullopt) {
  DispatchOutcome out;
  out.disposition = std::string(overall);
  for (const auto& b : backends) out.results.push_back(MakeResult(b->ID(), each, err));
  out.sync_error = err;
  return out;
}

bool IsSyncDisabled(const base::Error& err) {
  if (const Error* e = FindError(err)) return e->code == codes::kSyncDisabled;
  return plugin::rpc::CodeOf(err) == plugin::rpc::kCodeSyncDisabled;
}

DispatchHost::Request HostRequest(const DispatchInput& in) {
  const SubmitRequest& req = *in.req;
  DispatchHost::Request host_req;
  host_req.request_id = req.request_id;
  host_req.history_id = in.history_id;
  host_req.hash = in.hash;
  host_req.manual = req.origin == origins::kExplicit && !req.action && !req.restored;
  host_req.trace_id = in.trace_id;
  host_req.attempt_id = in.attempt_id;
  host_req.submit = req;
  return host_req;
}

// An explicit send of files too large or too many for the session path goes to the chosen
// devices over LAN direct instead.
bool WantsLanDirect(const DispatchInput& in, const SyncSettings& sync) {
  const SubmitRequest& req = *in.req;
  if (req.origin != origins::kExplicit || req.restored || req.action || !req.device_ids ||
      req.device_ids->empty() || !sync.lan_direct.enabled) {
    return false;
  }
  const ContentObj& c = *in.pc->c;
  return in.directory_preparation_err || c.parts.size() > kMaxDispatchParts ||
         ExceedsCrossNetwork(c, sync.cross_network_file_max_bytes);
}

// Hands the content to the first selected backend that has LAN direct.
DispatchOutcome DispatchLanDirect(Core& core, const DispatchInput& in,
                                  const std::vector<std::shared_ptr<SyncBackend>>& backends,
                                  const std::optional<base::Context>& work_ctx) {
  DispatchOutcome out;
  out.disposition = std::string(dispositions::kFailed);
  for (const auto& b : backends) {
    LanDirectSender* lan = b->LanDirect();
    if (lan == nullptr) continue;
    const std::shared_ptr<ContentObj>& c = in.pc->c;
    // The host holds one reference until the operation takes it over, for as long as any
    // transfer serves the content.
    {
      std::lock_guard lock(core.content->mu());
      core.content->RefLocked(*c);
    }
    auto host = std::make_shared<DispatchHost>(core, HostRequest(in), c);
    BackendSubmissionResult r = MakeResult(b->ID(), dispositions::kFailed);
    if (auto st = lan->SubmitLAN(work_ctx.value_or(base::Context::Background()),
                                 *in.req->device_ids, host, c);
        !st) {
      r.error = ErrorOf(st.error());
    } else {
      r.disposition = std::string(dispositions::kQueued);
    }
    host->Finish();
    if (r.disposition == dispositions::kQueued && !host->OperationID().empty()) {
      out.operation_id = host->OperationID();
      out.disposition = std::string(dispositions::kQueued);
    } else {
      out.sync_error = r.error;
    }
    out.results.push_back(std::move(r));
    return out;
  }
  Error err;
  err.code = std::string(codes::kUnsupported);
  err.message = "no LAN Direct backend is available";
  out.sync_error = err;
  return out;
}

// Forwards the reference-holding part of SyncDispatch to the service.
class DispatchNeighbour final : public SyncDispatch {
 public:
  explicit DispatchNeighbour(std::shared_ptr<SyncService> service) : service_(std::move(service)) {}
  void Attach(Core& core, LifecycleController& life) override { service_->Attach(core, life); }
  base::Result<DispatchOutcome> DispatchProcessed(const base::Context& ctx,
                                                  const DispatchInput& in) override {
    return service_->DispatchProcessed(ctx, in);
  }
  std::vector<SyncBackendInfo> BackendsLocked() override { return service_->BackendsLocked(); }
  base::Result<TransferInbox> AdmitTransfer(const base::Context& ctx,
                                            const TransferOffer& offer) override {
    return service_->AdmitTransfer(ctx, offer);
  }

 private:
  std::shared_ptr<SyncService> service_;
};

}  // namespace

SyncService::SyncService(HeldItems* held) : held_(held) {}

void SyncService::Attach(Core& core, LifecycleController& life) {
  core_ = &core;
  life_ = &life;
  held_->Attach(core);
  held_->SetImageFileBackends([weak = weak_from_this()] {
    const std::shared_ptr<SyncService> self = weak.lock();
    return self ? self->ImageFileBackendsLocked() : std::vector<std::string>{};
  });
}

SyncParts NewSync() {
  auto held = std::make_unique<HeldItems>();
  auto service = std::make_shared<SyncService>(held.get());
  SyncParts parts;
  parts.dispatch = std::make_unique<DispatchNeighbour>(service);
  parts.received = std::move(held);
  parts.service = std::move(service);
  return parts;
}

base::Status SyncService::AddBackend(std::shared_ptr<SyncBackend> backend) {
  std::lock_guard lock(core_->mu());
  const std::string id = backend->ID();
  auto it = std::lower_bound(backends_.begin(), backends_.end(), id,
                             [](const auto& b, const std::string& v) { return b->ID() < v; });
  if (it != backends_.end() && (*it)->ID() == id) {
    return Fail(codes::kInvalidArgument, "a sync backend with this ID is already registered");
  }
  backends_.insert(it, std::move(backend));
  return {};
}

void SyncService::RemoveBackend(std::string_view id) {
  {
    std::lock_guard lock(core_->mu());
    std::erase_if(backends_, [&](const auto& b) { return b->ID() == id; });
  }
  Error err;
  err.code = std::string(codes::kUnavailable);
  err.message = "the sync backend closed";
  err.retryable = true;
  FailPendingTargets(*core_, id, err);
}

void SyncService::SetBackendSource(const std::shared_ptr<const BackendSource>& source) {
  source_ = source;
}

std::vector<std::shared_ptr<SyncBackend>> SyncService::AllBackendsLocked() const {
  const std::shared_ptr<const BackendSource> source = source_.lock();
  if (!source) return backends_;
  std::vector<std::shared_ptr<SyncBackend>> all = backends_;
  for (auto& b : source->Backends()) {
    const std::string id = b->ID();
    if (std::none_of(backends_.begin(), backends_.end(),
                     [&](const auto& own) { return own->ID() == id; })) {
      all.push_back(std::move(b));
    }
  }
  std::stable_sort(all.begin(), all.end(),
                   [](const auto& a, const auto& b) { return a->ID() < b->ID(); });
  return all;
}

std::vector<std::shared_ptr<SyncBackend>> SyncService::SelectBackends(
    const std::optional<std::vector<std::string>>& ids) {
  std::lock_guard lock(core_->mu());
  std::vector<std::shared_ptr<SyncBackend>> out;
  for (const auto& b : AllBackendsLocked()) {
    if (ids && !ids->empty() && std::find(ids->begin(), ids->end(), b->ID()) == ids->end()) {
      continue;
    }
    // A backend that is unavailable as a whole is only listed; it can take nothing.
    if (b->RuntimeStatus() == "unavailable") continue;
    out.push_back(b);
  }
  return out;
}

std::vector<SyncBackendInfo> SyncService::BackendsLocked() {
  std::vector<SyncBackendInfo> out;
  for (const auto& b : AllBackendsLocked()) {
    const BackendDescription d = b->Describe();
    SyncBackendInfo info;
    info.id = b->ID();
    info.implementation_id = d.implementation_id;
    info.transport_kind = b->Kind();
    info.external_channels = d.external_channels;
    info.pairing = d.pairing && !d.external_channels && info.transport_kind == kPeerSessions;
    info.state = b->RuntimeStatus().value_or("running");
    if (core_->life != Lifecycle::kRunning) {
      info.state = "stopped";
    } else if (core_->runtime == RuntimeState::kSuspended) {
      info.state = "suspended";
    }
    out.push_back(std::move(info));
  }
  return out;
}

base::Result<DispatchOutcome> SyncService::DispatchProcessed(const base::Context& ctx,
                                                             const DispatchInput& in) {
  const SubmitRequest& req = *in.req;
  const std::shared_ptr<ContentObj>& c = in.pc->c;
  SyncSettings sync;
  Limits limits;
  std::optional<base::Context> work_ctx;
  {
    std::lock_guard lock(core_->mu());
    if (ctx.Done()) return base::Err(CtxErr(ctx.Err().error()));
    if (core_->life != Lifecycle::kRunning) {
      return Fail(codes::kInvalidState, "the engine is not running");
    }
    if (core_->runtime == RuntimeState::kSuspended) {
      return Fail(codes::kSuspended, "the host suspended networking");
    }
    sync = core_->settings->ValueLocked().sync;
    limits = core_->settings->ValueLocked().limits;
    if (auto held = core_->submissions->FindLocked(req.request_id); held && held->cancel) {
      work_ctx = ctx;
    }
  }
  if (req.local_only) {
    DispatchOutcome out;
    out.disposition = std::string(dispositions::kNotRequested);
    return out;
  }
  const auto backends = SelectBackends(req.backend_ids);
  if (!sync.enabled) return All(backends, dispositions::kDisabled, dispositions::kDisabled);
  const bool automatic = req.origin == origins::kClipboard || req.origin == origins::kAutomatic;
  if (automatic && !sync.automatic) {
    return All(backends, dispositions::kNotRequested, dispositions::kNotRequested);
  }
  if (!in.policy_sync) {
    return All(backends, dispositions::kNotRequested, dispositions::kNotRequested);
  }
  // Large explicit sends to devices go LAN direct before any other content rule is applied.
  if (WantsLanDirect(in, sync)) return DispatchLanDirect(*core_, in, backends, work_ctx);
  const bool explicit_send = req.origin == origins::kExplicit;
  bool blocked = in.cross_network_file_blocked;
  const bool has_reference = std::any_of(c->parts.begin(), c->parts.end(), [](const PartRec& p) {
    return p.desc.mime == kDirectoryReferenceMIME;
  });
  if (has_reference && !blocked && !in.directory_preparation_err) {
    return All(backends, dispositions::kNotRequested, dispositions::kNotRequested);
  }
  if (!explicit_send && (blocked || ExceedsCrossNetwork(*c, sync.cross_network_file_max_bytes))) {
    DispatchOutcome out =
        All(backends, dispositions::kAutoFileTooLarge, dispositions::kPolicyFiltered);
    out.cross_network_file_blocked = true;
    return out;
  }
  if (in.directory_preparation_err) {
    return All(backends, dispositions::kFailed, dispositions::kFailed,
               in.directory_preparation_err);
  }
  if (c->parts.size() > kMaxDispatchParts) {
    return All(backends, dispositions::kPolicyFiltered, dispositions::kPolicyFiltered);
  }
  if (backends.empty()) {
    DispatchOutcome out;
    out.disposition = std::string(dispositions::kNoBackend);
    return out;
  }
  uint64_t send_seq = 0;
  if (std::any_of(backends.begin(), backends.end(),
                  [](const auto& b) { return b->Kind() == kPeerSessions; })) {
    auto seq = core_->storage->Db().NextSendSequence(ctx);
    if (!seq) {
      const std::optional<Error> err = ErrorOf(HistoryStoreErr(seq.error()));
      return All(backends, dispositions::kFailed, dispositions::kFailed, err);
    }
    send_seq = *seq;
  }

  // The host holds one reference until the operation takes it over.
  {
    std::lock_guard lock(core_->content->mu());
    core_->content->RefLocked(*c);
  }
  auto host = std::make_shared<DispatchHost>(*core_, HostRequest(in), c);
  const std::string view_id = base::RandomHex(16);
  const int64_t ts_ms = core_->clock->Now();
  const bool holds_files = HoldsFiles(*c);
  const std::vector<std::string> devices = req.device_ids.value_or(std::vector<std::string>{});

  DispatchOutcome out;
  for (const auto& backend : backends) {
    const std::string id = backend->ID();
    const BackendDescription desc = backend->Describe();
    BackendSwitches sw;
    {
      std::lock_guard lock(core_->mu());
      sw = core_->settings->PolicyOfLocked(id);
    }
    const bool p2p = id == kBuiltinP2P;
    SendSet set;
    if (!holds_files || (!desc.external_channels && sw.files)) {
      set = BuildBackendSendSet(c, sw.text, sw.images, holds_files ? sw.files : false, p2p);
    } else if (desc.external_channels && desc.image_files_as_images && sw.images &&
               devices.empty()) {
      // Files never go to external channels, but a backend that renders image files as images
      // gets a single image file as one PNG.
      auto channels = EnabledChannels(*core_, id);
      if (!channels || channels->empty()) {
        out.results.push_back(MakeResult(id, dispositions::kNoTargets));
        continue;
      }
      auto image = ImageFileSendSet(ctx, c);
      if (!image) {
        out.results.push_back(MakeResult(id, dispositions::kFailed, ErrorOf(image.error())));
        continue;
      }
      set = std::move(*image);
    }
    // With the files switch off, an item that holds files is not sent at all, not even its text.
    if (set.empty()) {
      out.results.push_back(MakeResult(id, dispositions::kPolicyFiltered));
      continue;
    }
    if (!explicit_send && FileTooLarge(set, sw.auto_file_max_bytes)) {
      out.results.push_back(MakeResult(id, dispositions::kAutoFileTooLarge));
      continue;
    }
    if (backend->Kind() == kPeerSessions &&
        ExceedsCrossNetwork(set.parts, sync.cross_network_file_max_bytes)) {
      out.results.push_back(MakeResult(id, dispositions::kFailed, ErrorOf(ErrCrossNetworkLimit())));
      continue;
    }
    if (set.total > limits.max_total_bytes) {
      out.results.push_back(MakeResult(
          id, dispositions::kFailed,
          ErrorOf(NewErr(codes::kLimitExceeded, "the content is over the configured size limit"))));
      continue;
    }
    const int64_t file_limit =
        limits.max_file_bytes > 0 ? limits.max_file_bytes : limits.max_total_bytes;
    if (std::any_of(set.parts.begin(), set.parts.end(), [&](const PartRec* p) {
          return p->desc.kind == part_kinds::kFile && p->desc.size > file_limit;
        })) {
      out.results.push_back(MakeResult(
          id, dispositions::kFailed,
          ErrorOf(NewErr(codes::kLimitExceeded, "a file is over the configured size limit"))));
      continue;
    }
    BackendView view;
    view.work_ctx = work_ctx;
    view.trace_ctx = req.trace_ctx;
    view.set = std::move(set);
    view.id = view_id;
    view.ts_ms = ts_ms;
    view.send_seq = send_seq;
    view.devices = devices;
    view.manual = explicit_send;
    view.policy = BackendSyncPolicy{sw.text, sw.images, sw.files, sw.auto_file_max_bytes};
    auto queued = backend->Submit(ctx, host, view);
    if (queued && *queued > 0) {
      if (host->OperationID().empty()) {
        // A count without registered targets cannot be followed: nothing was really queued.
        out.results.push_back(MakeResult(
            id, dispositions::kFailed,
            ErrorOf(NewErr(codes::kInternal, "the backend queued targets it did not register"))));
      } else {
        out.results.push_back(MakeResult(id, dispositions::kQueued));
      }
    } else if (queued) {
      out.results.push_back(
          MakeResult(id, view.filtered ? dispositions::kPolicyFiltered : dispositions::kNoTargets));
    } else if (IsSyncDisabled(queued.error())) {
      out.results.push_back(MakeResult(id, dispositions::kDisabled));
    } else {
      out.results.push_back(MakeResult(id, dispositions::kFailed, ErrorOf(queued.error())));
    }
  }
  host->Finish();

  // Folding.
  auto any = [&](std::string_view d) {
    return std::find_if(out.results.begin(), out.results.end(),
                        [&](const auto& r) { return r.disposition == d; });
  };
  if (any(dispositions::kQueued) != out.results.end()) {
    out.operation_id = host->OperationID();
    out.disposition = std::string(dispositions::kQueued);
  } else if (auto f = any(dispositions::kFailed); f != out.results.end()) {
    out.disposition = std::string(dispositions::kFailed);
    out.sync_error = f->error;
  } else if (any(dispositions::kDisabled) != out.results.end()) {
    out.disposition = std::string(dispositions::kDisabled);
  } else if (any(dispositions::kNoTargets) != out.results.end()) {
    out.disposition = std::string(dispositions::kNoTargets);
  } else {
    out.disposition = std::string(dispositions::kPolicyFiltered);
  }
  return out;
}

}  // namespace zuvi::engine::sync
