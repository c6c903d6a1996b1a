// Host side of the item capabilities: the calls into the plugin and the nested methods it calls
// back while serving them.

#include "plugin/rpc/capability_host.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "base/sync.h"
#include "base/text.h"
#include "plugin/rpc/encode_raw.h"
#include "plugin/rpc/message_rules.h"
#include "plugin/rpc/part_copy.h"

namespace zuvi::plugin::rpc {
namespace {

base::Status Code(std::string_view code) { return base::Err(MakeError(code)); }

CallOptions Method(std::string_view method, int64_t timeout_ms) {
  CallOptions o;
  o.method = std::string(method);
  o.timeout_ms = timeout_ms;
  return o;
}

// The host's text stream of one call: opened once the request ID is known, written after the
// REQUEST left, stopped when the call's streams are released.
class TextSender {
 public:
  explicit TextSender(std::string text) : text_(std::move(text)) {}
  ~TextSender() { Join(); }
  TextSender(const TextSender&) = delete;
  TextSender& operator=(const TextSender&) = delete;

  base::Result<std::optional<StreamDesc>> Open(const base::Context& ctx, Conn& conn, uint64_t root,
                                               std::string_view purpose) {
    if (text_.empty()) return std::optional<StreamDesc>();
    base::Result<SendStream> s = conn.NewSend(ctx, root, std::string(purpose), text_.size());
    if (!s) return base::Err(std::move(s).error());
    stream_ = std::move(*s);
    opened_ = true;
    return std::optional<StreamDesc>(stream_.desc());
  }
  void Start() {
    if (!opened_ || thread_.joinable()) return;
    thread_ = std::thread([this] {
      if (stream_.Write(base::AsBytes(text_)).second) (void)stream_.Close();
    });
  }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::string text_;
  SendStream stream_;
  bool opened_ = false;
  std::thread thread_;
};

// A stream the plugin sends to the host, read completely in the background.
struct Collected {
  StreamDesc desc;
  std::string data;
  base::Status status;
  base::Event done;
  std::thread reader;
};

// One part the host sends to the plugin.
struct PartSend {
  base::CancelFunc cancel;
  base::Event done;
  std::thread sender;
};

// Waits for a collected stream and checks it carries exactly its declared bytes.
base::Result<std::string*> Await(const base::Context& ctx, Collected& c) {
  base::Status waited = c.done.Wait(ctx);
  if (!waited) return base::Err(ToError(waited.error()));
  if (!c.status || c.data.size() != c.desc.size.value)
    return base::Err(MakeError(kCodeInvalidState));
  return &c.data;
}

}  // namespace

struct CapabilityHost::Run {
  bool enrich = false;
  bool ended = false;
  plugin::ActionSource* source = nullptr;
  std::vector<plugin::ActionPart> parts;
  std::map<int64_t, std::shared_ptr<PartSend>> opened;  // a null entry for an empty part
  int sending = 0;
  int busy = 0;  // handlers calling into source; the call waits for them before it returns
  bool text_attempted = false;
  std::shared_ptr<Collected> text;
  std::map<uint64_t, std::shared_ptr<Collected>> assets;
  uint64_t asset_total = 0;
  base::Context ctx = base::Context::Background();
  base::CancelFunc cancel;
};

CapabilityHost::CapabilityHost(CapabilityHostOptions options)
    : opts_(std::move(options)), clock_(opts_.clock != nullptr ? opts_.clock : &base::RealClock()) {
  opts_.max_action_result =
      std::clamp<uint64_t>(opts_.max_action_result, 1, kDefaultMaxActionResult);
}

CapabilityHost::~CapabilityHost() = default;

void CapabilityHost::AddHandlers(Router& router) {
  router.Add(kMethodNotify, [this](const base::Context& ctx, const Call& call) {
    return HandleNotify(ctx, call);
  });
  router.Add(kMethodStreamOpen, [this](const base::Context& ctx, const Call& call) {
    return HandleStreamOpen(ctx, call);
  });
  router.Add(kMethodActionOpenPart, [this](const base::Context& ctx, const Call& call) {
    return HandleOpenPart(ctx, call, false);
  });
  router.Add(kMethodEnrichOpenPart, [this](const base::Context& ctx, const Call& call) {
    return HandleOpenPart(ctx, call, true);
  });
  router.Add(kMethodActionClosePart, [this](const base::Context& ctx, const Call& call) {
    return HandleClosePart(ctx, call, false);
  });
  router.Add(kMethodEnrichClosePart, [this](const base::Context& ctx, const Call& call) {
    return HandleClosePart(ctx, call, true);
  });
}

void CapabilityHost::SetHost(plugin::Host* host) {
  std::lock_guard<std::mutex> lock(mu_);
  opts_.host = host;
}

size_t CapabilityHost::ActiveCalls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return runs_.size();
}

class CapabilityHost::ItemTurn {
 public:
  explicit ItemTurn(CapabilityHost& host) : host_(host) {}
  ~ItemTurn() {
    {
      std::lock_guard<std::mutex> lock(host_.mu_);
      host_.item_call_ = false;
    }
    host_.idle_.notify_all();
  }

 private:
  CapabilityHost& host_;
};

base::Result<std::unique_ptr<CapabilityHost::ItemTurn>> CapabilityHost::TakeItemTurn(
    const base::Context& ctx) {
  std::unique_lock<std::mutex> lock(mu_);
  base::Status waited = ctx.Wait(lock, idle_, [this] { return !item_call_; });
  if (!waited) return base::Err(ToError(waited.error()));
  item_call_ = true;
  return std::make_unique<ItemTurn>(*this);
}

// ---- life ----

base::Status CapabilityHost::Init(const base::Context& ctx, Conn& conn,
                                  const plugin::Config& config,
                                  const std::vector<std::string>& events, int64_t timeout_ms) {
  CallOptions o = Method(kMethodInit, timeout_ms);
  ZUVI_ASSIGN_OR_RETURN(o.params, EncodeRaw(rpc::Init{config, events}));
  return conn.Call(ctx, nullptr, std::move(o)).status;
}

base::Status CapabilityHost::Start(const base::Context& ctx, Conn& conn, int64_t timeout_ms) {
  return conn.Call(ctx, nullptr, Method(kMethodStart, timeout_ms)).status;
}

base::Status CapabilityHost::Close(const base::Context& ctx, Conn& conn, int64_t stop_limit_ms) {
  if (stop_limit_ms <= 0) stop_limit_ms = kDefaultStopLimitMs;
  return conn.Call(ctx, nullptr, Method(kMethodClose, std::max<int64_t>(stop_limit_ms / 2, 1)))
      .status;
}

base::Status CapabilityHost::OnEvent(const base::Context& ctx, Conn& conn,
                                     const plugin::Event& event, int64_t timeout_ms) {
  ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<ItemTurn> turn, TakeItemTurn(ctx));
  CallOptions o = Method(kMethodOnEvent, timeout_ms);
  ZUVI_ASSIGN_OR_RETURN(
      o.params, EncodeRaw(rpc::Event{event.kind, event.item_id,
                                     static_cast<uint64_t>(std::max<int64_t>(event.at_ms, 0))}));
  return conn.Call(ctx, nullptr, std::move(o)).status;
}

// ---- plugin.process ----

base::Status CapabilityHost::Process(const base::Context& ctx, Conn& conn,
                                     plugin::ProcessContext& pc, int64_t timeout_ms) {
  ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<ItemTurn> turn, TakeItemTurn(ctx));
  const plugin::Item item = pc.Item();
  const plugin::Policy policy = pc.Policy();
  const uint64_t generation = ++generation_;
  rpc::Process params;
  params.event = pc.Event();
  params.generation = generation;
  params.policy = ToWire(policy, clock_->Now());
  TextSender text(item.text);
  CallOptions o = Method(kMethodProcess, timeout_ms);
  o.build = [&](uint64_t id) -> base::Result<base::json::Raw> {
    ZUVI_ASSIGN_OR_RETURN(std::optional<StreamDesc> desc,
                          text.Open(ctx, conn, id, kPurposeProcessText));
    params.item = ToWire(item, std::move(desc));
    return EncodeRaw(params);
  };
  o.sent = [&](uint64_t) { text.Start(); };
  Patch patch;
  CallResult r = conn.Call(ctx, &patch, std::move(o));
  if (r.id != 0) conn.ReleaseRoot(r.id);
  text.Join();
  if (!r.status) return r.status;

  if (patch.generation.value != generation) return Code(kCodeInvalidState);
  ZUVI_RETURN_IF_ERROR(Validate(patch));
  if (patch.tags) {
    const std::vector<std::string>& want = *patch.tags;
    for (const std::string& t : policy.tags) {
      if (std::find(want.begin(), want.end(), t) == want.end()) {
        ZUVI_RETURN_IF_ERROR(pc.RemoveTag(t));
      }
    }
    for (const std::string& t : want) {
      if (std::find(policy.tags.begin(), policy.tags.end(), t) == policy.tags.end()) {
        ZUVI_RETURN_IF_ERROR(pc.AddTag(t));
      }
    }
  }
  if (patch.persist) ZUVI_RETURN_IF_ERROR(pc.SetPersist(*patch.persist));
  if (patch.sync) ZUVI_RETURN_IF_ERROR(pc.SetSync(*patch.sync));
  if (patch.expire_after_ms) {
    ZUVI_RETURN_IF_ERROR(pc.SetExpire(
        std::chrono::milliseconds(static_cast<int64_t>(patch.expire_after_ms->value))));
  }
  return {};
}

// ---- call registry ----

std::shared_ptr<CapabilityHost::Run> CapabilityHost::Register(uint64_t id, bool enrich,
                                                              plugin::ActionSource* source,
                                                              const base::Context& ctx) {
  auto run = std::make_shared<Run>();
  run->enrich = enrich;
  run->source = source;
  auto [rctx, cancel] = base::WithCancel(ctx);
  run->ctx = rctx;
  run->cancel = cancel;
  std::lock_guard<std::mutex> lock(mu_);
  runs_[id] = run;
  return run;
}

void CapabilityHost::Finish(Conn& conn, uint64_t id) {
  std::shared_ptr<Run> run;
  std::vector<std::shared_ptr<Collected>> collected;
  std::vector<std::shared_ptr<PartSend>> sends;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = runs_.find(id);
    if (it == runs_.end()) return;
    run = it->second;
    runs_.erase(it);
    run->ended = true;
    if (run->text) collected.push_back(run->text);
    for (auto& [sid, c] : run->assets) collected.push_back(c);
    for (auto& [index, p] : run->opened) {
      if (p) sends.push_back(p);
    }
  }
  run->cancel();
  {
    // The context (and its source) dies when the call returns: no handler may still use it.
    std::unique_lock<std::mutex> lock(mu_);
    idle_.wait(lock, [&] { return run->busy == 0; });
  }
  conn.ReleaseRoot(id);
  for (auto& c : collected) {
    if (c->reader.joinable()) c->reader.join();
  }
  for (auto& p : sends) {
    if (p->sender.joinable()) p->sender.join();
  }
}

// ---- calls whose plugin reads the item ----

// One plugin.run_action or plugin.enrich call, during which the plugin reads the item's text
// stream and may open its parts. The call's run is registered under the request ID once that is
// known; when this object goes, the run is finished (streams released, background tasks joined)
// and the call's context cancelled, so whatever the caller still reads of the run stays valid
// until then.
class CapabilityHost::PartsCall {
 public:
  PartsCall(CapabilityHost& host, Conn& conn, const base::Context& ctx, int64_t timeout_ms,
            std::string text)
      : host_(host), conn_(conn), text_(std::move(text)) {
    auto [cctx, cancel] = base::WithTimeout(ctx, timeout_ms);
    ctx_ = std::move(cctx);
    cancel_ = std::move(cancel);
  }
  ~PartsCall() {
    if (run_id_ != 0) host_.Finish(conn_, run_id_);
    text_.Join();
    cancel_();
  }
  PartsCall(const PartsCall&) = delete;
  PartsCall& operator=(const PartsCall&) = delete;

  // Sends the request, params completed by the item and its text stream, and waits for *result.
  // source (may be null) and parts are what the plugin may open; source must outlive this object.
  template <typename Params, typename Result>
  base::Status Send(std::string_view method, int64_t timeout_ms, bool enrich,
                    plugin::ActionSource* source, const std::vector<plugin::ActionPart>& parts,
                    std::string_view text_purpose, const plugin::Item& item, Params& params,
                    Result* result) {
    CallOptions o = Method(method, timeout_ms);
    o.build = [&](uint64_t id) -> base::Result<base::json::Raw> {
      run_ = host_.Register(id, enrich, source, ctx_);
      run_id_ = id;
      {
        std::lock_guard<std::mutex> lock(host_.mu_);
        run_->parts = parts;
      }
      ZUVI_ASSIGN_OR_RETURN(std::optional<StreamDesc> desc,
                            text_.Open(ctx_, conn_, id, text_purpose));
      params.item = ToWire(item, std::move(desc));
      return EncodeRaw(params);
    };
    o.sent = [this](uint64_t) { text_.Start(); };
    return conn_.Call(ctx_, result, std::move(o)).status;
  }

  // The call's context: the caller's, bounded by the call's time limit.
  const base::Context& ctx() const { return ctx_; }
  // REQUIRES: Send succeeded (the run was registered).
  Run& run() { return *run_; }

 private:
  CapabilityHost& host_;
  Conn& conn_;
  TextSender text_;
  base::Context ctx_ = base::Context::Background();
  base::CancelFunc cancel_;
  std::shared_ptr<Run> run_;
  uint64_t run_id_ = 0;
};

// ---- plugin.run_action ----

base::Status CapabilityHost::RunAction(const base::Context& ctx, Conn& conn,
                                       plugin::ActionContext& ac, std::string_view declared_effect,
                                       int64_t timeout_ms) {
  ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<ItemTurn> turn, TakeItemTurn(ctx));
  plugin::ActionSource* source = ac.Source();
  rpc::ActionRun params;
  std::vector<plugin::ActionPart> parts;
  if (source != nullptr) {
    parts = source->Parts();
    for (const plugin::ActionPart& p : parts) {
      if (p.size < 0) return Code(kCodeInvalidArgument);
      params.parts.push_back(ToWire(p));
    }
  }
  const plugin::Item item = ac.Item();
  const uint64_t generation = ++generation_;
  params.action_id = ac.Action();
  params.generation = generation;
  if (timeout_ms <= 0) timeout_ms = kDefaultActionLimitMs;
  PartsCall call(*this, conn, ctx, timeout_ms, item.text);
  ActionResult result;
  ZUVI_RETURN_IF_ERROR(call.Send(kMethodRunAction, timeout_ms, false, source, parts,
                                 kPurposeProcessText, item, params, &result));
  const base::Context& cctx = call.ctx();

  const std::string_view want = declared_effect.empty() ? "commit_text" : declared_effect;
  const std::string_view got =
      result.effect.empty() ? std::string_view("commit_text") : std::string_view(result.effect);
  if (result.generation.value != generation || got != want) return Code(kCodeInvalidState);
  std::shared_ptr<Collected> opened;
  {
    std::lock_guard<std::mutex> lock(mu_);
    opened = call.run().text;
  }
  if (want == "notify") {
    if (opened || result.text || !result.url.empty() || result.export_file ||
        result.notice.empty()) {
      return Code(kCodeInvalidState);
    }
    return ac.SetNotice(result.notice);
  }
  if (want == "open_url") {
    if (opened || result.text || !result.notice.empty() || result.export_file ||
        result.url.empty()) {
      return Code(kCodeInvalidState);
    }
    return ac.OpenURL(result.url);
  }
  if (want == "export_file") {
    if (opened || result.text || !result.url.empty() || !result.notice.empty() ||
        !result.export_file) {
      return Code(kCodeInvalidState);
    }
    const ActionExportFile& x = *result.export_file;
    return ac.ExportFile(plugin::ExportFileSpec{x.part_index, x.suggested_name, x.mime});
  }
  if (want != "commit_text" || !result.url.empty() || !result.notice.empty() ||
      result.export_file || !result.text || !opened ||
      opened->desc.stream_id != result.text->stream_id || opened->desc.size != result.text->size) {
    return Code(kCodeInvalidState);
  }
  ZUVI_ASSIGN_OR_RETURN(std::string * data, Await(cctx, *opened));
  if (data->empty() || !base::ValidUTF8(*data)) return Code(kCodeInvalidState);
  return ac.SetText(std::move(*data));
}

// ---- plugin.enrich ----

base::Status CapabilityHost::Enrich(const base::Context& ctx, Conn& conn, plugin::EnrichContext& ec,
                                    int64_t timeout_ms) {
  std::vector<plugin::ActionPart> parts = ec.Parts();
  rpc::Enrich params;
  for (const plugin::ActionPart& p : parts) {
    if (p.size < 0) return Code(kCodeInvalidArgument);
    params.parts.push_back(ToWire(p));
  }
  const plugin::Item item = ec.Item();
  const uint64_t generation = ++generation_;
  params.trigger = ec.Trigger();
  params.generation = generation;
  if (timeout_ms <= 0) timeout_ms = kDefaultEnrichLimitMs;
  PartsCall call(*this, conn, ctx, timeout_ms, item.text);
  EnrichResult result;
  ZUVI_RETURN_IF_ERROR(call.Send(kMethodEnrich, timeout_ms, true, &ec, parts, kPurposeEnrichText,
                                 item, params, &result));
  const base::Context& cctx = call.ctx();

  if (result.generation.value != generation) return Code(kCodeInvalidState);
  ZUVI_RETURN_IF_ERROR(Validate(result));
  plugin::EnrichmentResult out;
  out.status = result.status;
  for (EnrichSearchDoc& d : result.search_docs) {
    out.search_docs.push_back({std::move(d.kind), std::move(d.text)});
  }
  out.add_tags = std::move(result.add_tags);
  std::vector<uint64_t> used;
  for (EnrichAnnotation& a : result.annotations) {
    plugin::EnrichmentAnnotation oa;
    oa.type = std::move(a.type);
    oa.payload_json = std::move(a.payload.text);
    for (EnrichAssetDesc& s : a.assets) {
      const uint64_t sid = s.stream.stream_id;
      if (std::find(used.begin(), used.end(), sid) != used.end()) {
        return Code(kCodeInvalidArgument);
      }
      used.push_back(sid);
      std::shared_ptr<Collected> c;
      {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = call.run().assets.find(sid);
        if (it != call.run().assets.end()) c = it->second;
      }
      if (!c || c->desc.size != s.stream.size || c->desc.purpose != kPurposeEnrichAsset) {
        return Code(kCodeInvalidState);
      }
      ZUVI_ASSIGN_OR_RETURN(std::string * data, Await(cctx, *c));
      oa.assets.push_back(plugin::EnrichmentAsset{
          std::move(s.key), std::move(s.mime), std::vector<uint8_t>(data->begin(), data->end())});
    }
    out.annotations.push_back(std::move(oa));
  }
  return ec.SetResult(std::move(out));
}

// ---- nested methods ----

Reply CapabilityHost::HandleNotify(const base::Context& ctx, const Call& call) {
  Notify n;
  if (call.parent == 0 || !DecodeValue(call.params, n) || !Validate(n)) {
    return base::Err(InvalidArgument());
  }
  plugin::Host* host = nullptr;
  std::function<void(std::string_view)> on_notice;
  {
    const int64_t now = clock_->Now();
    std::lock_guard<std::mutex> lock(mu_);
    while (!notices_.empty() && now - notices_.front() >= 1000) notices_.pop_front();
    // Over the rate, notices are dropped but still answered with success.
    if (static_cast<int>(notices_.size()) >= kNoticesPerSecond) return ReplyWith(Empty{});
    notices_.push_back(now);
    host = opts_.host;
    on_notice = opts_.on_notice;
  }
  if (on_notice) {
    on_notice(n.message);
  } else if (host != nullptr) {
    host->Notify(ctx, n.message);
  }
  return ReplyWith(Empty{});
}

Reply CapabilityHost::HandleStreamOpen(const base::Context&, const Call& call) {
  StreamDesc desc;
  if (!DecodeValue(call.params, desc)) return base::Err(InvalidArgument());
  const bool asset = desc.purpose == kPurposeEnrichAsset;
  if (!asset && desc.purpose != kPurposeActionText) {
    return base::Err(MakeError(kCodePermissionDenied));
  }
  std::shared_ptr<Run> run;
  auto c = std::make_shared<Collected>();
  c->desc = desc;
  uint64_t max = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = runs_.find(call.parent);
    if (it == runs_.end() || it->second->enrich != asset) {
      return base::Err(MakeError(kCodePermissionDenied));
    }
    run = it->second;
    if (asset) {
      if (desc.size.value == 0 || desc.size.value > kMaxAssetBytes) {
        return base::Err(MakeError(kCodeLimitExceeded));
      }
      if (run->ended) return base::Err(MakeError(kCodePermissionDenied));
      if (run->assets.size() >= kMaxAssetStreams ||
          run->asset_total + desc.size.value > kMaxAssetTotal) {
        return base::Err(MakeError(kCodeLimitExceeded));
      }
      if (run->assets.contains(desc.stream_id)) return base::Err(MakeError(kCodeConflict));
      run->assets[desc.stream_id] = c;  // reserved until the stream is accepted
      run->asset_total += desc.size.value;
      max = desc.size.value;
    } else {
      if (run->ended) return base::Err(MakeError(kCodePermissionDenied));
      if (run->text_attempted) return base::Err(MakeError(kCodeConflict));
      run->text_attempted = true;
      max = opts_.max_action_result;
    }
  }
  base::Result<RecvStream> rs = call.conn->Expect(run->ctx, call.parent, desc, max);
  std::lock_guard<std::mutex> lock(mu_);
  if (!rs || run->ended) {
    if (asset) {
      auto it = run->assets.find(desc.stream_id);
      if (it != run->assets.end() && it->second == c) {
        run->assets.erase(it);
        run->asset_total -= desc.size.value;
      }
    }
    if (!rs) return base::Err(std::move(rs).error());
    return base::Err(MakeError(kCodePermissionDenied));
  }
  if (!asset) run->text = c;
  // Started under the lock so that Finish, which marks the run ended under it, joins it.
  c->reader = std::thread([c, s = std::move(*rs)]() mutable {
    base::Result<std::string> all = base::ReadAll(s, c->desc.size.value);
    if (all) {
      c->data = std::move(*all);
    } else {
      c->status = base::Err(std::move(all).error());
    }
    s.Close();
    c->done.Set();
  });
  return ReplyWith(Empty{});
}

Reply CapabilityHost::HandleOpenPart(const base::Context&, const Call& call, bool enrich) {
  OpenActionPart req;
  if (!DecodeValue(call.params, req)) return base::Err(InvalidArgument());
  const std::string purpose(enrich ? kPurposeEnrichPart : kPurposeActionPart);
  std::shared_ptr<Run> run;
  plugin::ActionPart part;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = runs_.find(call.parent);
    if (it == runs_.end() || it->second->enrich != enrich) {
      return base::Err(MakeError(kCodePermissionDenied));
    }
    run = it->second;
    if (run->source == nullptr || run->ended) return base::Err(MakeError(kCodePermissionDenied));
    if (req.index < 0 || req.index >= static_cast<int64_t>(run->parts.size()) ||
        run->opened.contains(req.index)) {
      return base::Err(InvalidArgument());
    }
    if (run->sending >= kMaxConcurrentParts) return base::Err(MakeError(kCodeResourceExhausted));
    part = run->parts[static_cast<size_t>(req.index)];
    run->opened[req.index] = nullptr;
    ++run->sending;
    ++run->busy;
  }
  struct Idle {
    CapabilityHost* host;
    Run& run;
    ~Idle() {
      {
        std::lock_guard<std::mutex> lock(host->mu_);
        --run.busy;
      }
      host->idle_.notify_all();
    }
  } idle{this, *run};
  auto undo = [&] {
    std::lock_guard<std::mutex> lock(mu_);
    run->opened.erase(req.index);
    --run->sending;
  };
  auto ps = std::make_shared<PartSend>();
  auto [pctx, pcancel] = base::WithCancel(run->ctx);
  ps->cancel = pcancel;
  base::Result<plugin::PartReader> reader = run->source->OpenPart(pctx, req.index);
  if (!reader || *reader == nullptr) {
    undo();
    return base::Err(MakeError(kCodeUnavailable));
  }
  const uint64_t size = static_cast<uint64_t>(part.size);
  if (size == 0) {
    std::lock_guard<std::mutex> lock(mu_);
    --run->sending;
    return ReplyWith(StreamDesc{0, 0, purpose});
  }
  base::Result<SendStream> stream = call.conn->NewSend(pctx, call.parent, purpose, size);
  if (!stream) {
    undo();
    return base::Err(std::move(stream).error());
  }
  const StreamDesc desc = stream->desc();
  std::lock_guard<std::mutex> lock(mu_);
  if (run->ended) {
    run->opened.erase(req.index);
    --run->sending;
    return base::Err(MakeError(kCodePermissionDenied));
  }
  run->opened[req.index] = ps;
  std::shared_ptr<Conn> conn = call.conn->shared_from_this();
  ps->sender = std::thread([this, run, ps, conn, pctx = pctx, r = std::move(*reader),
                            s = std::move(*stream), size]() mutable {
    if (CopyPart(*r, s, size) == CopyOutcome::kMismatch && !pctx.Done()) {
      // The part's bytes are not what was announced: the stream cannot be completed honestly.
      (void)conn->Close();
    }
    {
      std::lock_guard<std::mutex> l(mu_);
      --run->sending;
    }
    ps->done.Set();
  });
  return ReplyWith(desc);
}

Reply CapabilityHost::HandleClosePart(const base::Context& ctx, const Call& call, bool enrich) {
  OpenActionPart req;
  if (!DecodeValue(call.params, req)) return base::Err(InvalidArgument());
  std::shared_ptr<PartSend> ps;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = runs_.find(call.parent);
    if (it == runs_.end() || it->second->enrich != enrich || it->second->ended) {
      return base::Err(MakeError(kCodePermissionDenied));
    }
    auto jt = it->second->opened.find(req.index);
    if (jt == it->second->opened.end()) return base::Err(InvalidArgument());
    ps = jt->second;
  }
  if (ps) {
    ps->cancel();
    base::Status waited = ps->done.Wait(ctx);
    if (!waited) return base::Err(ToError(waited.error()));
  }
  return ReplyWith(Empty{});
}

}  // namespace zuvi::plugin::rpc
