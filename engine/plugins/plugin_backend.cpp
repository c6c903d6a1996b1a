#include "engine/plugins/plugin_backend.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <utility>

#include "engine/content/content_reader.h"
#include "engine/content/content_store.h"
#include "engine/core/error.h"
#include "engine/sync/send_set.h"
#include "internal/pluginproc/process_plugin.h"

namespace zuvi::engine::plugins {

using sync::DiagnosticBackendLabel;
using sync::TargetKey;
namespace target_kinds = sync::target_kinds;
namespace target_states = sync::target_states;

namespace {

// A part stream handed to a plugin: closed when the plugin drops it.
class PartStream final : public base::Reader {
 public:
  explicit PartStream(std::unique_ptr<ReadCloser> rc) : rc_(std::move(rc)) {}
  ~PartStream() override { (void)rc_->Close(); }
  base::Result<size_t> Read(std::span<uint8_t> buf) override { return rc_->Read(buf); }

 private:
  std::unique_ptr<ReadCloser> rc_;
};

struct SpanResult {
  std::string_view result;
  std::string_view code;
};

}  // namespace

// The sync host of one send. Every copy the plugin sees is this one object; it lives while the
// backend tracks it (until its targets are final or the backend finishes them).
class PluginBackend::Host final : public plugin::SyncHost {
 public:
  Host(std::string backend, PluginBackendServices services, std::shared_ptr<sync::BackendHost> h,
       std::string kind, base::Context trace_ctx, std::string content_kind)
      : id_(std::move(backend)),
        services_(std::move(services)),
        h_(std::move(h)),
        kind_(std::move(kind)),
        trace_ctx_(std::move(trace_ctx)),
        content_kind_(std::move(content_kind)) {}

  base::Status Register(std::span<const std::string> targets) override {
    if (kind_ == target_kinds::kGroup) {
      auto channels = services_.enabled_channels
                          ? services_.enabled_channels(id_)
                          : base::Result<std::vector<std::string>>(std::vector<std::string>{});
      const std::set<std::string> enabled =
          channels ? std::set<std::string>(channels->begin(), channels->end())
                   : std::set<std::string>{};
      for (const std::string& t : targets) {
        if (!enabled.contains(t)) {
          return Fail(codes::kInvalidArgument, "target is not an enabled channel of this backend");
        }
      }
    }
    if (targets.empty() || targets.size() > kMaxRegisteredTargets) {
      return Fail(codes::kInvalidArgument, "a backend registers between 1 and 1024 targets");
    }
    for (const std::string& t : targets) {
      if (t.empty() || t.size() > kMaxTargetIDBytes) {
        return Fail(codes::kInvalidArgument, "invalid target ID");
      }
    }
    std::vector<TargetKey> keys;
    keys.reserve(targets.size());
    for (const std::string& t : targets) {
      keys.push_back(TargetKey{id_, kind_, t, ProviderOwned()});
    }
    ZUVI_RETURN_IF_ERROR(h_->Register(keys));
    {
      std::lock_guard lock(mu_);
      if (!submitted_) registered_during_submit_ += static_cast<int>(keys.size());
    }
    const std::string label(DiagnosticBackendLabel(id_));
    for (const std::string& t : targets) {
      {
        std::lock_guard lock(mu_);
        pending_.insert(t);
        if (spans_.contains(t)) continue;
      }
      TraceEnd end;
      if (services_.hooks != nullptr) {
        end = services_.hooks
                  ->StartSpan(trace_ctx_,
                              TraceSpanSpec{"zuvi.sync.send", "client", "", label, content_kind_})
                  .second;
      }
      std::lock_guard lock(mu_);
      if (!spans_.contains(t)) spans_.emplace(t, std::move(end));
    }
    return {};
  }

  void Report(std::string_view target, std::string_view state,
              const std::optional<base::Error>& err) override {
    std::string_view engine_state = target_states::kQueued;
    std::optional<SpanResult> span;
    if (state == plugin::kSyncSent) {
      engine_state = target_states::kSent;
      span = SpanResult{"succeeded", ""};
    } else if (state == plugin::kSyncFailed) {
      engine_state = target_states::kFailed;
      span = SpanResult{"failed", codes::kUnavailable};
    } else if (state == plugin::kSyncSuperseded) {
      engine_state = target_states::kSuperseded;
      span = SpanResult{"superseded", ""};
    } else if (state == plugin::kSyncSending) {
      engine_state = target_states::kSending;
    }
    if (span) {
      TraceEnd end;
      {
        std::lock_guard lock(mu_);
        pending_.erase(std::string(target));
        if (auto it = spans_.find(std::string(target)); it != spans_.end()) {
          end = std::move(it->second);
          spans_.erase(it);
        }
      }
      End(end, span->result, span->code);
    }
    const TargetKey key{id_, kind_, std::string(target), ProviderOwned()};
    h_->Report(key, engine_state, err ? &*err : nullptr);
  }

  // Ends every open span with result and code; reports nothing.
  void FinishRemaining(std::string_view result, std::string_view code) {
    std::map<std::string, TraceEnd> spans;
    {
      std::lock_guard lock(mu_);
      spans.swap(spans_);
    }
    for (auto& [id, end] : spans) End(end, result, code);
  }

  // Reports every target without a final state as failed; their spans end as failed.
  void FailPending() {
    std::set<std::string> pending;
    {
      std::lock_guard lock(mu_);
      pending.swap(pending_);
    }
    const base::Error err = NewErr(codes::kUnavailable, "the sync backend closed");
    for (const std::string& t : pending) Report(t, plugin::kSyncFailed, err);
    FinishRemaining("failed", codes::kUnavailable);
  }

  bool Done() const {
    std::lock_guard lock(mu_);
    return submitted_ && pending_.empty();
  }
  // Marks Submit as returned; gives how many targets were registered until then.
  int Submitted() {
    std::lock_guard lock(mu_);
    submitted_ = true;
    return registered_during_submit_;
  }

 private:
  bool ProviderOwned() const { return kind_ != target_kinds::kGroup; }
  void End(const TraceEnd& end, std::string_view result, std::string_view code) const {
    if (!end) return;
    end(TraceSpanFinish{std::string(result), std::string(code),
                        std::string(DiagnosticBackendLabel(id_)), content_kind_, ""});
  }

  const std::string id_;
  const PluginBackendServices services_;
  const std::shared_ptr<sync::BackendHost> h_;
  const std::string kind_;
  const base::Context trace_ctx_;
  const std::string content_kind_;
  mutable std::mutex mu_;
  std::map<std::string, TraceEnd> spans_;  // open spans by target ID
  std::set<std::string> pending_;          // registered targets without a final report
  bool submitted_ = false;
  int registered_during_submit_ = 0;
};

PluginBackend::PluginBackend(std::string id, std::shared_ptr<plugin::SyncBackend> sb,
                             plugin::Spec spec, bool image_files_as_images,
                             PluginBackendServices services, bool preparing)
    : id_(std::move(id)),
      sb_(std::move(sb)),
      spec_(std::move(spec)),
      image_files_as_images_(image_files_as_images),
      services_(std::move(services)),
      preparing_(preparing) {}

void PluginBackend::Track(const std::shared_ptr<Host>& host) {
  std::lock_guard lock(mu_);
  std::erase_if(hosts_, [](const std::shared_ptr<Host>& h) { return h->Done(); });
  hosts_.push_back(host);
}

sync::BackendDescription PluginBackend::Describe() const {
  sync::BackendDescription d;
  d.implementation_id = spec_.id;
  d.external_channels = spec_.external_channels;
  d.image_files_as_images = image_files_as_images_;
  d.preparing = Preparing();
  return d;
}

std::optional<std::string> PluginBackend::RuntimeStatus() const {
  const auto* proc = dynamic_cast<const pluginproc::ProcessPlugin*>(sb_.get());
  if (proc == nullptr) return std::nullopt;
  std::string status = proc->RuntimeStatus();
  if (status == "unavailable") return "failed";
  return status;
}

base::Result<int> PluginBackend::Submit(const base::Context& ctx,
                                        std::shared_ptr<sync::BackendHost> host,
                                        const sync::BackendView& view) {
  if (Preparing()) return Fail(codes::kUnavailable, "the backend is changing versions");
  if (!view.devices.empty()) return 0;
  if (!view.set.c || !host) return Fail(codes::kInternal, "internal error");
  const std::shared_ptr<ContentObj> content = view.set.c;

  plugin::SyncView sv;
  sv.source_application = content->source;
  sv.id = view.id;
  sv.timestamp_ms = view.ts_ms;
  const auto add_part = [&](const PartRec& p, std::function<const PartRec&()> rec) {
    plugin::SyncPart part;
    part.mime = p.desc.mime;
    part.file = p.desc.kind == part_kinds::kFile;
    part.name = p.desc.name;
    part.size = p.desc.size;
    part.open = [rec = std::move(rec)](const base::Context& c) -> base::Result<plugin::PartReader> {
      ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<ReadCloser> rc, OpenPart(c, rec()));
      return plugin::PartReader(std::make_unique<PartStream>(std::move(rc)));
    };
    sv.parts.push_back(std::move(part));
  };
  // The chosen parts of the content first, then those made for this backend alone, each opened
  // from what the opener itself keeps alive (the view ends with this call).
  for (const PartRec* p : view.set.parts) {
    if (p < content->parts.data() || p >= content->parts.data() + content->parts.size()) {
      return Fail(codes::kInternal, "internal error");
    }
    const size_t index = static_cast<size_t>(p - content->parts.data());
    add_part(*p, [content, index]() -> const PartRec& { return content->parts[index]; });
  }
  for (const PartRec& own : view.set.own_parts) {
    auto kept = std::make_shared<const PartRec>(own);
    add_part(own, [content, kept]() -> const PartRec& { return *kept; });
  }

  std::string kind;
  if (spec_.external_channels) {
    auto channels = services_.enabled_channels
                        ? services_.enabled_channels(id_)
                        : base::Result<std::vector<std::string>>(std::vector<std::string>{});
    if (!channels || channels->empty()) return 0;
    sv.targets = std::move(*channels);
    kind = target_kinds::kGroup;
  } else {
    kind =
        spec_.transport_kind == "object_store" ? target_kinds::kRepository : target_kinds::kDevice;
  }

  auto sh = std::make_shared<Host>(id_, services_, std::move(host), kind,
                                   view.trace_ctx.value_or(base::Context::Background()),
                                   sync::ContentKind(*content));
  Track(sh);
  base::Result<bool> taken = sb_->Submit(ctx, sv, *sh);
  const int registered = sh->Submitted();
  if (taken) return *taken ? std::max(registered, 1) : 0;
  if (ctx.Done()) {
    sh->FinishRemaining("cancelled", codes::kCancelled);
    return base::Err(CtxErr(ctx.Err().error()));
  }
  sh->FinishRemaining("failed", codes::kUnavailable);
  return Fail(codes::kUnavailable, "the sync backend failed");
}

base::Status PluginBackend::Receive(const base::Context& ctx, std::string_view channel_id,
                                    plugin::Received received) {
  if (Preparing() || !services_.sync) {
    return Fail(codes::kUnavailable, "the content was declined");
  }
  sync::ChannelReceived in;
  in.source_application = std::move(received.source_application);
  in.transfer = std::move(received.transfer);
  in.view = std::move(received.view);
  for (plugin::ReceivedPart& p : received.parts) {
    in.parts.push_back(sync::ChannelReceived::Part{std::move(p.mime), std::move(p.data)});
  }
  return services_.sync->ReceiveOnChannel(ctx, id_, channel_id, std::move(in));
}

base::Result<std::string> PluginBackend::ResolveChannel(const base::Context& ctx,
                                                        std::span<const uint8_t> remote_context) {
  if (Preparing() || !services_.sync) return std::string();
  return services_.sync->ResolveChannel(ctx, id_, remote_context);
}

base::Result<bool> PluginBackend::AuthorizeChannel(const base::Context& ctx,
                                                   std::string_view channel_id,
                                                   std::string_view mime) {
  if (Preparing() || !services_.sync) return false;
  return services_.sync->AuthorizeChannel(ctx, id_, channel_id, mime);
}

void PluginBackend::FinishPending() {
  std::vector<std::shared_ptr<Host>> hosts;
  {
    std::lock_guard lock(mu_);
    hosts.swap(hosts_);
  }
  for (const auto& h : hosts) h->FailPending();
}

}  // namespace zuvi::engine::plugins
