#include "app/desktop/internal/desktopui/workspaces/plugins/marketplace.h"

#include <unicode/uchar.h>

#include <functional>
#include <optional>
#include <string_view>

#include "app/desktop/internal/desktopkit/indicator.h"
#include "app/desktop/internal/desktopkit/scroll_indicator.h"
#include "app/desktop/internal/desktopkit/search_field.h"
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/installs.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/lifecycle.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/plugin_images.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/presentation.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/wetype_pairing.h"
#include "base/text.h"
#include "gui/virtual_list.h"

namespace zuvi::desktopui::plugins {
namespace {

using desktopkit::TextStyle;

// A card's height before it was first measured (a card with a one-line summary is about 88), the
// space between cards, and how far beyond the view cards are built.
constexpr float kEstimatedCardHeight = 88;
constexpr float kCardGap = 10;
constexpr float kCardOverscan = 240;

struct Chip {
  std::string_view key, label;
};
constexpr Chip kChips[] = {{"all", "全部"},      {"official", "官方推荐"}, {"share", "分享与导出"},
                           {"text", "文本效率"}, {"organize", "智能整理"}, {"sync", "同步扩展"}};

std::string SearchText(const api::MarketplaceEntry& raw, const api::MarketplaceEntry& local) {
  std::string s;
  for (const std::string* f : {&raw.name, &raw.summary, &raw.description, &raw.author, &local.name,
                               &local.summary, &local.description, &local.author, &raw.id}) {
    if (!s.empty() || f != &raw.name) s += ' ';
    s += *f;
  }
  return s;
}

bool KeyboardAppNeedsPairing(const ViewState& v, const api::PluginInfo& p) {
  return p.configured_enabled && IsKeyboardAppPlugin(p) && WeTypeChannel(v, p.id) == nullptr;
}

std::string StripHTTPS(const std::string& repo) {
  return repo.starts_with("https://") ? repo.substr(8) : repo;
}

// The lower-case searched text of each catalogue entry: its own and its localised texts.
std::vector<std::string> SearchTexts(const ViewState& v) {
  std::vector<std::string> out;
  if (!v.live) return out;
  out.reserve(v.live->marketplace.plugins.size());
  for (const api::MarketplaceEntry& e : v.live->marketplace.plugins) {
    out.push_back(SimpleLower(SearchText(e, LocalizedMarketplaceEntry(v, e))));
  }
  return out;
}

// The indexes of the entries the query and the category keep, in catalogue order; texts are the
// entries' SearchTexts.
std::vector<size_t> MatchingIndexes(const std::vector<api::MarketplaceEntry>& all,
                                    const std::vector<std::string>& texts, const PageState& page) {
  std::vector<size_t> out;
  std::string q = SimpleLower(base::TrimSpace(page.market_query));
  std::string cat = page.market_category.empty() ? "all" : page.market_category;
  for (size_t i = 0; i < all.size() && i < texts.size(); ++i) {
    const api::MarketplaceEntry& e = all[i];
    if (cat == "official") {
      if (!e.official) continue;
    } else if (cat != "all" && e.category != cat) {
      continue;
    }
    if (!q.empty() && texts[i].find(q) == std::string::npos) continue;
    out.push_back(i);
  }
  return out;
}

// What the searched texts depend on: the language and the catalogue. A new catalogue is only
// ever put in place whole (its storage moves); its IDs and names are digested too, for a list
// refilled in place.
uint64_t SearchTextsKey(const ViewState& v) {
  std::hash<std::string_view> hash;
  uint64_t h = 0x9e3779b97f4a7c15ull;
  auto mix = [&](uint64_t x) { h ^= x + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
  mix(hash(v.language));
  if (!v.live) return h;
  const std::vector<api::MarketplaceEntry>& all = v.live->marketplace.plugins;
  mix(reinterpret_cast<uintptr_t>(all.data()));
  mix(all.size());
  for (const api::MarketplaceEntry& e : all) {
    mix(hash(e.id));
    mix(hash(e.name));
  }
  return h;
}

// Keeps the selection when one of the count ids visible holds it; else closes the detail and
// selects the first.
template <typename IdAt>
void RepairSelection(PageState& page, size_t count, const IdAt& id_at) {
  for (size_t i = 0; i < count; ++i) {
    if (id_at(i) == page.market_selected) return;
  }
  page.market_detail_open = false;
  if (count > 0) page.market_selected = id_at(0);
}

void Filters(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit, PageState& page) {
  ui.Column("market-filters")
      .Shrink(0)
      .Padding(12, 16)
      .Gap(10)
      .Background(kit.WorkspaceCanvas())
      .Children([&] {
        desktopkit::FieldResult f =
            desktopkit::SearchField(kit, ui, Tr(v, "搜索插件市场"), &page.market_query,
                                    Tr(v, "搜索插件名称、功能或作者"), "", false);
        if (f.Escaped) page.market_query.clear();
        ui.Row("chips").Wrap().Gap(8).Children([&] {
          auto [accent_bg, accent_border] = AccentSurface(kit);
          for (const Chip& c : kChips) {
            bool on = page.market_category == c.key;
            std::string label = Tr(v, c.label);
            gui::El chip = ui.Button(gui::Key("chip-" + std::string(c.key)));
            chip.Height(gui::Length::Px(26))
                .Padding(0, 12)
                .Radius(13)
                .AlignItems(gui::Align::kCenter)
                .Background(on ? accent_bg : CardBg(kit))
                .Border(1, on ? accent_border : CardBorder(kit))
                .AccessibleName(label)
                .Selected(on);
            chip.Children([&] {
              kit.Text(ui, label, {.Kind = desktopkit::TextCaption, .Strong = on})
                  .TextColor(on ? AccentText(kit) : kit.Color("text-secondary"));
            });
            if (chip.Clicked()) page.market_category = std::string(c.key);
          }
        });
      });
  ui.Box("filters-line")
      .Height(gui::Length::Px(1))
      .Shrink(0)
      .Background(kit.Color("separator-border"));
}

void Card(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit, const PluginsEnv& env,
          const api::MarketplaceEntry& e, bool selected) {
  PluginsModel& m = *env.model;
  const api::PluginInfo* installed = InstalledExternalPlugin(v, e.id);
  gui::El card = ui.Button(gui::Key("card-" + e.id));
  auto [accent_bg, accent_border] = AccentSurface(kit);
  (void)accent_border;
  card.Width(gui::Pct(100))
      .Padding(12, 14)
      .Gap(12)
      .Radius(12)
      .Direction(gui::Direction::kRow)
      .AlignItems(gui::Align::kStart)
      .AccessibleName(e.name)
      .Selected(selected)
      .Background(selected ? accent_bg : CardBg(kit))
      .Border(1, selected ? kit.Color("accent-500")
                          : (card.Hovered() ? CardBorderHover(kit) : CardBorder(kit)));
  card.Children([&] {
    PluginIcon pi = PluginPresentationIcon(e.category, e.capabilities, {e.icon});
    PluginIconTile(ui, kit, pi.icon, pi.tone, MarketplacePluginImage(v, m.pictures, e, 40), 40,
                   "tile");
    ui.Column("text").Grow(1).MinWidth(gui::Length::Px(0)).Gap(3).Children([&] {
      // The state goes under the name when the card has no room for both beside each other,
      // rather than leaving the name too little room for its words.
      ui.Row("name-row").Wrap().Gap(4, 8).AlignItems(gui::Align::kCenter).Children([&] {
        ui.Row("name").Wrap().Gap(6).Grow(1).MinWidth(gui::Length::Px(0)).Children([&] {
          kit.Text(ui, e.name, {.Strong = true});
          if (e.official) desktopkit::Tag(kit, ui, Tr(v, "官方"), {.Color = "blue"});
        });
        CardTag tag = MarketplaceCardTag(e, installed, FindInstallTask(m, e.id));
        if (!tag.text.empty()) {
          ui.Box("status").Shrink(0).Children(
              [&] { desktopkit::Tag(kit, ui, Tr(v, tag.text), {.Color = tag.color}); });
        }
      });
      kit.Text(ui, e.summary, {.Tone = desktopkit::TextSecondary});
      ui.Row("meta").Gap(8).Children([&] {
        std::string meta = e.author;
        if (!e.version.empty()) meta += (e.author.empty() ? "v" : " · v") + e.version;
        ui.Box("who").Grow(1).MinWidth(gui::Length::Px(0)).Children([&] {
          kit.Text(ui, meta, {.Kind = desktopkit::TextCaption, .Tone = desktopkit::TextSecondary});
        });
        kit.Text(ui, CategoryLabel(v, e.category),
                 {.Kind = desktopkit::TextCaption, .Tone = desktopkit::TextSecondary});
      });
    });
  });
  if (card.Clicked()) {
    m.page.market_selected = e.id;
    m.page.market_detail_open = true;
    m.page.market_tech_open = false;
  }
}

void CenteredCard(gui::Ui& ui, const desktopkit::Kit& kit, std::string_view key,
                  const std::function<void()>& body) {
  ui.Column(key)
      .Width(gui::Pct(100))
      .Padding(28, 20)
      .Gap(6)
      .Radius(12)
      .Background(CardBg(kit))
      .Border(1, CardBorder(kit))
      .AlignItems(gui::Align::kCenter)
      .Children(body);
}

// The cards of the visible entries. Only the cards in view are built (gui::VirtualList, kept on
// the list's element): a catalogue may hold a thousand entries.
void List(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit, const PluginsEnv& env,
          const std::vector<api::MarketplaceEntry>& catalogue,
          const PluginsModel::MarketVisible& visible) {
  PageState& page = env.model->page;
  gui::El region = ui.Column("market-list");
  region.Grow(1)
      .MinWidth(gui::Length::Px(0))
      .MinHeight(gui::Length::Px(0))
      .Background(CanvasBg(kit));
  region.Children([&] {
    gui::El scroll = desktopkit::Scroll(kit, ui, "market-scroll");
    scroll.Grow(1).Width(gui::Pct(100)).AccessibleName(Tr(v, "插件市场"));
    scroll.Children([&] {
      gui::El items = ui.Column("market-items");
      items.Padding(14, 16).Gap(10).Width(gui::Pct(100)).Children([&] {
        MarketplaceUpdateBanner(ui, v, kit, env);
        if (MarketplaceUnavailable(v)) {
          CenteredCard(ui, kit, "market-unavailable", [&] {
            kit.Text(ui, Tr(v, "未能加载插件市场目录。"), {.Strong = true});
            kit.Text(ui, Tr(v, "已安装的插件照常工作。"), {.Tone = desktopkit::TextSecondary});
            gui::El retry = kit.Button(ui, Tr(v, "重试"), {.Icon = "retry"});
            if (retry.Clicked()) EnsureMarketplaceLoaded(v, env, LoadReason::kUser);
          });
          return;
        }
        if (visible.indexes.empty()) {
          CenteredCard(ui, kit, "market-empty", [&] {
            kit.Text(ui, Tr(v, "无匹配插件"), {.Strong = true});
            kit.Text(ui, Tr(v, "尝试更换关键词或切换分类。"), {.Tone = desktopkit::TextSecondary});
          });
          return;
        }
        gui::VirtualList& list = items.State<gui::VirtualList>(
            "cards", gui::VirtualListOptions{.estimated_height = kEstimatedCardHeight,
                                             .overscan = kCardOverscan});
        uint64_t& shown = items.State<uint64_t>("cards-generation");
        if (shown != visible.generation) {
          list.Invalidate();
          shown = visible.generation;
        }
        auto entry = [&](size_t i) -> const api::MarketplaceEntry& {
          return catalogue[visible.indexes[i]];
        };
        list.BuildInScroll(
            ui, "cards", visible.indexes.size(),
            [&](size_t i) -> std::string_view { return entry(i).id; },
            [&](size_t i) {
              if (i > 0) ui.Box("gap").Height(gui::Length::Px(kCardGap)).Shrink(0);
              const api::MarketplaceEntry& e = entry(i);
              Card(ui, v, kit, env, LocalizedMarketplaceEntry(v, e), e.id == page.market_selected);
            });
      });
    });
  });
}

void Inspector(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit, const PluginsEnv& env,
               const api::MarketplaceEntry& e) {
  PluginsModel& m = *env.model;
  const api::PluginInfo* installed = InstalledExternalPlugin(v, e.id);
  gui::El scroll = desktopkit::Scroll(kit, ui, gui::Key("detail-" + e.id));
  scroll.Grow(1).Width(gui::Pct(100)).AccessibleName(e.name);
  scroll.Children([&] {
    ui.Column("inspector").Padding(18, 18).Gap(14).Width(gui::Pct(100)).Children([&] {
      ui.Row("head").Gap(12).AlignItems(gui::Align::kCenter).Children([&] {
        PluginIcon pi = PluginPresentationIcon(e.category, e.capabilities, {e.icon});
        PluginIconTile(ui, kit, pi.icon, pi.tone, MarketplacePluginImage(v, m.pictures, e, 46), 46,
                       "tile");
        ui.Column("title").Grow(1).MinWidth(gui::Length::Px(0)).Gap(3).Children([&] {
          ui.Row("name").Wrap().Gap(6).AlignItems(gui::Align::kCenter).Children([&] {
            kit.Text(ui, e.name, {.Kind = desktopkit::TextTitle, .Strong = true});
            if (e.official) desktopkit::Tag(kit, ui, Tr(v, "官方"), {.Color = "blue"});
          });
          std::string sub = e.author + " · v" + e.version;
          if (installed) sub += " · " + Tr(v, ExternalPluginStatus(v, *installed).label);
          kit.Text(ui, sub, {.Kind = desktopkit::TextCaption, .Tone = desktopkit::TextSecondary});
        });
      });
      ui.Row("actions").Wrap().Gap(8).Children([&] {
        for (const InspectorButton& b : InspectorButtons(v, m, e)) {
          gui::El btn = ui.Box(gui::Key(b.key));
          btn.Children([&] {
            gui::El inner =
                kit.Button(ui, b.text,
                           {.Variant = static_cast<desktopkit::ButtonVariant>(b.variant),
                            .Icon = b.icon,
                            .Disabled = b.disabled,
                            .Busy = b.busy});
            if (inner.Clicked() && !b.disabled) InspectorClick(v, env, e, b.key);
          });
        }
      });
      if (!e.highlights.empty()) {
        ui.Row("highlights").Wrap().Gap(6).Children([&] {
          for (size_t i = 0; i < e.highlights.size(); ++i) {
            ui.Box(gui::Key("hl-" + std::to_string(i))).Children([&] {
              desktopkit::Tag(kit, ui, e.highlights[i], {.Color = "gray"});
            });
          }
        });
      }
      TextStyle heading{
          .Kind = desktopkit::TextCaption, .Tone = desktopkit::TextSecondary, .Strong = true};
      if (!e.description.empty()) {
        ui.Column("about").Gap(6).Children([&] {
          kit.Text(ui, Tr(v, "简介"), heading);
          kit.Text(ui, e.description, {});
        });
      }
      if (!e.how_to.empty()) {
        ui.Column("usage").Gap(6).Children([&] {
          kit.Text(ui, Tr(v, "如何使用"), heading);
          PluginHowToCard(ui, kit, e.how_to);
        });
      }
      if (!e.privacy.empty()) PluginPrivacyCard(ui, kit, v, e.privacy);
      ui.Box("divider")
          .Height(gui::Length::Px(1))
          .Width(gui::Pct(100))
          .Background(kit.Color("separator-border"));
      gui::El tech = kit.Button(ui, Tr(v, "查看来源与技术信息"),
                                {.Variant = desktopkit::ButtonLink,
                                 .Icon = m.page.market_tech_open ? "chevronDown" : "chevronRight"});
      if (tech.Clicked()) m.page.market_tech_open = !m.page.market_tech_open;
      if (m.page.market_tech_open) {
        desktopkit::FactList(
            kit, ui, Tr(v, "来源信息"),
            {{.ID = "id", .Label = Tr(v, "插件标识"), .Value = e.id, .Monospace = true},
             {.ID = "repo",
              .Label = Tr(v, "开源仓库"),
              .Value = StripHTTPS(e.repository),
              .Monospace = true}});
      }
    });
  });
}

}  // namespace

bool MarketNarrow(float logical_width) { return logical_width < kMarketNarrowWidth; }

std::string SimpleLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    base::DecodedRune r = base::DecodeRune(s);
    size_t n = std::max<size_t>(1, r.size);
    if (r.size == 0 || !base::ValidRune(r.rune)) {
      out.append(s.substr(0, n));
    } else {
      base::AppendRune(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(r.rune))));
    }
    s.remove_prefix(n);
  }
  return out;
}

std::vector<api::MarketplaceEntry> VisibleMarketplaceEntries(const ViewState& v,
                                                             const PageState& page) {
  std::vector<api::MarketplaceEntry> out;
  if (!v.live) return out;
  const std::vector<api::MarketplaceEntry>& all = v.live->marketplace.plugins;
  for (size_t i : MatchingIndexes(all, SearchTexts(v), page)) {
    out.push_back(LocalizedMarketplaceEntry(v, all[i]));
  }
  return out;
}

const PluginsModel::MarketVisible& CachedVisibleMarketplaceIndexes(const ViewState& v,
                                                                   PluginsModel& m) {
  PluginsModel::MarketVisible& c = m.market_visible;
  uint64_t key = SearchTextsKey(v);
  if (!c.texts_valid || c.catalogue_key != key) {
    c.texts = SearchTexts(v);
    c.catalogue_key = key;
    c.texts_valid = true;
    c.valid = false;
  }
  if (!c.valid || c.query != m.page.market_query || c.category != m.page.market_category) {
    static const std::vector<api::MarketplaceEntry> kNone;
    c.indexes = MatchingIndexes(v.live ? v.live->marketplace.plugins : kNone, c.texts, m.page);
    c.query = m.page.market_query;
    c.category = m.page.market_category;
    c.valid = true;
    ++c.generation;
  }
  return c;
}

void RepairMarketSelection(PageState& page, const std::vector<api::MarketplaceEntry>& visible) {
  RepairSelection(page, visible.size(),
                  [&](size_t i) -> const std::string& { return visible[i].id; });
}

void RepairMarketSelection(PageState& page, const std::vector<api::MarketplaceEntry>& catalogue,
                           const std::vector<size_t>& visible) {
  RepairSelection(page, visible.size(),
                  [&](size_t i) -> const std::string& { return catalogue[visible[i]].id; });
}

bool MarketplaceUnavailable(const ViewState& v) {
  return v.live && !v.live->marketplace_loaded && !v.live->marketplace_error.empty();
}

CardTag MarketplaceCardTag(const api::MarketplaceEntry& entry, const api::PluginInfo* installed,
                           const InstallTask* task) {
  if (task) return {installed ? "正在更新" : "正在安装", "blue"};
  if (MarketplaceUpdateAvailable(entry, installed)) return {"可更新", "green"};
  if (installed && installed->configured_enabled) return {"已启用", "green"};
  if (installed) return {"已安装", "green"};
  if (entry.zero_config) return {"免配置", "gray"};
  return {};
}

std::vector<InspectorButton> InspectorButtons(const ViewState& v, const PluginsModel& m,
                                              const api::MarketplaceEntry& entry) {
  using desktopkit::ButtonDanger;
  using desktopkit::ButtonPrimary;
  using desktopkit::ButtonSecondary;
  std::vector<InspectorButton> out;
  const InstallTask* task = FindInstallTask(m, entry.id);
  const api::PluginInfo* p = InstalledExternalPlugin(v, entry.id);
  bool busy = v.live && ShowBusy(*v.live);
  auto cancel_button = [&](std::string key, std::string_view label) {
    out.push_back({std::move(key), Tr(v, task->cancelling ? "正在取消…" : label), ButtonSecondary,
                   "", task->cancelling, task->cancelling});
  };
  if (!p) {
    if (task) {
      out.push_back({"m-install", Tr(v, "正在安装…"), ButtonPrimary, "download", true, true});
      cancel_button("m-install-cancel", "取消安装");
    } else {
      out.push_back({"m-install", Tr(v, "安装"), ButtonPrimary, "download", false, false});
    }
    return out;
  }
  if (task) {
    out.push_back({"m-update", Tr(v, "正在更新…"), ButtonPrimary, "update", true, true});
    cancel_button("m-update-cancel", "取消更新");
  } else if (MarketplaceUpdateAvailable(entry, p)) {
    out.push_back({"m-update", TrFormat(v, "更新至 v%s", entry.version), ButtonPrimary, "update",
                   busy, false});
  }
  bool startable = p->live_start && p->running_version.empty() && !p->needs_settings;
  if (!p->configured_enabled || startable) {
    out.push_back({"m-enable", Tr(v, p->live_start && p->running_version.empty() ? "启动" : "启用"),
                   ButtonPrimary, "", task || busy, false});
  } else {
    out.push_back({"m-disable", Tr(v, "停用"), ButtonSecondary, "", task || busy, false});
  }
  if (PluginConfigurable(*p)) {
    if (KeyboardAppNeedsPairing(v, *p)) {
      out.push_back({"m-options", Tr(v, "加入共享空间"), ButtonSecondary, "link", busy, false});
    } else {
      out.push_back({"m-options", Tr(v, "选项"), ButtonSecondary, "settings", busy, false});
    }
  }
  if (p->source != "local") {
    out.push_back({"m-uninstall", Tr(v, "卸载"), ButtonDanger, "delete", task || busy, false});
  }
  return out;
}

void InspectorClick(ViewState& v, const PluginsEnv& env, const api::MarketplaceEntry& entry,
                    std::string_view key) {
  if (!v.live) return;
  PluginsModel& m = *env.model;
  PageState& page = m.page;
  const InstallTask* task = FindInstallTask(m, entry.id);
  const api::PluginInfo* p = InstalledExternalPlugin(v, entry.id);
  bool busy = v.live->busy;
  if (key == "m-install") {
    InstallMarketplacePlugin(v, env, entry.name, entry.id, EntryInstallRequest(entry, false));
  } else if (key == "m-install-cancel" || key == "m-update-cancel") {
    CancelPluginInstall(m, entry.id);
  } else if (key == "m-update") {
    if (!busy && !task) {
      InstallMarketplacePlugin(v, env, entry.name, entry.id, EntryInstallRequest(entry, true));
    }
  } else if ((key == "m-enable" || key == "m-disable") && p && !task) {
    std::string id = p->id;
    config::Config cfg = v.live->config.config;
    SetExternalPluginEnabled(v, env, id, key == "m-enable", cfg);
  } else if (key == "m-options" && p && !busy) {
    page.id = p->id;
    page.view.clear();
    page.form.reset();
    page.channel_pair.reset();
  } else if (key == "m-uninstall" && p && !busy && !task) {
    page.uninstall_open = true;
    page.uninstall_id = p->id;
    page.uninstall_name = entry.name;
  }
}

void MarketplaceUpdateBanner(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit,
                             const PluginsEnv& env) {
  int n = PluginUpdateCount(v);
  if (n <= 0) return;
  auto [bg, border] = AccentSurface(kit);
  ui.Row("update-banner")
      .Padding(10, 14)
      .Radius(11)
      .Background(bg)
      .Border(1, border)
      .Gap(10)
      .AlignItems(gui::Align::kCenter)
      .Children([&] {
        ui.Box("msg").Grow(1).MinWidth(gui::Length::Px(0)).Children([&] {
          kit.Text(ui, TrFormat(v, "有 %d 款已安装插件可更新", std::to_string(n)),
                   {.Kind = desktopkit::TextCaption, .Strong = true})
              .TextColor(AccentText(kit));
        });
        gui::El all = ui.Box("update-all");
        all.Children([&] {
          gui::El b = kit.Button(ui, Tr(v, "全部更新"),
                                 {.Variant = desktopkit::ButtonPrimary,
                                  .Size = desktopkit::SizeSmall,
                                  .Disabled = ShowBusy(*v.live)});
          if (b.Clicked() && !v.live->busy) UpdateAllMarketplacePlugins(v, env);
        });
      });
}

void MarketplaceWorkspace(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit,
                          const PluginsEnv& env, float width) {
  EnsureMarketplaceLoaded(v, env, LoadReason::kFrame);
  PageState& page = env.model->page;
  if (page.market_category.empty()) page.market_category = "all";
  static const std::vector<api::MarketplaceEntry> kNone;
  const std::vector<api::MarketplaceEntry>& catalogue =
      v.live ? v.live->marketplace.plugins : kNone;
  const PluginsModel::MarketVisible& visible = CachedVisibleMarketplaceIndexes(v, *env.model);
  RepairMarketSelection(page, catalogue, visible.indexes);
  std::optional<api::MarketplaceEntry> selected_entry;
  for (size_t i : visible.indexes) {
    if (catalogue[i].id == page.market_selected) {
      selected_entry = LocalizedMarketplaceEntry(v, catalogue[i]);
      break;
    }
  }
  const api::MarketplaceEntry* selected = selected_entry ? &*selected_entry : nullptr;
  bool narrow = MarketNarrow(width);
  ui.Column("marketplace").Grow(1).Width(gui::Pct(100)).MinHeight(gui::Length::Px(0)).Children([&] {
    if (narrow && page.market_detail_open && selected) {
      ui.Column("market-detail")
          .Grow(1)
          .Width(gui::Pct(100))
          .Background(InspectorBg(kit))
          .Children([&] { Inspector(ui, v, kit, env, *selected); });
      return;
    }
    Filters(ui, v, kit, page);
    ui.Row("market-body").Grow(1).MinHeight(gui::Length::Px(0)).Width(gui::Pct(100)).Children([&] {
      List(ui, v, kit, env, catalogue, visible);
      if (narrow) return;
      ui.Column("market-inspector")
          .Width(gui::Length::Px(kInspectorWidth))
          .Shrink(0)
          .Background(InspectorBg(kit))
          .Children([&] {
            ui.Box("edge")
                .Absolute(gui::Length::Px(0), gui::Length::Px(0), {}, gui::Length::Px(0))
                .Width(gui::Length::Px(1))
                .Background(kit.Color("separator-border"));
            if (MarketplaceUnavailable(v)) return;
            if (selected) {
              Inspector(ui, v, kit, env, *selected);
              return;
            }
            ui.Column("no-match")
                .Grow(1)
                .AlignItems(gui::Align::kCenter)
                .Justify(gui::Justify::kCenter)
                .Children([&] {
                  kit.Text(ui, Tr(v, "无匹配插件"), {.Tone = desktopkit::TextSecondary});
                });
          });
    });
  });
}

}  // namespace zuvi::desktopui::plugins
