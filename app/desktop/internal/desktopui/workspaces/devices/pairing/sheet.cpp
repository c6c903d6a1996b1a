#include "app/desktop/internal/desktopui/workspaces/devices/pairing/sheet.h"

#include <algorithm>
#include <string>
#include <vector>

#include "app/desktop/internal/desktopkit/forms.h"
#include "app/desktop/internal/desktopkit/indicator.h"
#include "app/desktop/internal/desktopkit/sheet.h"
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/devices/colors.h"
#include "app/desktop/internal/desktopui/workspaces/devices/fingerprintpanel/panel.h"
#include "app/desktop/internal/desktopui/workspaces/devices/labels.h"
#include "app/desktop/internal/desktopui/workspaces/devices/live_devices.h"
#include "app/desktop/internal/desktopui/workspaces/devices/pages.h"
#include "app/desktop/internal/desktopui/workspaces/devices/pairing/code_boxes.h"
#include "app/desktop/internal/desktopui/workspaces/devices/pairing/connect_kind.h"
#include "app/desktop/internal/desktopui/workspaces/devices/selection.h"
#include "app/desktop/internal/desktopui/workspaces/devices/state.h"
#include "app/desktop/internal/desktopui/workspaces/devices/surfaces.h"
#include "base/text.h"

namespace zuvi::desktopui::pairing {
namespace {

using devices::DetailContext;
using devices::TypeText;

std::vector<const SyncChannel*> PairableChannels(const ViewState& v) {
  std::vector<const SyncChannel*> out;
  for (const SyncChannel& c : LiveRoster(v).sync_channels) {
    if (c.pairing && c.state == "running") out.push_back(&c);
  }
  return out;
}

const Device* TargetDevice(const ViewState& v) {
  const std::string& id = devices::State(v).device_task_for_id;
  return id.empty() ? nullptr : FindByID(LiveRoster(v).devices, id);
}

gui::El Caption(const DetailContext& c, std::string_view text, gui::Key key,
                std::string_view tone) {
  return TypeText(c.ui, text, key, "caption-1-regular", c.kit.Color(tone));
}

void Separator(const DetailContext& c, gui::Key key) {
  c.ui.Box(key).Height(1).Shrink(0).Background(c.kit.Color("separator-border"));
}

void AccentBanner(const DetailContext& c, gui::Key key, const std::function<void()>& children) {
  const devices::SurfaceColors accent = devices::DeviceAccentSurface(c.kit);
  gui::El banner = c.ui.Row(key);
  banner.Padding(12, 14).Radius(12).Gap(10).AlignItems(gui::Align::kCenter);
  banner.Background(accent.fill).Border(1, accent.border);
  banner.Children(children);
}

void PathContext(const DetailContext& c, const Device& target) {
  const devices::SurfaceColors accent = devices::DeviceAccentSurface(c.kit);
  gui::El row = c.ui.Row("path-context");
  row.Padding(8, 10).Radius(9).Gap(8).AlignItems(gui::Align::kCenter);
  row.Background(accent.fill).Border(1, accent.border);
  row.Children([&] {
    c.kit.Icon(c.ui, "devices", 14, "icon").TextColor(c.kit.Color("accent-500")).Shrink(0);
    TypeText(c.ui, TrFormat(c.v, "为「%s」添加同步路径", target.DisplayName()), "text",
             "caption-1-medium", c.kit.Color("text-primary"));
  });
}

void Tabs(const DetailContext& c) {
  std::string value = devices::State(c.v).device_task;
  auto [el, changed] = c.kit.SegmentedControl(
      c.ui, desktopkit::SegmentedControlProps{
                .Items = {{.Value = "invite", .Label = Tr(c.v, "出示配对码")},
                          {.Value = "connect", .Label = Tr(c.v, "输入配对码")}},
                .Value = &value,
                .Label = Tr(c.v, "添加设备")});
  (void)el;
  if (changed && value != devices::State(c.v).device_task) SetDeviceTask(c.v, value);
}

void ChannelSelect(const DetailContext& c, const std::vector<const SyncChannel*>& pairable) {
  ViewState& v = c.v;
  LiveState& live = *v.live;
  c.ui.Column("channel").Gap(4).Children([&] {
    TypeText(c.ui, Tr(v, "同步渠道"), "label", "caption-1-medium", c.kit.Color("text-secondary"));
    desktopkit::SelectProps props;
    for (const SyncChannel* ch : pairable) {
      props.Items.push_back({ch->id, devices::ChannelSelectLabel(v, *ch)});
    }
    std::string value = live.pairing_backend;
    props.Value = &value;
    props.Label = Tr(v, "同步渠道");
    props.Disabled = ShowBusy(live);
    auto [el, changed] = desktopkit::Select(c.kit, c.ui, props);
    (void)el;
    if (changed && value != live.pairing_backend && !live.busy) {
      if (devices::State(v).device_task == "invite") CancelLiveInvitation(v);
      live.pairing_backend = value;
      live.code_attempted = false;
      live.ticket_attempted = false;
      devices::State(v).invite_problem.clear();
    }
    if (devices::State(v).device_task == "connect") {
      Caption(c, Tr(v, "远端同步渠道名可以不同，但需使用相同的传输插件。"), "hint",
              "text-secondary");
    }
  });
}

// Why no code or ticket could be made, in the place of what is missing.
void InviteProblem(const DetailContext& c) {
  Caption(c, Tr(c.v, devices::State(c.v).invite_problem), "problem", "text-error-primary")
      .Grow(1)
      .Shrink(1)
      .MinWidth(0);
}

void MetaRow(const DetailContext& c) {
  ViewState& v = c.v;
  c.ui.Row("meta").Gap(6).AlignItems(gui::Align::kCenter).Children([&] {
    // Only a code that exists has a countdown.
    if (v.live->code.code.empty()) {
      if (devices::State(v).invite_problem.empty()) {
        c.ui.Box("left").Grow(1);
      } else {
        InviteProblem(c);
      }
    } else {
      c.ui.Box("dot").Size(7, 7).Radius(3.5f).Shrink(0).Background(c.kit.Color("accent-500"));
      const int64_t left = CodeSecondsLeft(v);
      TypeText(c.ui, TrFormat(v, "%d 秒内有效，仅可使用一次。", std::to_string(left)), "left",
               "caption-1-regular", c.kit.Color("text-secondary"))
          .Grow(1)
          .Shrink(1)
          .MinWidth(0);
      const int64_t left_ms = v.live->code.expires_at_ms - v.live->Now();
      // The countdown changes at each whole second.
      if (left_ms > 0) c.ui.RequestFrameAfter(left_ms % 1000 == 0 ? 1000 : left_ms % 1000);
    }
    gui::El copy = c.kit.DressButton(c.ui, c.ui.Button("copy"), Tr(v, "复制"),
                                     {.Variant = desktopkit::ButtonQuiet,
                                      .Size = desktopkit::SizeSmall,
                                      .Icon = "copy",
                                      .Disabled = devices::State(v).invite_code.empty()});
    // The code lets a device pair: a secret for the clipboard, as the ticket is.
    if (copy.Clicked() && !devices::State(v).invite_code.empty()) {
      devices::CopyDeviceSecret(c, devices::State(v).invite_code, "已复制配对码");
    }
    gui::El refresh = c.kit.DressButton(c.ui, c.ui.Button("refresh"), Tr(v, "刷新"),
                                        {.Variant = desktopkit::ButtonQuiet,
                                         .Size = desktopkit::SizeSmall,
                                         .Icon = "retry",
                                         .Disabled = ShowBusy(*v.live)});
    if (refresh.Clicked()) RenewLivePairingCode(v);
  });
}

void CodeCard(const DetailContext& c) {
  ViewState& v = c.v;
  const bool show_busy = ShowBusy(*v.live);
  gui::El card = c.ui.Row("code-card");
  card.Padding(14).Radius(14).Gap(14).AlignItems(gui::Align::kCenter);
  card.Background(devices::DeviceInsetBg(c.kit, false)).Border(1, devices::DeviceCardBorder(c.kit));
  card.Children([&] {
    PairingQRFrame(c.kit, c.ui, v,
                   {.payload = devices::State(v).invite_code,
                    .generating = show_busy,
                    .pending = show_busy || !devices::State(v).invite_problem.empty(),
                    .size = 126,
                    .padding = 3});
    c.ui.Column("code").Gap(8).Grow(1).Shrink(1).MinWidth(0).Children([&] {
      TypeText(c.ui, Tr(v, "6 位配对码"), "label", "caption-1-medium",
               c.kit.Color("text-secondary"));
      PairCodeBoxes(c.kit, c.ui, devices::State(v).invite_code);
      Caption(c, Tr(v, "使用手机端扫码，或手动输入配对码"), "hint", "text-tertiary");
    });
  });
  MetaRow(c);
}

void TicketBox(const DetailContext& c) {
  ViewState& v = c.v;
  const std::string& ticket = v.live->ticket;
  const bool show_busy = ShowBusy(*v.live);
  gui::El box = c.ui.Column("ticket-box");
  box.Padding(12, 14).Radius(14).Gap(10);
  box.Background(devices::DeviceInsetBg(c.kit, false)).Border(1, devices::DeviceCardBorder(c.kit));
  box.Children([&] {
    c.ui.Column("qr").Gap(6).AlignItems(gui::Align::kCenter).Children([&] {
      PairingQRFrame(c.kit, c.ui, v,
                     {.payload = ticket,
                      .generating = show_busy,
                      .pending = show_busy || !devices::State(v).invite_problem.empty(),
                      .size = 152,
                      .padding = 3});
      Caption(c, Tr(v, "使用手机端扫码配对，或复制下方完整票据"), "hint", "text-secondary")
          .TextAlign(gui::TextAlign::kCenter);
    });
    gui::El row = c.ui.Row("ticket");
    row.Padding(6, 8).Radius(10).Gap(8).AlignItems(gui::Align::kCenter);
    row.Background(c.kit.CardSurface()).Border(1, devices::DeviceCardBorder(c.kit));
    row.Children([&] {
      if (ticket.empty() && !devices::State(v).invite_problem.empty()) {
        InviteProblem(c);
      } else if (ticket.empty()) {
        c.ui.Box("text").Grow(1);
      } else {
        c.kit.Text(c.ui, ticket, {.Kind = desktopkit::TextBody, .Mono = true, .SingleLine = true})
            .Grow(1)
            .Shrink(1)
            .MinWidth(0);
      }
      gui::El copy = c.kit.DressButton(c.ui, c.ui.Button("copy-ticket"), Tr(v, "复制票据"),
                                       {.Variant = desktopkit::ButtonSecondary,
                                        .Size = desktopkit::SizeSmall,
                                        .Icon = "copy",
                                        .Disabled = ticket.empty()});
      copy.Shrink(0);
      if (copy.Clicked() && !ticket.empty()) devices::CopyDeviceSecret(c, ticket, "已复制完整票据");
    });
  });
}

std::string ViaText(const ViewState& v) {
  const std::string& backend = v.live->pairing_backend;
  if (backend.empty()) return Tr(v, "配对全程端到端加密");
  return TrFormat(v, "通过 %s · 端到端加密", devices::ChannelDisplayName(v, backend));
}

void InviteContent(const DetailContext& c, const Device* target, bool chosen) {
  ViewState& v = c.v;
  const bool ticket_mode = devices::State(v).invite_mode == "ticket";
  std::string intro;
  if (target) {
    intro = TrFormat(v, "在「%s」上扫码或输入下方配对码或票据，核对指纹后将为其新增此同步路径。",
                     target->DisplayName());
  } else {
    intro = Tr(
        v, ticket_mode
               ? "使用手机端扫描下方二维码，或复制完整票据到另一台设备，随后核对指纹即可完成关联。"
               : "在另一台设备的 Zuvi 中扫码或输入下方一次性配对码，随后核对指纹即可完成关联。");
  }
  TypeText(c.ui, intro, "intro", "body-regular", c.kit.Color("text-secondary"));
  if (ticket_mode) {
    TicketBox(c);
  } else {
    CodeCard(c);
  }
  c.ui.Row("mode").Justify(gui::Justify::kCenter).Children([&] {
    gui::El toggle = c.kit.DressButton(
        c.ui, c.ui.Button("mode-toggle"),
        Tr(v, ticket_mode ? "← 返回 6 位配对码" : "跨网或命令行配对？改用完整票据 →"),
        {.Variant = desktopkit::ButtonLink, .Size = desktopkit::SizeSmall});
    if (toggle.Clicked()) {
      devices::State(v).invite_mode = ticket_mode ? "code" : "ticket";
      devices::State(v).note.clear();
    }
  });
  if (!devices::State(v).note.empty())
    Caption(c, Tr(v, devices::State(v).note), "note", "text-secondary");
  if (!chosen) {
    Separator(c, "sep");
    c.ui.Row("footer").Gap(8).AlignItems(gui::Align::kCenter).Children([&] {
      Caption(c, ViaText(v), "via", "text-tertiary").Grow(1);
    });
  }
}

void ConnectContent(const DetailContext& c, bool chosen) {
  ViewState& v = c.v;
  const bool show_busy = ShowBusy(*v.live);
  TypeText(c.ui, Tr(v, "输入对方提供的配对码或完整票据。"), "intro", "body-regular",
           c.kit.Color("text-secondary"));
  const std::string_view kind = ConnectKind(devices::State(v).connect_input);
  const std::string hint = kind.empty()
                               ? Tr(v, "支持 6 位配对码（NNN-NNN）或以 zuvi-pair: 开头的完整票据。")
                               : Tr(v, "识别为：") + Tr(v, kind);
  desktopkit::FieldResult field = desktopkit::FormField(
      c.kit, c.ui,
      {.Label = Tr(v, "配对码或票据"),
       .Value = &devices::State(v).connect_input,
       .Placeholder = Tr(v, "482-913 或 zuvi-pair:…"),
       .Hint = hint,
       .Error = devices::State(v).field_error.empty() ? std::string()
                                                      : Tr(v, devices::State(v).field_error),
       .Disabled = show_busy,
       .AutoFocus = true});
  if (field.Changed) devices::State(v).field_error.clear();
  const bool recognised = !ConnectKind(devices::State(v).connect_input).empty();
  gui::El connect = c.kit.DressButton(
      c.ui, c.ui.Button("connect-button"), Tr(v, "连接设备"),
      {.Variant = desktopkit::ButtonPrimary, .Disabled = show_busy || !recognised});
  connect.AlignSelf(gui::Align::kStretch);
  const bool go = connect.Clicked() || (field.Submitted && recognised);
  if (go && recognised && !v.live->busy) {
    c.actions.Pair(v, std::string(base::TrimSpace(devices::State(v).connect_input)), "");
  }
  if (!chosen && !v.live->pairing_backend.empty()) Caption(c, ViaText(v), "via", "text-tertiary");
}

void WaitContent(const DetailContext& c) {
  ViewState& v = c.v;
  AccentBanner(c, "banner", [&] {
    c.kit.Icon(c.ui, "shield", 16, "icon").TextColor(c.kit.Color("accent-500")).Shrink(0);
    c.ui.Column("text").Gap(2).Grow(1).Shrink(1).MinWidth(0).Children([&] {
      TypeText(c.ui, Tr(v, "等待双方批准"), "title", "body-medium", c.kit.Color("text-primary"));
      Caption(c, Tr(v, "在另一台设备核对指纹。批准本机收到的请求后，设备才会关联。"), "hint",
              "text-secondary");
    });
  });
  if (v.live->join && !v.live->join->fingerprint.empty()) {
    fingerprintpanel::FingerprintVisualPanel(c, "wait", v.live->join->fingerprint, 1);
  }
  Separator(c, "sep");
  c.ui.Row("back-row").Gap(8).AlignItems(gui::Align::kCenter).Children([&] {
    gui::El back = c.kit.DressButton(
        c.ui, c.ui.Button("back"), Tr(v, "返回"),
        {.Variant = desktopkit::ButtonQuiet, .Size = desktopkit::SizeSmall, .Icon = "back"});
    if (back.Clicked()) SetDeviceTask(v, "connect");
  });
}

void CloseButton(const DetailContext& c) {
  const std::string label = Tr(c.v, "关闭");
  gui::El b = c.ui.Button("close");
  b.Size(28, 28).Radius(8).Center().Shrink(0).AccessibleName(label);
  b.FocusRing(gui::FocusRing{.color = c.kit.Color("border-focus-ring"), .offset = 2});
  const bool hovered = b.Hovered();
  if (hovered) b.Background(c.kit.Color("background-secondary-hover"));
  b.Children([&] {
    c.kit.Icon(c.ui, "dismiss", 15, "icon")
        .TextColor(c.kit.Color(hovered ? "foreground-icon-primary" : "foreground-icon-secondary"))
        .AccessibilityHidden();
  });
  c.ui.Tooltip(b, label);
  if (b.Clicked()) SetDeviceTask(c.v, "");
}

}  // namespace

int64_t CodeSecondsLeft(const ViewState& v) {
  if (v.live->code.code.empty()) return 0;
  const int64_t left_ms = v.live->code.expires_at_ms - v.live->Now();
  return left_ms > 0 ? left_ms / 1000 : 0;
}

void PairingSheetBody(const DetailContext& c) {
  ViewState& v = c.v;
  const std::vector<const SyncChannel*> pairable = PairableChannels(v);
  if (pairable.empty()) {
    std::string description =
        Tr(v, "请先在「设置 → 插件」中启用支持设备配对的同步渠道并重启桌面端。");
    if (LiveRoster(v).restart_pending) description += " " + Tr(v, "当前存在待重启生效的插件变更。");
    desktopkit::ContentUnavailable(
        c.kit, c.ui, "package", Tr(v, "没有正在运行的可配对同步渠道"), description, [&] {
          gui::El open = c.kit.DressButton(c.ui, c.ui.Button("open-plugins"), Tr(v, "前往插件设置"),
                                           {.Variant = desktopkit::ButtonPrimary});
          if (open.Clicked()) c.actions.OpenPluginSettings(v, "");
        });
    return;
  }
  if (std::optional<PendingDevice> request = devices::MatchingInlinePending(v)) {
    devices::State(v).pairing_qr = {};
    ApprovalTask(c, *request);
    return;
  }
  const Device* target = TargetDevice(v);
  const bool chosen = pairable.size() > 1 || target != nullptr;
  const std::string& task = devices::State(v).device_task;
  c.ui.Column("body").Gap(14).Children([&] {
    if (target) PathContext(c, *target);
    if (task == "invite" || task == "connect") {
      Tabs(c);
      if (chosen) ChannelSelect(c, pairable);
    }
    if (task == "invite") {
      InviteContent(c, target, chosen);
    } else if (task == "connect") {
      ConnectContent(c, chosen);
    } else if (task == "wait") {
      WaitContent(c);
    }
  });
}

void DeviceTaskSheet(const DetailContext& c) {
  ViewState& v = c.v;
  bool open = !devices::State(v).device_task.empty();
  desktopkit::SheetProps props;
  props.Size = 2;
  props.Open = &open;
  props.Title = Tr(v, "添加设备");
  props.HeaderTrailing = [&] {
    c.ui.Box("spacer").Grow(1);
    CloseButton(c);
  };
  props.OnClosed = [&v] {
    if (!devices::State(v).device_task.empty()) SetDeviceTask(v, "");
  };
  desktopkit::Sheet(
      c.kit, c.ui,
      [&] {
        if (!devices::State(v).device_task.empty()) PairingSheetBody(c);
      },
      props);
  if (!open && !devices::State(v).device_task.empty()) SetDeviceTask(v, "");
}

Overlay PairingSheetOverlay(devices::DeviceActions& actions) {
  return Overlay{
      .key = "devices",
      .draw =
          [&actions](gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit) {
            static const devices::DevicesHooks hooks;
            DeviceTaskSheet(DetailContext{ui, v, kit, actions, hooks});
          },
      .modal = [](const ViewState& v) { return !devices::State(v).device_task.empty(); },
  };
}

}  // namespace zuvi::desktopui::pairing
