#include "engine/pipeline/pipeline.h"

#include <re2/re2.h>

#include <algorithm>

#include "base/random.h"
#include "base/text.h"
#include "engine/core/diagnostics.h"
#include "engine/core/error.h"
#include "engine/history/persist.h"
#include "engine/pipeline/actions.h"
#include "engine/pipeline/enrich_store.h"
#include "engine/pipeline/validate.h"

namespace zuvi::engine::pipeline {
namespace {

bool IsProcessorEvent(std::string_view e) { return e == kCapturedEvent || e == kReceivedEvent; }

bool IsObserverEvent(std::string_view e) {
  const auto& all = ObserverEvents();
  return std::find(all.begin(), all.end(), e) != all.end();
}

// The text cut to at most n bytes with whatever invalid UTF-8 the cut left removed.
std::string CutUTF8(std::string_view s, size_t n) {
  if (s.size() <= n) return std::string(s);
  s = s.substr(0, n);
  std::string out;
  for (size_t i = 0; i < s.size();) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    const size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if (i + len <= s.size() && base::ValidUTF8(s.substr(i, len))) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      ++i;
    }
  }
  return out;
}

// The engine's own plain-text action: the item's text, committed as a new item.
class PlainTextActor final : public plugin::Actor {
 public:
  base::Status Init(const base::Context&, plugin::Host&, const plugin::Config&) override {
    return {};
  }
  base::Status Start(const base::Context&) override { return {}; }
  plugin::Spec Spec() const override {
    plugin::Spec s;
    s.id = std::string(kPlainTextPluginID);
    return s;
  }
  base::Status Close(const base::Context&) override { return {}; }
  base::Status Run(const base::Context&, plugin::ActionContext& ac) override {
    return ac.SetText(ac.Item().text);
  }
};

// A run of the plain-text action, with a slot of its own so that such runs never wait for each
// other.
Action PlainTextAction() {
  static const auto actor = std::make_shared<PlainTextActor>();
  Action a;
  a.plugin_id = std::string(kPlainTextPluginID);
  a.id = std::string(kPlainTextActionID);
  a.effect = "commit_text";
  a.accepts = {"text"};
  a.actor = actor;
  a.gate = std::make_shared<base::ContextMutex>();
  a.cue.key = a.plugin_id + "/" + a.id;
  a.cue.plugin_id = a.plugin_id;
  return a;
}

// The ends of an engine run that the engine sees as its neighbours; each shares the pipeline.
class PipelineFace final : public ContentPipeline {
 public:
  explicit PipelineFace(std::shared_ptr<Pipeline> p) : p_(std::move(p)) {}

  void Attach(PipelineServices services) override { p_->Attach(std::move(services)); }

  base::Result<PipelineVerdict> ProcessContent(const base::Context& ctx, std::string_view event,
                                               const PipelineOrigin& origin,
                                               ProcessedContent& pc) override {
    if (!pc.c) return Fail(codes::kInternal, "internal error");
    ZUVI_ASSIGN_OR_RETURN(StageResult res,
                          p_->Process(ctx, event, *pc.c,
                                      ItemOrigin{origin.kind, origin.device_id, origin.plugin_id}));
    pc.item.type = res.item->type;
    pc.item.origin = origin;
    pc.policy.sync = res.policy.sync;
    pc.policy.tags = res.policy.tags;
    pc.policy.expire_after_ms = res.policy.expire_after_ns / 1'000'000;
    PipelineVerdict v;
    v.persist = res.policy.persist;
    v.blocked = res.blocked;
    for (const ProcessorRecord& r : res.records) {
      ProcessorAudit a;
      a.plugin_id = r.plugin_id;
      a.stage = r.stage;
      a.duration_ms = r.duration_ms;
      a.failed = r.err.has_value();
      a.timed_out = r.timed_out;
      a.block_sync = r.block_sync;
      a.persist_after = r.persist_after;
      a.sync_before = r.sync_before;
      a.sync_after = r.sync_after;
      a.expire_seconds = r.expire_seconds;
      a.reason_code = r.reason_code;
      v.processors.push_back(std::move(a));
    }
    return v;
  }

  base::Result<ActionOutput> ProduceAction(const base::Context& ctx, const ActionRun& run,
                                           ActionAuditRecord& audit) override {
    return p_->RunAction(ctx, run, &audit);
  }

  void PublishCue(std::string_view history_id, const ProcessedContent& pc) override {
    if (!pc.c) return;
    p_->PublishCue(
        history_id, *pc.c,
        ItemOrigin{pc.item.origin.kind, pc.item.origin.device_id, pc.item.origin.plugin_id},
        pc.item.type.empty() ? "text" : pc.item.type, pc.policy.tags);
  }

  void EnqueueCommitEnrichment(uint64_t audit_generation, std::string_view history_id,
                               std::string_view kind,
                               const std::vector<std::string>& tags) override {
    p_->EnqueueCommitEnrichment(audit_generation, history_id, kind, tags);
  }

  base::Status RequestEnrichment(uint64_t audit_generation, std::string_view history_id,
                                 std::string_view kind, const std::vector<std::string>& tags,
                                 std::string_view plugin_id, bool force) override {
    return p_->RequestEnrichment(history_id, kind, tags, plugin_id, force, audit_generation);
  }

  std::vector<std::string> EnricherIDs() const override { return p_->EnricherIDs(); }

  bool HasAction(std::string_view plugin_id, std::string_view action_id) const override {
    return p_->HasAction(plugin_id, action_id);
  }

 private:
  std::shared_ptr<Pipeline> p_;
};

class HostFace final : public PluginHost {
 public:
  explicit HostFace(std::shared_ptr<Pipeline> p) : p_(std::move(p)) {}
  base::Status Load(const base::Context&) override { return {}; }
  void NotifyObservers(std::string_view kind, const std::vector<std::string>& ids) override {
    p_->NotifyObservers(kind, ids);
  }
  void Close(const base::Context& ctx) override { p_->Close(ctx); }

 private:
  std::shared_ptr<Pipeline> p_;
};

class EnrichFace final : public engine::EnrichmentScheduler {
 public:
  explicit EnrichFace(std::shared_ptr<Pipeline> p) : p_(std::move(p)) {}
  void Start(const base::Context& run_ctx) override { p_->enrichment().Start(run_ctx); }
  void Stop() override { p_->enrichment().Stop(); }

 private:
  std::shared_ptr<Pipeline> p_;
};

}  // namespace

// The Host one plugin gets: notifications passed on at most once a second, cut to 256 bytes.
class Pipeline::HostImpl final : public plugin::Host {
 public:
  HostImpl(Pipeline& p, std::string id) : p_(p), id_(std::move(id)) {}

  void Notify(const base::Context&, std::string_view message) override {
    if (!p_.opts_.plugin_notify) return;
    {
      std::lock_guard lock(mu_);
      const int64_t now = p_.clock_->MonotonicNanos() / 1'000'000;
      if (last_ && now - *last_ < kNotifyIntervalMs) return;
      last_ = now;
    }
    p_.opts_.plugin_notify(id_, CutUTF8(message, kMaxNotifyBytes));
  }

 private:
  Pipeline& p_;
  const std::string id_;
  std::mutex mu_;
  std::optional<int64_t> last_;
};

std::shared_ptr<Pipeline> Pipeline::New(PipelineOptions opts) {
  return std::shared_ptr<Pipeline>(new Pipeline(std::move(opts)));
}

Pipeline::Pipeline(PipelineOptions opts)
    : opts_(std::move(opts)), clock_(opts_.clock != nullptr ? opts_.clock : &base::RealClock()) {
  services_.instance_id = base::RandomHex(8);
  services_.clock = clock_;
  enrich_ = std::make_unique<EnrichmentScheduler>(
      [this](const base::Context& ctx, const EnrichTask& task) { RunEnrichment(ctx, task); });
}

Pipeline::~Pipeline() {
  enrich_->Stop();
  for (auto& o : observers_) o->Close();
}

std::unique_ptr<ContentPipeline> Pipeline::AsContentPipeline() {
  return std::make_unique<PipelineFace>(shared_from_this());
}
std::unique_ptr<PluginHost> Pipeline::AsPluginHost() {
  return std::make_unique<HostFace>(shared_from_this());
}
std::unique_ptr<engine::EnrichmentScheduler> Pipeline::AsEnrichmentScheduler() {
  return std::make_unique<EnrichFace>(shared_from_this());
}

void Pipeline::Attach(PipelineServices services) {
  if (services.clock == nullptr) services.clock = clock_;
  if (services.instance_id.empty()) services.instance_id = services_.instance_id;
  services_ = std::move(services);
  std::lock_guard lock(mu_);
  if (services_.enrichment_storage.db != nullptr && !enrich_store_) {
    enrich_store_ = NewEngineEnrichmentStore(services_.enrichment_storage, *services_.clock);
  }
}

base::Status Pipeline::Load(const base::Context& ctx, const Instance& inst,
                            std::shared_ptr<plugin::Plugin> plugin) {
  const plugin::Spec spec = plugin->Spec();
  auto host = std::make_unique<HostImpl>(*this, spec.id);
  ZUVI_RETURN_IF_ERROR(plugin->Init(ctx, *host, inst.config));
  base::Status started = plugin->Start(ctx);
  if (!started) {
    (void)plugin->Close(ctx);
    return started;
  }
  base::Status reg = Register(inst, plugin);
  if (!reg) {
    (void)plugin->Close(ctx);
    return reg;
  }
  std::lock_guard lock(mu_);
  hosts_.push_back(std::move(host));
  return {};
}

std::unique_ptr<plugin::Host> Pipeline::NewHost(std::string id) {
  return std::make_unique<HostImpl>(*this, std::move(id));
}

void Pipeline::Unregister(std::string_view plugin_id) {
  std::vector<std::shared_ptr<PipelineObserver>> closing;
  {
    std::lock_guard lock(mu_);
    std::vector<Action> kept;
    for (const Action& a : actions_) {
      if (a.plugin_id != plugin_id) kept.push_back(a);
    }
    actions_ = std::move(kept);
    std::erase_if(enrichers_, [&](const auto& e) { return e->id == plugin_id; });
    std::erase_if(processors_, [&](const auto& p) { return p->id == plugin_id; });
    for (const auto& o : observers_) {
      if (o->id() == plugin_id) closing.push_back(o);
    }
    std::erase_if(observers_, [&](const auto& o) { return o->id() == plugin_id; });
  }
  // Closing drains what was queued for the observer, so it runs without mu_.
  for (const auto& o : closing) o->Close();
}

base::Status Pipeline::Register(const Instance& inst, std::shared_ptr<plugin::Plugin> plugin,
                                bool close_with_pipeline) {
  const plugin::Spec spec = plugin->Spec();
  const std::string id = inst.id.empty() ? spec.id : inst.id;
  auto actor = std::dynamic_pointer_cast<plugin::Actor>(plugin);
  auto enricher = std::dynamic_pointer_cast<plugin::Enricher>(plugin);
  // Every declaration is checked before anything is registered.
  if (enricher && spec.enricher) ZUVI_RETURN_IF_ERROR(ValidateEnricherSpec(id, *spec.enricher));
  if (actor) {
    for (const plugin::ActionSpec& a : spec.actions) {
      if (a.cue) ZUVI_RETURN_IF_ERROR(ValidateActionCueSpec(id, a.accepts, *a.cue));
    }
  }

  std::lock_guard lock(mu_);
  if (auto proc = std::dynamic_pointer_cast<plugin::Processor>(plugin)) {
    auto rec = std::make_shared<Processor>();
    rec->id = id;
    rec->stage = spec.processor_stage.empty() ? "annotate" : spec.processor_stage;
    for (const std::string& e : inst.events) {
      if (IsProcessorEvent(e)) rec->events.push_back(e);
    }
    if (inst.events.empty()) {
      rec->events = {std::string(kCapturedEvent), std::string(kReceivedEvent)};
    }
    // A guard that fails, runs late or is busy has not cleared the item, so the item stays on
    // this device whatever the configured policy says.
    rec->block_sync = inst.on_error == "block_sync" || rec->stage == "guard";
    rec->plugin = std::move(proc);
    rec->record_exec = opts_.record_exec;
    processors_.push_back(std::move(rec));
    SortByStage(processors_);
  }
  if (auto obs = std::dynamic_pointer_cast<plugin::Observer>(plugin)) {
    std::vector<std::string> events;
    for (const std::string& e : inst.events) {
      if (IsObserverEvent(e)) events.push_back(e);
    }
    if (inst.events.empty()) events = ObserverEvents();
    observers_.push_back(std::make_shared<PipelineObserver>(id, std::move(events), std::move(obs),
                                                            *clock_, opts_.observer_close_wait_ms));
  }
  if (actor) {
    auto gate = std::make_shared<base::ContextMutex>();
    const int64_t order = static_cast<int64_t>(actions_.size());
    for (const plugin::ActionSpec& a : spec.actions) {
      Action rec;
      rec.plugin_id = id;
      rec.id = a.id;
      rec.effect = a.effect.empty() ? "commit_text" : a.effect;
      rec.accepts = a.accepts;
      rec.placements = a.placements;
      rec.original_images = inst.original_images;
      rec.post_actions = a.post_actions;
      if (rec.post_actions.empty() && rec.effect != "commit_text") rec.post_actions = {"none"};
      rec.timeout_ms = a.timeout_ms;
      rec.actor = actor;
      rec.gate = gate;
      rec.cue.key = id + "/" + a.id;
      rec.cue.plugin_id = id;
      rec.cue.title = a.title;
      rec.cue.icon = a.icon;
      rec.cue.accepts = a.accepts;
      rec.cue.plugin_order = order;
      rec.cue.original_images = inst.original_images;
      rec.cue.cue = a.cue;
      if (a.cue && a.cue->match && !a.cue->match->regex.empty()) {
        re2::RE2::Options ro;
        ro.set_log_errors(false);
        rec.cue.regex = std::make_shared<const re2::RE2>(a.cue->match->regex, ro);
      }
      actions_.push_back(std::move(rec));
    }
  }
  if (enricher) {
    enrichers_.push_back(std::make_shared<EnricherRecord>(
        id, spec.version, spec.enricher.value_or(plugin::EnricherSpec{}), enricher));
  }
  if (close_with_pipeline) plugins_.push_back(std::move(plugin));
  return {};
}

std::string Pipeline::NewItemID() const { return services_.instance_id + "-" + base::RandomHex(8); }

void Pipeline::Diagnostic(const base::Context& ctx, std::string_view stage, const base::Error* err,
                          std::string_view content_kind, int64_t duration_ns) const {
  if (!services_.diagnostic) return;
  const Outcome out = DiagnosticOutcome(err);
  DiagnosticRecord rec;
  rec.stage = std::string(stage);
  rec.result = out.result;
  rec.code = out.code;
  rec.backend = "none";
  rec.content_kind = std::string(content_kind);
  rec.duration = duration_ns;
  services_.diagnostic(ctx, rec);
}

base::Result<StageResult> Pipeline::Process(const base::Context& ctx, std::string_view event,
                                            const ContentObj& c, const ItemOrigin& origin) {
  // The processors read the text from c at each call: the item holds no copy of it.
  Item item = DescribeItem(NewItemID(), c, origin, 0);
  const std::string kind = ContentKind(c);
  // A snapshot: a plugin stopped meanwhile leaves the list without changing this run's.
  std::vector<std::shared_ptr<Processor>> processors;
  {
    std::lock_guard lock(mu_);
    processors = processors_;
  }
  return RunProcessors(
      ctx, event, std::move(item), !opts_.no_persist_default, processors, tasks_,
      [&](const base::Error* err, int64_t ns) { Diagnostic(ctx, "process", err, kind, ns); },
      opts_.processor_limit_ms, &c);
}

void Pipeline::NotifyObservers(std::string_view kind, const std::vector<std::string>& ids) {
  std::vector<std::shared_ptr<PipelineObserver>> observers;
  {
    std::lock_guard lock(mu_);
    observers = observers_;
  }
  if (observers.empty()) return;
  const int64_t at = clock_->Now();
  for (const auto& o : observers) {
    if (!o->Subscribed(kind)) continue;
    for (const std::string& id : ids) o->Offer(plugin::Event{std::string(kind), id, at});
  }
}

std::vector<CueAction> Pipeline::MatchCueActions(const CueMatchInput& in) const {
  std::vector<CueRule> rules;
  {
    std::lock_guard lock(mu_);
    for (const Action& a : actions_) rules.push_back(a.cue);
  }
  return pipeline::MatchCueActions(rules, in);
}

void Pipeline::PublishCue(std::string_view history_id, const ContentObj& c,
                          const ItemOrigin& origin, std::string_view item_type,
                          const std::vector<std::string>& tags) {
  if (!opts_.on_cue_match) return;
  if (origin.kind == "action") return;
  if (opts_.cue_enabled && !opts_.cue_enabled()) return;
  // The rules see no more of the text than its first kCueTextBytes: a large item is not read
  // whole (nor copied again) for them.
  Item item = DescribeItem(std::string(), c, origin, kCueTextBytes + 1);
  int64_t size = 0;
  for (const PartRec& p : c.parts) size += p.desc.size;
  if (size == 0) size = static_cast<int64_t>(item.text.size());
  CueMatchInput in{origin.kind, std::string(item_type), tags, std::move(item.text),
                   size,        std::move(item.formats)};
  CueMatch m;
  m.history_id = std::string(history_id);
  m.origin_kind = origin.kind;
  m.item_type = std::string(item_type);
  m.tags = tags;
  m.actions = MatchCueActions(in);
  opts_.on_cue_match(m);
}

std::vector<std::string> Pipeline::ActionKeys() const {
  std::vector<std::string> keys;
  {
    std::lock_guard lock(mu_);
    for (const Action& a : actions_) keys.push_back(a.cue.key);
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

std::vector<ActionInfo> Pipeline::ListActions() const {
  std::vector<ActionInfo> out;
  {
    std::lock_guard lock(mu_);
    for (const Action& a : actions_) {
      out.push_back(ActionInfo{a.cue.key, a.plugin_id, a.id, a.cue.title, a.cue.icon, a.accepts,
                               a.effect, a.placements, a.post_actions, a.cue.cue});
    }
  }
  std::sort(out.begin(), out.end(),
            [](const ActionInfo& a, const ActionInfo& b) { return a.key < b.key; });
  return out;
}

bool Pipeline::HasAction(std::string_view plugin_id, std::string_view action_id) const {
  std::lock_guard lock(mu_);
  return std::any_of(actions_.begin(), actions_.end(), [&](const Action& a) {
    return a.plugin_id == plugin_id && a.id == action_id;
  });
}

base::Result<ActionOutput> Pipeline::RunAction(const base::Context& ctx, const ActionRun& run,
                                               ActionAuditRecord* audit) {
  if (run.host_owned) {
    if (run.plugin_id != kPlainTextPluginID || run.action_id != kPlainTextActionID) {
      return Fail(codes::kNotFound, "no such action");
    }
    return RunFoundAction(ctx, PlainTextAction(), run, audit);
  }
  std::optional<Action> act;
  {
    std::lock_guard lock(mu_);
    for (const Action& a : actions_) {
      if (a.plugin_id == run.plugin_id && a.id == run.action_id) act = a;
    }
  }
  if (!act) return Fail(codes::kNotFound, "no such action");
  return RunFoundAction(ctx, *act, run, audit);
}

base::Result<ActionOutput> Pipeline::RunFoundAction(const base::Context& ctx, const Action& act_ref,
                                                    const ActionRun& run,
                                                    ActionAuditRecord* audit) {
  const Action* act = &act_ref;
  if (!services_.load_history) return Fail(codes::kUnavailable, "source unavailable");
  ZUVI_ASSIGN_OR_RETURN(std::shared_ptr<ContentObj> content, services_.load_history(run.source));
  struct Unref {
    const PipelineServices& s;
    std::shared_ptr<ContentObj> c;
    ~Unref() {
      if (c && s.unref) s.unref(*c);
    }
  } release{services_, content};
  // The action is recorded on the trace of the item it runs on.
  if (audit && services_.audit) {
    audit->trace_id = services_.audit->HistoryTrace(audit->generation, run.source, content.get());
  }

  Item item = DescribeItem(NewItemID(), *content, ItemOrigin{"explicit", "", ""});
  if (std::find(act->accepts.begin(), act->accepts.end(), item.type) == act->accepts.end()) {
    return Fail(codes::kUnsupported, "this action does not accept this item");
  }
  const int64_t timeout = act->timeout_ms > 0 ? act->timeout_ms : kDefaultActionTimeoutMs;
  auto [run_ctx, cancel] = base::WithTimeout(ctx, timeout);
  struct CancelOnExit {
    base::CancelFunc c;
    ~CancelOnExit() { c(); }
  } cancel_on_exit{cancel};
  if (!act->gate->Lock(run_ctx)) {
    if (ctx.Done()) return base::Err(CtxErr(ctx.Err().error()));
    return Fail(codes::kTimeout, "the action's plugin is busy");
  }
  // The parts the plugin may see, and where each sits in the full part list.
  std::vector<plugin::ActionPart> parts;
  std::vector<int64_t> full_index;
  for (size_t i = 0; i < content->parts.size(); ++i) {
    const PartDescriptor& d = content->parts[i].desc;
    if (!act->original_images && d.kind == part_kinds::kRepresentation && IsOriginalImage(d.mime)) {
      continue;
    }
    parts.push_back(plugin::ActionPart{d.mime, d.kind == part_kinds::kFile, d.name, d.size});
    full_index.push_back(static_cast<int64_t>(i));
  }
  auto ac = std::make_shared<ActionContextImpl>(act->id, act->effect, std::move(item),
                                                std::move(parts), act->original_images);
  // Readers end when the plugin's call returns.
  auto [read_ctx, end_reads] = base::WithCancel(run_ctx);
  std::vector<size_t> visible(full_index.begin(), full_index.end());
  ac->SetOpener(std::make_shared<RunParts>(
      content, std::move(visible), read_ctx, ActionPartMessages(),
      [ac_weak = std::weak_ptr<ActionContextImpl>(ac)](const base::Error& err) {
        if (auto c = ac_weak.lock()) c->RecordFault(err);
      },
      /*read_at=*/false));
  auto actor = act->actor;
  auto gate = act->gate;
  auto record_exec = opts_.record_exec;
  const std::string plugin_id = act->plugin_id;
  if (audit && services_.audit) services_.audit->InvokeAction(*audit, run);
  // The task keeps the plugin's slot until the plugin returns, also past the time limit.
  CallOutcome out = CallBounded(tasks_, run_ctx, [=, run_ctx = run_ctx]() {
    const int64_t start = run_ctx.clock().MonotonicNanos();
    std::optional<base::Error> err;
    try {
      base::Status st = actor->Run(run_ctx, *ac);
      if (!st) err = st.error();
    } catch (...) {
      err = base::Error(std::string("action panicked"));
    }
    if (record_exec) record_exec(plugin_id, run_ctx.clock().MonotonicNanos() - start);
    gate->Unlock();
    return err;
  });
  end_reads();
  ActionContextImpl::Final fin = ac->End();
  if (ctx.Done()) return base::Err(CtxErr(ctx.Err().error()));
  if (fin.fault) return base::Err(*fin.fault);
  const bool timed_out = out.err && out.err->Is(base::kDeadlineExceeded);
  if (!out.finished || run_ctx.Done() || timed_out) {
    return Fail(codes::kTimeout, "the action took too long");
  }
  if (out.err) {
    if (out.err->Is(plugin::kErrInvalidArgument)) {
      return Fail(codes::kInvalidArgument, "the action rejected the input");
    }
    return Fail(codes::kInternal, "the action failed");
  }
  ActionOutput output;
  if (act->effect == "export_file") {
    if (!fin.export_file || !plugin::ValidateExportFileSpec(*fin.export_file) ||
        fin.export_file->part_index >= static_cast<int64_t>(full_index.size())) {
      return Fail(codes::kInvalidArgument, "the action produced no valid export_file intent");
    }
    ActionEffect e;
    e.kind = "export_file";
    e.export_file = ActionExportFile{run.source, full_index[fin.export_file->part_index],
                                     fin.export_file->suggested_name, fin.export_file->mime};
    output.effect = std::move(e);
    return output;
  }
  if (act->effect == "open_url") {
    if (!fin.url || !plugin::ValidatePluginOpenURL(*fin.url)) {
      return Fail(codes::kInvalidArgument, "the action produced no valid open_url");
    }
    output.effect = ActionEffect{"open_url", *fin.url, "", std::nullopt};
    return output;
  }
  if (act->effect == "notify") {
    if (!fin.notice || !plugin::ValidateActionNotice(*fin.notice)) {
      return Fail(codes::kInvalidArgument, "the action produced no valid notice");
    }
    output.effect = ActionEffect{"notify", "", *fin.notice, std::nullopt};
    return output;
  }
  if (!fin.text) return Fail(codes::kInvalidArgument, "the action produced no result");
  if (!services_.import_text) return Fail(codes::kInternal, "storing the result failed");
  auto imported = services_.import_text(ctx, std::move(*fin.text));
  if (!imported) {
    if (FindError(imported.error()) != nullptr) return base::Err(imported.error());
    return Fail(codes::kInternal, "storing the result failed");
  }
  output.content = std::move(*imported);
  return output;
}

void Pipeline::EnqueueCommitEnrichment(uint64_t audit_generation, std::string_view history_id,
                                       std::string_view kind,
                                       const std::vector<std::string>& tags) {
  std::vector<EnrichTask> tasks;
  {
    std::lock_guard lock(mu_);
    for (const auto& e : enrichers_) {
      if (e->Matches(kind, tags, kTriggerOnCommit)) {
        tasks.push_back(EnrichTask{std::string(history_id), e->id, std::string(kTriggerOnCommit),
                                   false, audit_generation});
      }
    }
  }
  for (EnrichTask& t : tasks) enrich_->Enqueue(std::move(t), false);
}

base::Status Pipeline::RequestEnrichment(std::string_view history_id, std::string_view kind,
                                         const std::vector<std::string>& tags,
                                         std::string_view plugin_id, bool force,
                                         uint64_t audit_generation) {
  if (history_id.empty()) return Fail(codes::kInvalidArgument, "history ID is required");
  std::vector<std::shared_ptr<EnricherRecord>> enrichers;
  {
    std::lock_guard lock(mu_);
    enrichers = enrichers_;
  }
  const std::string_view trigger = force ? kTriggerManual : kTriggerOnDemand;
  bool found = false;
  for (const auto& e : enrichers) {
    if (!plugin_id.empty() && e->id != plugin_id) continue;
    found = true;
    if (e->Matches(kind, tags, trigger)) {
      enrich_->Enqueue(
          EnrichTask{std::string(history_id), e->id, std::string(trigger), force, audit_generation},
          true);
    }
  }
  if (!plugin_id.empty() && !found) return Fail(codes::kNotFound, "no such enricher plugin");
  return {};
}

std::shared_ptr<EnricherRecord> Pipeline::FindEnricher(std::string_view id) const {
  std::lock_guard lock(mu_);
  for (const auto& e : enrichers_) {
    if (e->id == id) return e;
  }
  return nullptr;
}

std::vector<std::string> Pipeline::EnricherIDs() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> ids;
  ids.reserve(enrichers_.size());
  for (const auto& e : enrichers_) ids.push_back(e->id);
  return ids;
}

void Pipeline::CloseObservers() {
  std::vector<std::shared_ptr<PipelineObserver>> observers;
  {
    std::lock_guard lock(mu_);
    observers.swap(observers_);
  }
  for (const auto& o : observers) o->Close();
}

void Pipeline::Close(const base::Context& ctx) {
  std::vector<std::shared_ptr<PipelineObserver>> observers;
  std::vector<std::shared_ptr<plugin::Plugin>> plugins;
  {
    std::lock_guard lock(mu_);
    observers.swap(observers_);
    plugins.swap(plugins_);
  }
  for (const auto& o : observers) o->Close();
  for (auto it = plugins.rbegin(); it != plugins.rend(); ++it) (void)(*it)->Close(ctx);
}

}  // namespace zuvi::engine::pipeline
