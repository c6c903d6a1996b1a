#include "app/desktop/internal/desktopui/workspaces/plugins/catalogue.h"

#include <array>
#include <utility>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/toasts.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "base/text.h"
#include "plugin/settings/settings.h"

namespace zuvi::desktopui::plugins {
namespace {

constexpr std::string_view kLoadFailed = "未能加载插件市场目录。";

void ApplyTranslation(const api::MarketplaceText& t, api::MarketplaceEntry& e) {
  auto take = [](const std::string& from, std::string& to) {
    if (!from.empty()) to = from;
  };
  take(t.name, e.name);
  take(t.author, e.author);
  take(t.summary, e.summary);
  take(t.description, e.description);
  take(t.privacy, e.privacy);
  if (!t.highlights.empty()) e.highlights = t.highlights;
  if (!t.how_to.empty()) e.how_to = t.how_to;
}

void FinishLoad(ViewState& v, const std::weak_ptr<PluginsModel>& weak,
                api::Reply<api::PluginMarketplace> reply) {
  if (!v.live) return;
  LiveState& live = *v.live;
  live.marketplace_loading = false;
  std::shared_ptr<PluginsModel> model = weak.lock();
  if (!reply.ok()) {
    live.marketplace_error = std::string(kLoadFailed);
    if (model) model->market_retry_at = live.Now() + kMarketplaceRetryMs;
    ToastWarning(v, Tr(v, kLoadFailed), {.ID = "marketplace-load"});
    return;
  }
  live.marketplace_loaded = true;
  live.marketplace = std::move(reply.value);
  if (!live.marketplace.warning.empty()) {
    ToastWarning(v, live.marketplace.warning, {.ID = "marketplace-warning"});
  }
  if (model && model->page.market_selected.empty() && !live.marketplace.plugins.empty()) {
    model->page.market_selected = live.marketplace.plugins.front().id;
  }
}

}  // namespace

void EnsureMarketplaceLoaded(ViewState& v, const PluginsEnv& env, LoadReason reason) {
  if (!v.live || !env.calls) return;
  LiveState& live = *v.live;
  if (live.marketplace_loading) return;
  if (live.marketplace_loaded && reason != LoadReason::kRefresh) return;
  if (reason == LoadReason::kFrame && !live.marketplace_error.empty() && env.model &&
      live.Now() < env.model->market_retry_at) {
    return;
  }
  live.marketplace_loading = true;
  live.marketplace_error.clear();
  std::shared_ptr<LiveCore> core = live.core;
  std::shared_ptr<PluginCalls> calls = env.calls;
  std::weak_ptr<PluginsModel> weak = env.model;
  bool refresh = reason == LoadReason::kRefresh;
  core->tasks.Spawn([core, calls, weak, refresh] {
    auto [ctx, cancel] = base::WithTimeout(core->ctx, kMarketplaceLoadTimeoutMs);
    api::Reply<api::PluginMarketplace> reply = calls->Marketplace(ctx, refresh);
    cancel();
    core->Post(core->ctx, [weak, reply = std::move(reply)](ViewState& v) mutable {
      FinishLoad(v, weak, std::move(reply));
    });
  });
}

api::MarketplaceEntry LocalizedEntry(std::string_view language, api::MarketplaceEntry entry) {
  if (entry.i18n.empty()) return entry;
  std::vector<std::string_view> chain = plugin::settings::LanguageChain(language);
  std::map<std::string, api::MarketplaceText> texts = std::move(entry.i18n);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    for (const auto& [key, text] : texts) {
      if (base::EqualFoldAscii(key, *it)) ApplyTranslation(text, entry);
    }
  }
  entry.i18n = std::move(texts);
  return entry;
}

api::MarketplaceEntry LocalizedMarketplaceEntry(const ViewState& v, api::MarketplaceEntry entry) {
  return LocalizedEntry(CurrentLanguage(v), std::move(entry));
}

std::string_view CategoryKey(std::string_view category) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kLabels{{
      {"sync", "同步扩展"},
      {"text", "文本效率"},
      {"share", "分享与导出"},
      {"official", "官方推荐"},
      {"organize", "智能整理"},
  }};
  for (auto [value, label] : kLabels) {
    if (value == category) return label;
  }
  return "全部";
}

std::string CategoryLabel(const ViewState& v, std::string_view category) {
  return Tr(v, CategoryKey(category));
}

std::string ManualInstallDisplayName(std::string_view repository) {
  std::string_view s = base::TrimSpace(repository);
  if (s.ends_with('/')) s.remove_suffix(1);
  if (s.size() > 3 && s.ends_with(".git")) s.remove_suffix(4);
  size_t slash = s.rfind('/');
  if (slash == std::string_view::npos || slash + 1 == s.size()) return std::string(s);
  return std::string(s.substr(slash + 1));
}

}  // namespace zuvi::desktopui::plugins
