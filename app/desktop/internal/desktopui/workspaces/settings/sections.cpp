#include "app/desktop/internal/desktopui/workspaces/settings/sections.h"

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/settings/state.h"
#include "base/text.h"

namespace zuvi::desktopui::settings {
namespace {

constexpr ItemSpec kGeneralExperience[] = {
    {"general", "通用", "settings", false},    {"appearance", "外观", "sun", false},
    {"shortcuts", "快捷键", "keyboard", true}, {"quickPanel", "快捷面板", "quickPanel", false},
    {"notifications", "通知", "chat", true},
};
constexpr ItemSpec kSyncData[] = {
    {"cloud", "云服务", "globe", true},
    {"sync", "同步", "retry", false},
    {"external-api", "外部接口", "code", true},
    {"storage", "存储与备份", "folder", false},
};
constexpr ItemSpec kDiagnosticsSystem[] = {
    {"diagnostics", "诊断与隐私", "shield", true},
    {"about", "关于", "info", true},
};
constexpr SectionSpec kSections[] = {
    {"general-experience", "常规与体验", kGeneralExperience},
    {"sync-data", "同步与数据", kSyncData},
    {"diagnostics-system", "排错与系统", kDiagnosticsSystem},
};

std::optional<desktopkit::StatusTone> HookTone(const PageHook& hook, const ViewState& v) {
  return hook.indicator ? hook.indicator(v) : std::nullopt;
}

std::optional<desktopkit::StatusTone> ItemTone(std::string_view id, const ViewState& v,
                                               const SettingsHooks& hooks) {
  if (id == "quickPanel") {
    if (auto t = HookTone(hooks.shortcut_permission, v)) return t;
    if (hooks.quick_panel_shortcut_status && !hooks.quick_panel_shortcut_status().error.empty()) {
      return desktopkit::ToneWarning;
    }
    return std::nullopt;
  }
  if (id == "storage") {
    if (auto t = HookTone(hooks.storage_budget, v)) return t;
    return HookTone(hooks.storage_data, v);
  }
  if (id == "cloud" && hooks.cloud.read && v.live) {
    if (auto t = CloudIndicator(hooks.cloud.read(v), v.live->config.config)) return t;
  }
  auto page = hooks.pages.find(id);
  if (page != hooks.pages.end()) return HookTone(page->second, v);
  return std::nullopt;
}

}  // namespace

std::span<const SectionSpec> SectionTable() { return kSections; }

std::string_view EffectiveSelection(std::string_view value) {
  return value.empty() || value == "plugins" ? std::string_view("general") : value;
}

void NormalizeSelection(ViewState& v) {
  if (EffectiveSelection(Pages(v).sections.Value) != Pages(v).sections.Value)
    Pages(v).sections.Value = "general";
}

UsageMeter MeterOf(const RelayUsage& u) {
  UsageMeter m;
  if (u.quota_bytes <= 0) return m;
  m.percent = static_cast<double>(u.used_bytes) * 100.0 / static_cast<double>(u.quota_bytes);
  if (m.percent > 100) m.percent = 100;
  if (m.percent < 0) m.percent = 0;
  m.remaining = u.remaining_bytes > 0 ? u.remaining_bytes
                                      : std::max<int64_t>(0, u.quota_bytes - u.used_bytes);
  if (m.percent >= 100 || m.remaining == 0) {
    m.level = UsageLevel::kErr;
  } else if (m.percent >= 80) {
    m.level = UsageLevel::kWarn;
  }
  return m;
}

std::optional<desktopkit::StatusTone> CloudIndicator(const CloudSnapshot& cloud,
                                                     const config::Config& cfg) {
  if (cloud.reauth_required) return desktopkit::ToneWarning;
  bool official =
      base::TrimSpace(cfg.sync.relay.url).empty() && cfg.sync.relay.official_mode.value_or(true);
  if (!official || !cloud.signed_in || !cloud.usage_loaded || cloud.usage.quota_bytes <= 0) {
    return std::nullopt;
  }
  UsageMeter m = MeterOf(cloud.usage);
  if (m.level == UsageLevel::kErr) return desktopkit::ToneDanger;
  if (m.percent >= 90.0) return desktopkit::ToneWarning;
  return std::nullopt;
}

bool ItemListed(const ItemSpec& item, const SettingsHooks& hooks) {
  if (!item.hooked) return true;
  auto page = hooks.pages.find(item.id);
  return page != hooks.pages.end() && page->second.draw;
}

Sidebar SettingsSidebarSections(const ViewState& v, const SettingsHooks& hooks) {
  Sidebar out;
  out.title = Tr(v, "通用");
  std::string_view selected = EffectiveSelection(Pages(v).sections.Value);
  // Reserve so that the tone pointers handed to the items stay put.
  size_t items = 0;
  for (const SectionSpec& s : kSections) items += s.items.size();
  out.tones.reserve(items);
  for (const SectionSpec& s : kSections) {
    desktopkit::SidebarNavSection section{.ID = std::string(s.id), .Title = Tr(v, s.title)};
    for (const ItemSpec& it : s.items) {
      if (!ItemListed(it, hooks)) continue;
      desktopkit::SidebarNavItem item{
          .ID = std::string(it.id), .Label = Tr(v, it.label), .Icon = std::string(it.icon)};
      if (auto tone = ItemTone(it.id, v, hooks)) {
        out.tones.push_back(*tone);
        item.Indicator = &out.tones.back();
      }
      if (it.id == selected) out.title = item.Label;
      section.Items.push_back(std::move(item));
    }
    if (!section.Items.empty()) out.sections.push_back(std::move(section));
  }
  return out;
}

}  // namespace zuvi::desktopui::settings
