#include "app/desktop/internal/desktopui/workspaces/devices/sidebar.h"

#include "app/desktop/internal/desktopkit/scroll_indicator.h"
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/devices/colors.h"
#include "app/desktop/internal/desktopui/workspaces/devices/labels.h"
#include "app/desktop/internal/desktopui/workspaces/devices/pages.h"
#include "app/desktop/internal/desktopui/workspaces/devices/selection.h"
#include "app/desktop/internal/desktopui/workspaces/devices/state.h"
#include "app/desktop/internal/desktopui/workspaces/devices/surfaces.h"

namespace zuvi::desktopui::devices {
namespace {

const gui::Shadow kSelectionShadow{0, 1, 2, 0, {}};

gui::FocusRing RowRing(const desktopkit::Kit& kit) {
  gui::FocusRing r;
  r.color = kit.Color("border-focus-ring");
  r.offset = -3;
  return r;
}

void ApplyNavSurface(const desktopkit::Kit& kit, gui::El& el, bool selected, bool hovered) {
  gui::Color clear{};
  if (selected) {
    if (kit.Dark) {
      el.Background(kit.Color("text-primary").WithAlpha(0.095f)).Border(1, clear);
    } else {
      gui::Shadow s = kSelectionShadow;
      s.color = kit.Color("sidebar-selection-shadow");
      el.Background(kit.Color("background-primary-default"))
          .Border(1, kit.Color("separator-border"))
          .Shadow(s);
    }
  } else if (hovered) {
    el.Background(kit.Dark ? kit.Color("text-primary").WithAlpha(0.045f)
                           : kit.Color("background-secondary-hover"))
        .Border(1, clear);
  } else {
    el.Border(1, clear);
  }
}

void StatusDot(const desktopkit::Kit& kit, gui::Ui& ui, int tone) {
  ui.Box("status-dot")
      .Width(7)
      .Height(7)
      .Radius(3.5f)
      .Background(StatusPillColors(kit, tone).dot)
      .Shrink(0)
      .AccessibilityHidden(true);
}

void Heading(const DetailContext& c, std::string_view title, size_t count) {
  c.ui.Row("heading").Height(24).Padding(0, 8).Gap(4).AlignItems(gui::Align::kCenter).Children([&] {
    PlainText(c.ui, Tr(c.v, title), "t", 11, 600, c.kit.Color("text-tertiary"))
        .Grow(1)
        .Role(gui::Role::kHeading)
        .HeadingLevel(2);
    PlainText(c.ui, std::to_string(count), "n", 11, 400, c.kit.Color("text-tertiary"))
        .TabularFigures()
        .Shrink(0);
  });
}

void Label(const DetailContext& c, std::string_view title, std::string_view subtitle,
           bool selected) {
  c.ui.Column("label").Grow(1).MinWidth(0).Gap(1).Children([&] {
    PlainText(c.ui, title, "title", 13, selected ? 600 : 500, c.kit.Color("text-primary"))
        .MinWidth(0);
    PlainText(c.ui, subtitle, "subtitle", 11, 400, c.kit.Color("text-secondary")).MinWidth(0);
  });
}

// A roster row keyed by its selection key; activation selects it.
template <typename Fn>
void Row(const DetailContext& c, const std::string& key, std::string_view name,
         std::string_view subtitle, bool selected, Fn&& children) {
  gui::El row = c.ui.Button(gui::Key::Item(key));
  row.AccessibleName(name).AccessibleDescription(subtitle).Selected(selected);
  row.MinHeight(42).MinWidth(0).Padding(5, 8).Gap(10).Radius(8).Shrink(0);
  row.AlignItems(gui::Align::kCenter).FocusRing(RowRing(c.kit));
  bool hovered = row.Hovered();
  ApplyNavSurface(c.kit, row, selected, hovered);
  row.Children([&] { children(hovered); });
  if (row.Clicked()) SelectDeviceKey(c.v, key);
}

void PendingNavRow(const DetailContext& c) {
  ViewState& v = c.v;
  size_t n = LiveRoster(v).pending.size();
  bool selected = devices::State(v).device_list.starts_with(kPendingPrefix);
  std::string label = Tr(v, "待批准请求");
  gui::El row = c.ui.Button("pending:queue");
  row.AccessibleName(label).AccessibleDescription(PendingRowDescription(v)).Selected(selected);
  row.Height(30).MinWidth(0).Padding(0, 8).Gap(8).Radius(8).Shrink(0);
  row.AlignItems(gui::Align::kCenter).FocusRing(RowRing(c.kit));
  bool hovered = row.Hovered();
  ApplyNavSurface(c.kit, row, selected, hovered);
  std::string_view icon_token = selected  ? (c.kit.Dark ? "accent-400" : "accent-600")
                                : n > 0   ? "status-yellow-text"
                                : hovered ? "foreground-icon-primary"
                                          : "foreground-icon-secondary";
  row.Children([&] {
    c.kit.Icon(c.ui, "shield", 16, "icon")
        .TextColor(c.kit.Color(icon_token))
        .Shrink(0)
        .AccessibilityHidden(true);
    PlainText(c.ui, label, "label", 13, selected ? 500 : 400, c.kit.Color("text-primary")).Grow(1);
    if (n > 0) {
      c.ui.Row("badge")
          .Height(18)
          .MinWidth(18)
          .Padding(0, 5)
          .Radius(9)
          .Center()
          .Shrink(0)
          .Background(c.kit.Color("status-yellow-text"))
          .Children([&] {
            PlainText(c.ui, std::to_string(n), "t", 11, 600, gui::Color::Rgb(0xFFFFFF))
                .TabularFigures();
          });
    } else {
      PlainText(c.ui, "0", "count", 11, selected ? 500 : 400, c.kit.Color("text-secondary"))
          .TabularFigures()
          .AccessibilityHidden(true);
    }
  });
  if (row.Clicked()) SelectDeviceKey(v, kPendingQueueKey);
}

void MyDevicesSection(const DetailContext& c, gui::Color base) {
  ViewState& v = c.v;
  c.ui.Column("my-devices").Gap(2).Shrink(0).Children([&] {
    Heading(c, "我的设备", LiveRoster(v).devices.size());
    for (const Device& d : LiveRoster(v).devices) {
      AggregateStatus st = DeviceAggregateStatus(v, d);
      bool local = d.id == kLocalKey;
      std::string subtitle =
          DeviceOSLabel(v, RosterOS(d)) + " · " + (local ? Tr(v, "本机") : st.label);
      bool selected = devices::State(v).device_list == d.id;
      Row(c, d.id, d.DisplayName(), subtitle, selected, [&](bool hovered) {
        DeviceAvatar(c.v, c.kit, c.ui, 28, d, DeviceSideRowBg(c.kit, selected, hovered, base),
                     "avatar");
        Label(c, d.DisplayName(), subtitle, selected);
        StatusDot(c.kit, c.ui, st.tone);
      });
    }
  });
}

void ExternalChannelsSection(const DetailContext& c) {
  ViewState& v = c.v;
  c.ui.Column("external-channels").Gap(2).Shrink(0).Children([&] {
    Heading(c, "外部渠道", LiveRoster(v).channels.size());
    for (const ExternalChannel& ch : LiveRoster(v).channels) {
      std::string key = std::string(kChannelPrefix) + ch.id;
      std::string subtitle = ChannelSourceLabel(v, ch) + " · " + Tr(v, "第三方");
      bool selected = devices::State(v).device_list == key;
      Row(c, key, ch.name, subtitle, selected, [&](bool) {
        ExternalChannelIconTile(c, ch.backend_id, false, 28, "avatar");
        Label(c, ch.name, subtitle, selected);
        StatusDot(c.kit, c.ui, ch.enabled ? kToneSuccess : kToneNeutral);
      });
    }
  });
}

void CandidatesSection(const DetailContext& c) {
  ViewState& v = c.v;
  c.ui.Column("candidates").Gap(2).Shrink(0).Children([&] {
    Heading(c, "可能认识", LiveRoster(v).candidates.size());
    for (const DeviceCandidate& cand : LiveRoster(v).candidates) {
      std::string key = std::string(kCandidatePrefix) + cand.id;
      std::string subtitle = Fill(v, "由 %s 介绍", {cand.introducer});
      bool selected = devices::State(v).device_list == key;
      Row(c, key, cand.name, subtitle, selected, [&](bool) {
        IconTile(c.kit, c.ui, cand.icon.empty() ? "desktop" : cand.icon, false, false, 28,
                 "avatar");
        Label(c, cand.name, subtitle, selected);
        StatusDot(c.kit, c.ui, kToneNeutral);
      });
    }
  });
}

void ChannelsFooter(const DetailContext& c) {
  ViewState& v = c.v;
  std::vector<const SyncChannel*> running;
  for (const SyncChannel& s : LiveRoster(v).sync_channels) {
    if (s.state == "running") running.push_back(&s);
  }
  size_t n = running.size();
  std::string title = Tr(v, "同步渠道运行状态");
  std::string summary = Fill(v, "%d 个渠道运行中", {std::to_string(n)});
  bool selected = devices::State(v).device_list == kChannelsOverviewKey;
  gui::El card = c.ui.Button("channels:overview");
  card.AccessibleName(title).AccessibleDescription(summary).Selected(selected);
  card.Direction(gui::Direction::kColumn).MinWidth(0).Padding(8, 10).Gap(5).Radius(8).Shrink(0);
  card.AlignItems(gui::Align::kStretch).FocusRing(RowRing(c.kit));
  bool hovered = card.Hovered();
  if (selected && c.kit.Dark) {
    card.Background(c.kit.Color("text-primary").WithAlpha(0.095f))
        .Border(1, c.kit.Color("accent-400").WithAlpha(0.45f));
  } else if (selected) {
    gui::Shadow s = kSelectionShadow;
    s.color = c.kit.Color("sidebar-selection-shadow");
    card.Background(c.kit.Color("background-primary-default"))
        .Border(1, c.kit.Color("accent-500"))
        .Shadow(s);
  } else {
    card.Background(c.kit.CardSurface())
        .Border(1, hovered ? DeviceCardBorderHover(c.kit) : DeviceCardBorder(c.kit));
  }
  card.Children([&] {
    c.ui.Row("top").Gap(4).AlignItems(gui::Align::kCenter).Children([&] {
      PlainText(c.ui, title, "title", 11, 600,
                c.kit.Color(selected ? "text-primary" : "text-secondary"))
          .Grow(1);
      PlainText(c.ui, Fill(v, "· %d", {std::to_string(n)}), "count", 11, 400,
                c.kit.Color("text-tertiary"))
          .TabularFigures()
          .Shrink(0);
      c.kit.Icon(c.ui, "chevronRight", 12, "chev")
          .TextColor(c.kit.Color("foreground-icon-tertiary"))
          .AccessibilityHidden(true);
    });
    if (n > 0) {
      c.ui.Row("channels").Gap(6).AlignItems(gui::Align::kCenter).Children([&] {
        c.ui.Box("dot")
            .Width(7)
            .Height(7)
            .Radius(3.5f)
            .Background(StatusPillColors(c.kit, kToneSuccess).dot)
            .Shrink(0)
            .AccessibilityHidden(true);
        PlainText(c.ui, ChannelDisplayName(v, running.front()->id), "name", 11.5f, 500,
                  c.kit.Color("text-primary"))
            .Grow(1);
        if (n >= 2) {
          PlainText(c.ui, Fill(v, "+%d", {std::to_string(n - 1)}), "more", 11, 400,
                    c.kit.Color("text-tertiary"))
              .TabularFigures()
              .Shrink(0);
        }
      });
    } else {
      PlainText(c.ui, summary, "none", 11, 400, c.kit.Color("text-tertiary"));
    }
  });
  if (card.Clicked()) SelectDeviceKey(v, kChannelsOverviewKey);
}

}  // namespace

std::string RosterOS(const Device& d) {
  if (d.device_info) {
    const std::string& os = d.device_info->os;
    for (std::string_view known : {"ios", "linux", "macos", "android", "unknown", "windows"}) {
      if (os == known) return os;
    }
    return "unknown";
  }
  return d.id == kLocalKey ? "linux" : "unknown";
}

std::string PendingRowDescription(const ViewState& v) {
  if (LiveRoster(v).pending.empty()) return Tr(v, "暂无待批准请求");
  std::string out;
  for (const PendingDevice& p : LiveRoster(v).pending) {
    if (!out.empty()) out += "、";
    out += p.name;
  }
  return out;
}

std::string ChannelSourceLabel(const ViewState& v, const ExternalChannel& ch) {
  const SyncChannel* s = FindSyncChannel(v, ch.backend_id);
  if (s && !s->implementation_id.empty()) return s->implementation_id;
  return ch.backend_id;
}

gui::Color DeviceSideRowBg(const desktopkit::Kit& kit, bool selected, bool hovered,
                           gui::Color base) {
  if (selected) {
    return kit.Dark ? gui::MixOklab(base, kit.Color("text-primary"), 0.095f)
                    : kit.Color("background-primary-default");
  }
  if (hovered) {
    return kit.Dark ? gui::MixOklab(base, kit.Color("text-primary"), 0.045f)
                    : kit.Color("background-secondary-hover");
  }
  return base;
}

gui::El SideCountPill(const desktopkit::Kit& kit, gui::Ui& ui, std::string_view text, int tone,
                      gui::Key key) {
  PillColors colors = StatusPillColors(kit, tone);
  gui::El pill = ui.Row(key);
  pill.MinWidth(20).Height(19).Padding(0, 6).Radius(9.5f).Center().Shrink(0);
  pill.Background(colors.background).Children([&] {
    TypeText(ui, text, "lbl", "caption-1-medium", colors.text).SingleLine();
  });
  return pill;
}

void DevicesSidebar(const DetailContext& c, bool announcement, bool tight) {
  ViewState& v = c.v;
  float inset = tight ? 4 : 12;
  gui::Color base = c.kit.Color("background-secondary-default");
  gui::El col = c.ui.Column("devices-side-column");
  col.Grow(1).MinHeight(0).Gap(0).Padding(gui::Insets{inset, 0, inset, inset});
  col.Role(gui::Role::kNavigation).AccessibleName(Tr(v, "设备管理"));
  col.Children([&] {
    gui::El roster = desktopkit::Scroll(c.kit, c.ui, "roster");
    roster.Grow(1).MinHeight(0).Gap(14).Padding(gui::Insets{.right = 12});
    roster.Children([&] {
      c.ui.Column("pending-sec").Shrink(0).Children([&] { PendingNavRow(c); });
      MyDevicesSection(c, base);
      ExternalChannelsSection(c);
      if (!LiveRoster(v).candidates.empty()) CandidatesSection(c);
    });
    if (announcement) {
      gui::El slot = c.ui.Column("announcement-slot");
      slot.Shrink(0).Padding(gui::Insets{.right = 12});
      slot.Children([&] {
        gui::El card = c.ui.Column("sidebar-announcement");
        bool drew = false;
        card.Children([&] {
          drew = c.hooks.sidebar_announcement && c.hooks.sidebar_announcement(c.ui, c.v, c.kit);
        });
        if (drew) card.Margin(gui::Insets{.top = 8, .bottom = 4});
      });
    }
    c.ui.Box("footer-sep")
        .Height(1)
        .Shrink(0)
        .Background(c.kit.Color("separator-border"))
        .Margin(gui::Insets{6, 12, 6, 0});
    c.ui.Column("footer-wrap")
        .Shrink(0)
        .Padding(gui::Insets{.right = 12, .bottom = 4})
        .Children([&] { ChannelsFooter(c); });
  });
}

}  // namespace zuvi::desktopui::devices
