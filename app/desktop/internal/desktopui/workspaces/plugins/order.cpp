#include "app/desktop/internal/desktopui/workspaces/plugins/order.h"

#include <algorithm>
#include <functional>

#include "app/desktop/internal/desktopkit/indicator.h"
#include "app/desktop/internal/desktopkit/sheet.h"
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/live/live_mutations.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/builtin_plugins.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/plugin_images.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/presentation.h"

namespace zuvi::desktopui::plugins {
namespace {

constexpr float kOrderTile = 30;
// clang-format off
constexpr std::string_view kPipelineHint = "流水线按固定阶段运行：前置拦截（Guard）→ 内容处理（Annotate）→ 本地保存 → 同步发送。调整顺序仅影响同一阶段内的插件先后，修改后需重启桌面端生效。";
constexpr std::string_view kSyncNote = "所有同步后端都在拦截与处理完成、本地保存后由引擎统一派发，不参与处理器先后排序。";
// clang-format on

bool Contains(const std::vector<std::string>& list, std::string_view id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

const api::MarketplaceEntry* CatalogueEntryOf(const ViewState& v, std::string_view id) {
  if (!v.live) return nullptr;
  for (const api::MarketplaceEntry& e : v.live->marketplace.plugins) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

// The icon tile of a plugin in the order rows; nothing for an ID no catalogue knows.
std::function<void()> OrderIconTile(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit,
                                    PluginsModel& m, const std::string& id) {
  std::string key = "tile-" + id;
  if (const BuiltinPluginEntry* b = FindBuiltinPlugin(id)) {
    return [&ui, &kit, b, key] {
      PluginIconTile(ui, kit, b->icon, b->tone, nullptr, kOrderTile, gui::Key(key));
    };
  }
  if (const api::PluginInfo* p = InstalledExternalPlugin(v, id)) {
    std::optional<api::MarketplaceEntry> e = InstalledPluginCatalog(v, *p);
    PluginIcon pi = PluginPresentationIcon(e ? e->category : "", p->capabilities,
                                           {p->icon, e ? std::string_view(e->icon) : ""});
    ImagePtr image = InstalledPluginImage(v, m.pictures, *p, e ? &*e : nullptr, kOrderTile);
    return [&ui, &kit, pi, image, key] {
      PluginIconTile(ui, kit, pi.icon, pi.tone, image, kOrderTile, gui::Key(key));
    };
  }
  if (const api::MarketplaceEntry* raw = CatalogueEntryOf(v, id)) {
    api::MarketplaceEntry e = LocalizedMarketplaceEntry(v, *raw);
    PluginIcon pi = PluginPresentationIcon(e.category, e.capabilities, {e.icon});
    ImagePtr image = MarketplacePluginImage(v, m.pictures, e, kOrderTile);
    return [&ui, &kit, pi, image, key] {
      PluginIconTile(ui, kit, pi.icon, pi.tone, image, kOrderTile, gui::Key(key));
    };
  }
  return nullptr;
}

void StageGroup(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit, PluginsModel& m,
                std::string_view key, std::string_view title, std::string_view note,
                std::string_view empty, const std::vector<std::string>& stage,
                const config::Config& cfg) {
  bool busy_shown = v.live && ShowBusy(*v.live);
  std::optional<std::vector<std::string>> moved;
  ui.Column(gui::Key(key)).Children([&] {
    desktopkit::SettingsGroup(kit, ui, Tr(v, title), nullptr, Tr(v, note), [&] {
      if (stage.empty()) {
        ui.Column("empty").Children(
            [&] { desktopkit::SettingsRow(kit, ui, Tr(v, empty), "", false, nullptr, nullptr); });
        return;
      }
      for (size_t i = 0; i < stage.size(); ++i) {
        const std::string& id = stage[i];
        std::function<void()> tile = OrderIconTile(ui, v, kit, m, id);
        ui.Column(gui::Key("ord-" + id)).Children([&] {
          desktopkit::SettingsRow(
              kit, ui, PluginOrderDisplayName(v, id), id, false,
              [&] {
                ui.Row(gui::Key("rank-ico-" + id))
                    .Gap(10)
                    .AlignItems(gui::Align::kCenter)
                    .Shrink(0)
                    .Children([&] {
                      ui.Box("rank")
                          .Width(gui::Length::Px(24))
                          .Height(gui::Length::Px(24))
                          .Radius(7)
                          .Background(InsetBg(kit, false))
                          .AlignItems(gui::Align::kCenter)
                          .Justify(gui::Justify::kCenter)
                          .Children([&] {
                            ui.Box("n").Children([&] {
                              kit.Text(ui, std::to_string(i + 1),
                                       {.Kind = desktopkit::TextCaption,
                                        .Tone = desktopkit::TextSecondary,
                                        .Strong = true});
                            });
                          });
                      if (tile) tile();
                    });
              },
              [&] {
                ui.Row("moves").Gap(4).Children([&] {
                  gui::El up = ui.Box(gui::Key("up-" + id));
                  up.Children([&] {
                    gui::El b = kit.Button(ui, Tr(v, "上移"),
                                           {.Variant = desktopkit::ButtonQuiet,
                                            .Size = desktopkit::SizeSmall,
                                            .Disabled = i == 0 || busy_shown});
                    if (b.Clicked() && i > 0 && !v.live->busy) {
                      moved = ReorderPluginStage(cfg.plugins.order, stage, static_cast<int>(i), -1);
                    }
                  });
                  gui::El down = ui.Box(gui::Key("down-" + id));
                  down.Children([&] {
                    bool last = i + 1 == stage.size();
                    gui::El b = kit.Button(ui, Tr(v, "下移"),
                                           {.Variant = desktopkit::ButtonQuiet,
                                            .Size = desktopkit::SizeSmall,
                                            .Disabled = last || busy_shown});
                    if (b.Clicked() && !last && !v.live->busy) {
                      moved = ReorderPluginStage(cfg.plugins.order, stage, static_cast<int>(i), 1);
                    }
                  });
                });
              });
        });
      }
    });
  });
  if (moved) {
    config::Config copy = cfg;
    copy.plugins.order = std::move(*moved);
    SaveLiveConfig(v, copy);
  }
}

void OverviewCard(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit) {
  struct Step {
    std::string_view number, label;
    bool accent;
  };
  static constexpr Step kSteps[] = {{"1", "前置拦截 (Guard)", true},
                                    {"2", "内容处理 (Annotate)", true},
                                    {"3", "本地保存", false},
                                    {"4", "同步发送 & 异步富化", false}};
  auto [accent_bg, accent_border] = AccentSurface(kit);
  (void)accent_border;
  ui.Column("pipeline-card")
      .Padding(16, 18)
      .Radius(13)
      .Background(kit.CardSurface())
      .Border(1, CardBorder(kit))
      .Gap(12)
      .Children([&] {
        ui.Row("pipeline-flow").Wrap().Gap(6).AlignItems(gui::Align::kCenter).Children([&] {
          for (size_t i = 0; i < std::size(kSteps); ++i) {
            const Step& s = kSteps[i];
            if (i > 0) {
              ui.Box(gui::Key("arrow-" + std::to_string(i))).Children([&] {
                kit.Text(ui, "→",
                         {.Kind = desktopkit::TextCaption, .Tone = desktopkit::TextSecondary});
              });
            }
            ui.Row(gui::Key("step-" + std::to_string(i)))
                .Padding(6, 10)
                .Radius(9)
                .Background(InsetBg(kit, false))
                .Border(1, CardBorder(kit))
                .Gap(7)
                .AlignItems(gui::Align::kCenter)
                .Children([&] {
                  ui.Box("n")
                      .Width(gui::Length::Px(18))
                      .Height(gui::Length::Px(18))
                      .Radius(9)
                      .Shrink(0)
                      .Background(s.accent ? accent_bg : kit.CardSurface())
                      .AlignItems(gui::Align::kCenter)
                      .Justify(gui::Justify::kCenter)
                      .Children([&] {
                        kit.Text(ui, s.number, {.Kind = desktopkit::TextCaption, .Strong = true})
                            .TextColor(s.accent ? AccentText(kit) : kit.Color("text-tertiary"));
                      });
                  ui.Box("lbl").Children([&] {
                    kit.Text(ui, Tr(v, s.label), {.Kind = desktopkit::TextCaption, .Strong = true});
                  });
                });
          }
        });
        ui.Box("hint").Children(
            [&] { kit.Text(ui, Tr(v, kPipelineHint), {.Tone = desktopkit::TextSecondary}); });
      });
}

}  // namespace

std::vector<std::string> StageEffectiveOrder(const std::vector<std::string>& order,
                                             const std::vector<std::string>& members) {
  std::vector<std::string> out;
  for (const std::string& m : members) {
    if (!Contains(order, m)) out.push_back(m);
  }
  for (const std::string& o : order) {
    if (Contains(members, o) && !Contains(out, o)) out.push_back(o);
  }
  return out;
}

std::vector<std::string> ReorderPluginStage(const std::vector<std::string>& order,
                                            const std::vector<std::string>& stage, int i,
                                            int delta) {
  int n = static_cast<int>(stage.size());
  if (i < 0 || i >= n || i + delta < 0 || i + delta >= n) return order;
  std::vector<std::string> swapped = stage;
  std::swap(swapped[i], swapped[i + delta]);
  std::vector<std::string> out;
  for (const std::string& o : order) {
    if (!Contains(stage, o)) out.push_back(o);
  }
  out.insert(out.end(), swapped.begin(), swapped.end());
  return out;
}

PluginStages CollectPluginStages(const ViewState& v, const config::Config& cfg) {
  PluginStages s;
  auto enabled = [&](std::string_view id) {
    auto it = cfg.plugins.instances.find(std::string(id));
    return it == cfg.plugins.instances.end() || !it->second.enabled.has_value() ||
           *it->second.enabled;
  };
  if (enabled("builtin.security")) s.guard.push_back("builtin.security");
  if (enabled("builtin.classify")) s.annotate.push_back("builtin.classify");
  if (enabled("builtin.preview")) s.enricher.push_back("builtin.preview");
  if (enabled("builtin.p2p")) s.sync.push_back("builtin.p2p");
  if (v.live) {
    for (const api::PluginInfo& p : v.live->external_plugins) {
      // The built-in instances the service lists stand above already.
      if (!p.configured_enabled || !IsExternalPluginRecord(p.kind, p.id)) continue;
      if (Contains(p.capabilities, "processor")) {
        (p.processor_stage == "guard" ? s.guard : s.annotate).push_back(p.id);
      }
      if (Contains(p.capabilities, "enricher")) s.enricher.push_back(p.id);
      if (Contains(p.capabilities, "sync_backend")) s.sync.push_back(p.id);
    }
  }
  std::sort(s.sync.begin(), s.sync.end());
  s.guard = StageEffectiveOrder(cfg.plugins.order, s.guard);
  s.annotate = StageEffectiveOrder(cfg.plugins.order, s.annotate);
  s.enricher = StageEffectiveOrder(cfg.plugins.order, s.enricher);
  return s;
}

std::string PluginOrderDisplayName(const ViewState& v, std::string_view id) {
  if (const BuiltinPluginEntry* b = FindBuiltinPlugin(id)) return Tr(v, b->name);
  if (const api::PluginInfo* p = InstalledExternalPlugin(v, id)) return PluginDisplay(v, *p).name;
  if (const api::MarketplaceEntry* e = CatalogueEntryOf(v, id)) {
    return LocalizedMarketplaceEntry(v, *e).name;
  }
  return std::string(id);
}

void PluginsOrderView(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit, PluginsModel& m,
                      const config::Config& cfg) {
  OverviewCard(ui, v, kit);
  PluginStages s = CollectPluginStages(v, cfg);
  if (!s.guard.empty()) {
    StageGroup(ui, v, kit, m, "plugin-order-guard", "前置拦截顺序（Guard）",
               "始终先于常规处理器与所有同步后端运行，修改后重启生效。", "", s.guard, cfg);
  }
  StageGroup(ui, v, kit, m, "plugin-order-group", "内容处理顺序（Annotate）",
             "在前置拦截之后、本地保存之前运行，修改后重启生效。", "当前没有已启用的内容处理插件",
             s.annotate, cfg);
  if (!s.enricher.empty()) {
    StageGroup(ui, v, kit, m, "plugin-order-enricher", "异步富化与预览优先级（Enricher）",
               "在条目保存到本地历史后异步运行，决定预览卡片展示优先级。", "", s.enricher, cfg);
  }
  if (s.sync.empty()) return;
  ui.Column("plugin-order-sync").Children([&] {
    desktopkit::SettingsGroup(
        kit, ui, Tr(v, "同步后端（本地保存后并发派发）"), nullptr, Tr(v, kSyncNote), [&] {
          for (const std::string& id : s.sync) {
            std::function<void()> tile = OrderIconTile(ui, v, kit, m, id);
            ui.Column(gui::Key("ord-" + id)).Children([&] {
              desktopkit::SettingsRow(kit, ui, PluginOrderDisplayName(v, id), id, false, tile, [&] {
                ui.Box("tag").Children(
                    [&] { desktopkit::Tag(kit, ui, Tr(v, "并发同步阶段"), {.Color = "gray"}); });
              });
            });
          }
        });
  });
}

}  // namespace zuvi::desktopui::plugins
