// A plugin sync backend: sync dispatch's SyncBackend (engine/sync/backend.h) in front of one plugin
// instance that implements
// the contract's SyncBackend. For every send it builds the view the plugin sees (the chosen parts,
// each opened lazily, and for a channel backend the instance's enabled channels as targets) and
// hands the plugin a sync host, through which the plugin's target registrations and delivery
// reports become the dispatch's delivery records, each target with one trace span.
//
// A channel backend is also its plugin's receiver (SetReceiver): content the plugin receives on a
// channel, its channel lookups and its questions whether content may travel on a channel go to
// sync (sync_service.h); while the backend is preparing each is refused.
//
// Thread safety: Submit may run concurrently for different sends; a sync host's Register and
// Report may be called from any thread during and after Submit, and the receiver's calls from any
// thread. The preparing flag is atomic.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/hooks.h"
#include "engine/sync/backend.h"
#include "engine/sync/sync_service.h"
#include "plugin/plugin.h"

namespace zuvi::engine::plugins {

inline constexpr size_t kMaxRegisteredTargets = 1024;
inline constexpr size_t kMaxTargetIDBytes = 128;

// What a plugin backend needs of the engine.
struct PluginBackendServices {
  // The IDs of the instance's enabled channels; an error counts as none.
  std::function<base::Result<std::vector<std::string>>(std::string_view instance_id)>
      enabled_channels;
  const Hooks* hooks = nullptr;  // trace spans; null: none
  // Receives, channel lookups and authorisations of a channel backend; null: all refused.
  std::shared_ptr<sync::SyncService> sync;
};

class PluginBackend final : public sync::SyncBackend,
                            public plugin::Receiver,
                            public plugin::ChannelResolver,
                            public plugin::ChannelAuthorizer {
 public:
  // sb is the plugin; its declaration as read when the backend is made.
  PluginBackend(std::string id, std::shared_ptr<plugin::SyncBackend> sb, plugin::Spec spec,
                bool image_files_as_images, PluginBackendServices services, bool preparing);

  std::string ID() const override { return id_; }
  std::string Kind() const override { return spec_.transport_kind; }
  bool ExternalChannels() const { return spec_.external_channels; }
  bool ImageFilesAsImages() const { return image_files_as_images_; }
  sync::BackendDescription Describe() const override;
  // The process plugin's run state ("running", "restarting", "stopped"; "failed" once its
  // restarts are spent); nullopt for an in-process plugin.
  std::optional<std::string> RuntimeStatus() const override;
  // unavailable "the backend is changing versions" while preparing; 0 at once for a send naming
  // devices or a channel backend without enabled channels; unavailable "the sync backend failed"
  // (spans ended failed) or the context's end (spans ended cancelled) when the plugin fails. When
  // the plugin took the item: the number of targets it registered during the call (at least 1,
  // so that dispatch refuses a taken item without targets it could follow); 0 when it declined.
  base::Result<int> Submit(const base::Context& ctx, std::shared_ptr<sync::BackendHost> host,
                           const sync::BackendView& view) override;

  // ---- the plugin's receiver (channel backends) ----
  // unavailable "the content was declined" while preparing or whenever sync refuses.
  base::Status Receive(const base::Context& ctx, std::string_view channel_id,
                       plugin::Received received) override;
  // Empty while preparing.
  base::Result<std::string> ResolveChannel(const base::Context& ctx,
                                           std::span<const uint8_t> remote_context) override;
  // False while preparing.
  base::Result<bool> AuthorizeChannel(const base::Context& ctx, std::string_view channel_id,
                                      std::string_view mime) override;

  void SetPreparing(bool preparing) { preparing_.store(preparing, std::memory_order_release); }
  bool Preparing() const { return preparing_.load(std::memory_order_acquire); }
  const std::shared_ptr<plugin::SyncBackend>& plugin() const { return sb_; }

  // Reports every registered target still without a final state as "failed" (unavailable "the
  // sync backend closed") and ends its span; called once the plugin is closed, so that the sends
  // it held complete and release their content.
  void FinishPending();

 private:
  class Host;
  void Track(const std::shared_ptr<Host>& host);

  const std::string id_;
  const std::shared_ptr<plugin::SyncBackend> sb_;
  const plugin::Spec spec_;
  const bool image_files_as_images_;
  const PluginBackendServices services_;
  std::atomic<bool> preparing_;
  std::mutex mu_;  // guards the two lists below
  // The hosts of sends that may still have targets without a final state; kept alive here, since
  // the plugin may report after Submit returned.
  std::vector<std::shared_ptr<Host>> hosts_;
};

}  // namespace zuvi::engine::plugins
