// The engine's content pipeline: the plugins registered with it (processors, observers, actions,
// enrichers), the processor stage every item passes, pipeline observers, actions with their
// effects, action cues and the commit trigger of enrichment.
//
// A host builds a Pipeline, loads or registers its plugins (in pipeline order), then hands the
// engine its three faces through Neighbours: AsContentPipeline, AsPluginHost and
// AsEnrichmentScheduler. The engine attaches its services at creation, runs items through it and
// closes it at finalization (observers first, then plugins in reverse order).
//
// Thread safety: registration happens before the engine runs items (or under mu_ for later
// registrations); every other method may be called from any thread. No plugin is ever called with
// mu_ held.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "engine/neighbours.h"
#include "engine/pipeline/cues.h"
#include "engine/pipeline/enrich_run.h"
#include "engine/pipeline/enrichment.h"
#include "engine/pipeline/item.h"
#include "engine/pipeline/observers.h"
#include "engine/pipeline/processing.h"
#include "plugin/plugin.h"

namespace zuvi::engine::pipeline {

inline constexpr int64_t kDefaultActionTimeoutMs = 10'000;
inline constexpr size_t kMaxActionText = size_t{64} << 20;
inline constexpr size_t kMaxNotifyBytes = 256;
inline constexpr int64_t kNotifyIntervalMs = 1000;

// How one plugin instance is configured.
struct Instance {
  std::string id;                   // empty: the plugin's declared ID
  std::vector<std::string> events;  // empty: every event of each capability
  std::string on_error;             // "block_sync", "continue" or empty
  plugin::Config config;
  // The plugin's actions see original-image formats (the built-in export plugin's only).
  bool original_images = false;
};

struct PipelineOptions {
  base::Clock* clock = nullptr;  // default: the real clock; must outlive the pipeline
  bool no_persist_default = false;
  // The host's cue hooks (both optional).
  std::function<bool()> cue_enabled;
  std::function<void(const CueMatch&)> on_cue_match;
  // Plugin notifications, at most one a second per plugin (optional).
  std::function<void(std::string_view plugin_id, std::string_view message)> plugin_notify;
  // A plugin call's duration (the plugin's execution counters; optional).
  std::function<void(std::string_view plugin_id, int64_t duration_ns)> record_exec;
  int64_t observer_close_wait_ms = kObserverCloseWaitMs;
  // Each processor call's limit; only tests that run under heavy load raise it.
  int64_t processor_limit_ms = kProcessorLimitMs;
};

// One registered action.
struct Action {
  std::string plugin_id;
  std::string id;
  std::string effect;  // never empty
  std::vector<std::string> accepts;
  std::vector<std::string> placements;
  std::vector<std::string> post_actions;
  int64_t timeout_ms = 0;
  CueRule cue;
  std::shared_ptr<plugin::Actor> actor;
  std::shared_ptr<base::ContextMutex> gate;  // shared by the plugin's actions
  bool original_images = false;
};

// One registered action as ListActions describes it.
struct ActionInfo {
  std::string key;  // plugin ID "/" action ID
  std::string plugin_id;
  std::string id;
  std::string title;
  std::string icon;
  std::vector<std::string> accepts;
  std::string effect;  // "commit_text" when none was declared
  std::vector<std::string> placements;
  std::vector<std::string> post_actions;
  std::optional<plugin::ActionCueSpec> cue;  // a deep copy
  bool operator==(const ActionInfo&) const = default;
};

// The engine's own action that copies an item's plain text into a new item; runs with
// ActionRun::host_owned set and is never listed or matched by cues.
inline constexpr std::string_view kPlainTextPluginID = "builtin.text";
inline constexpr std::string_view kPlainTextActionID = "plain";

class Pipeline : public std::enable_shared_from_this<Pipeline> {
 public:
  static std::shared_ptr<Pipeline> New(PipelineOptions opts);
  ~Pipeline();

  // Init and Start plugin with a host of its own, then registers its capabilities. On failure
  // the plugin is closed and nothing is registered.
  base::Status Load(const base::Context& ctx, const Instance& inst,
                    std::shared_ptr<plugin::Plugin> plugin);
  // Registers the capabilities of a started plugin: processor, observer, actor, enricher. Fails
  // (registering nothing) when an enricher or cue declaration is refused. Without
  // close_with_pipeline, Close leaves the plugin to whoever loaded it.
  base::Status Register(const Instance& inst, std::shared_ptr<plugin::Plugin> plugin,
                        bool close_with_pipeline = true);
  // Drops everything plugin_id registered (processor, observer, actions, enricher records) and
  // closes its observer; a reader holding an earlier action list keeps it unchanged, and an item
  // already in the processor stage finishes with the processors it started with.
  void Unregister(std::string_view plugin_id);
  // The Host a plugin loaded elsewhere gets: notifications reported under id, at most one a
  // second, cut to 256 bytes. It refers to this pipeline, which must outlive it.
  std::unique_ptr<plugin::Host> NewHost(std::string id);

  // The engine's faces of this pipeline; each shares ownership of it.
  std::unique_ptr<ContentPipeline> AsContentPipeline();
  std::unique_ptr<PluginHost> AsPluginHost();
  std::unique_ptr<engine::EnrichmentScheduler> AsEnrichmentScheduler();

  void Attach(PipelineServices services);

  // The processor stage over c (the caller keeps its reference).
  base::Result<StageResult> Process(const base::Context& ctx, std::string_view event,
                                    const ContentObj& c, const ItemOrigin& origin);
  // Queues an event for every subscribed observer; never blocks.
  void NotifyObservers(std::string_view kind, const std::vector<std::string>& ids);
  // The actions matching a committed item, best first.
  std::vector<CueAction> MatchCueActions(const CueMatchInput& in) const;
  void PublishCue(std::string_view history_id, const ContentObj& c, const ItemOrigin& origin,
                  std::string_view item_type, const std::vector<std::string>& tags);
  // Runs an action on a stored item: content (one reference for the caller) or an effect.
  // audit, when given, gets the action's trace and invocation.
  base::Result<ActionOutput> RunAction(const base::Context& ctx, const ActionRun& run,
                                       ActionAuditRecord* audit = nullptr);
  // Keys of the registered actions, ascending.
  std::vector<std::string> ActionKeys() const;
  // Every registered action, in ascending key order.
  std::vector<ActionInfo> ListActions() const;
  bool HasAction(std::string_view plugin_id, std::string_view action_id) const;
  EnrichmentScheduler& enrichment() { return *enrich_; }
  // Queues "on_commit" enrichment of a stored item for every enricher that matches it.
  void EnqueueCommitEnrichment(uint64_t audit_generation, std::string_view history_id,
                               std::string_view kind, const std::vector<std::string>& tags);
  // Queues an explicit request ("manual" with force, else "on_demand") for every matching
  // enricher, or only plugin_id's. Errors: invalid_argument "history ID is required", not_found
  // "no such enricher plugin".
  base::Status RequestEnrichment(std::string_view history_id, std::string_view kind,
                                 const std::vector<std::string>& tags, std::string_view plugin_id,
                                 bool force, uint64_t audit_generation);
  std::shared_ptr<EnricherRecord> FindEnricher(std::string_view id) const;
  // The IDs of the registered enrichers, in registration order.
  std::vector<std::string> EnricherIDs() const;
  // Where enrichment runs read stored items and store their results; without one, runs end
  // without effect.
  void SetEnrichmentStore(std::shared_ptr<EnrichmentStore> store);
  // Observers closed in order, then plugins in reverse registration order; errors ignored.
  void Close(const base::Context& ctx);
  // Closes and drops the observers only.
  void CloseObservers();

  const std::vector<std::shared_ptr<Processor>>& processors() const { return processors_; }

 private:
  explicit Pipeline(PipelineOptions opts);
  class HostImpl;
  std::string NewItemID() const;
  base::Result<ActionOutput> RunFoundAction(const base::Context& ctx, const Action& act,
                                            const ActionRun& run, ActionAuditRecord* audit);
  void RunEnrichment(const base::Context& ctx, const EnrichTask& task);
  void Diagnostic(const base::Context& ctx, std::string_view stage, const base::Error* err,
                  std::string_view content_kind, int64_t duration_ns) const;

  PipelineOptions opts_;
  base::Clock* clock_;
  PipelineServices services_;
  mutable std::mutex mu_;  // guards the lists below after registration
  std::vector<std::shared_ptr<Processor>> processors_;
  std::vector<std::shared_ptr<PipelineObserver>> observers_;
  std::vector<Action> actions_;
  std::vector<std::shared_ptr<EnricherRecord>> enrichers_;
  std::shared_ptr<EnrichmentStore> enrich_store_;
  std::vector<std::shared_ptr<plugin::Plugin>> plugins_;  // registration order
  std::vector<std::unique_ptr<HostImpl>> hosts_;
  std::unique_ptr<EnrichmentScheduler> enrich_;
  Tasks tasks_;  // declared last, so destroyed first: call tasks end before what they use
};

}  // namespace zuvi::engine::pipeline
