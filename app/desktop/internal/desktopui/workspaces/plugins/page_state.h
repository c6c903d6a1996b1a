// The plugins workspace's own state: the page state of the plugin hub and the running install
// tasks, held by the workspace and reached by the results of its background work.
//
// Thread safety: UI thread only. A task's cancel function may be called from the UI thread while
// its thread runs (it only ends the task's context).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop/internal/desktopui/workspaces/plugins/plugin_images.h"
#include "base/context.h"
#include "gui/image.h"

namespace zuvi::desktopui::plugins {

// Drafts of the plugin pages that the plugin settings pages define; here only held and dropped.
struct PluginSettingsForm;
struct WeTypePairing;
struct ClassificationDraft;
struct PreviewDraft;
struct SecurityDraft;

// The plugin hub's page state.
struct PageState {
  // Selection: the selected plugin (built-in or external), else the management page ("" counts as
  // "marketplace", "order", "advanced").
  std::string id;
  std::string view;
  std::shared_ptr<PluginSettingsForm> form;
  std::shared_ptr<WeTypePairing> channel_pair;
  std::string instance_name;
  bool detail_tech_open = false;
  // The last outcome and error texts of a plugin action.
  std::string install_notice;
  std::string install_error;

  // Sync policy of the built-in sync backend.
  std::string revision;
  std::string threshold;
  std::string threshold_error;

  // Marketplace.
  std::string market_query;
  std::string market_category;
  std::string market_selected;
  bool market_detail_open = false;
  bool market_tech_open = false;

  bool create_instance_open = false;

  // Manual install dialog.
  bool manual_open = false;
  std::string manual_repo;
  std::string manual_ref;
  std::string manual_path;
  bool manual_build = false;
  bool manual_enable = false;
  // Confirmations.
  bool uninstall_open = false;
  std::string uninstall_id;
  std::string uninstall_name;
  bool rollback_open = false;
  std::string rollback_id;
  std::string rollback_name;
  std::string rollback_ver;
  // Download mirror.
  bool mirror_custom_open = false;
  std::string mirror_draft;
  std::string mirror_synced;
  std::string mirror_error;

  std::shared_ptr<ClassificationDraft> classification;
  std::shared_ptr<PreviewDraft> preview;
  std::shared_ptr<SecurityDraft> security;
};

// One running install or update, stored under its track ID.
struct InstallTask {
  std::string track_id;
  std::string display_name;
  std::shared_ptr<const gui::Image> image;
  bool replace = false;
  base::CancelFunc cancel;
  bool cancelling = false;
  bool cancelled = false;
};

// What the workspace keeps besides the page state.
struct PluginsModel {
  PageState page;
  std::map<std::string, InstallTask> installs;
  std::vector<std::string> install_order;  // keys in the order their tasks started
  // Automatic catalogue retries after a failed load wait until this moment (Unix ms).
  int64_t market_retry_at = 0;
  PluginPictures pictures;
  // An enabled state shown before its configuration save ended: put back unless it succeeds.
  struct PendingEnable {
    std::string id;
    bool previous = false;
    bool saved = false;
  };
  std::optional<PendingEnable> pending_enable;
  // An install ended without the page taking the configuration it wrote: read it again before
  // the next write.
  bool config_reload_due = false;
  // The marketplace entries last found visible (indexes into the catalogue) and what they were
  // found for; the lower-case searched text of every entry, kept while the catalogue and the
  // language stay.
  struct MarketVisible {
    uint64_t catalogue_key = 0;
    bool texts_valid = false;
    std::vector<std::string> texts;
    bool valid = false;
    std::string query, category;
    uint64_t generation = 0;  // moves whenever the indexes are found again
    std::vector<size_t> indexes;
  };
  MarketVisible market_visible;
  // The model itself, for the callbacks of its toasts (set by whoever makes the shared model).
  std::weak_ptr<PluginsModel> self;
};

std::shared_ptr<PluginsModel> NewPluginsModel();

}  // namespace zuvi::desktopui::plugins
