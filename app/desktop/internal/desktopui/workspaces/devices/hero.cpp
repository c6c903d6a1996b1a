#include <iostream>

#include "app/desktop/internal/desktopkit/forms.h"
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/devices/labels.h"
#include "app/desktop/internal/desktopui/workspaces/devices/pages.h"
#include "app/desktop/internal/desktopui/workspaces/devices/selection.h"
#include "app/desktop/internal/desktopui/workspaces/devices/state.h"
#include "app/desktop/internal/desktopui/workspaces/devices/surfaces.h"
#include "base/text.h"

namespace zuvi::desktopui::devices {
namespace {

bool OneOf(std::string_view s, std::initializer_list<std::string_view> list) {
  for (std::string_view x : list) {
    if (x == s) return true;
  }
  return false;
}

}  // namespace

std::pair<std::string, std::string> HeroKindAndOS(const Device& d) {
  if (!d.device_info) {
    if (d.id == kLocalKey) return {"computer", "linux"};
    return {"unknown", "unknown"};
  }
  std::string kind = d.device_info->kind, os = d.device_info->os;
  if (!OneOf(kind, {"phone", "tablet", "computer", "unknown"})) kind = "unknown";
  if (!OneOf(os, {"ios", "linux", "macos", "android", "windows", "unknown"})) os = "unknown";
  return {kind, os};
}

void HeroIdentity(const DetailContext& c, const HeroIdentityParts& p) {
  c.ui.Row("left").Gap(14).AlignItems(gui::Align::kCenter).Grow(1).MinWidth(220).Children([&] {
    p.icon();
    c.ui.Column("meta").Gap(6).Grow(1).MinWidth(0).Children([&] {
      c.ui.Row("name-row").Wrap().Gap(8).AlignItems(gui::Align::kCenter).Children([&] {
        TypeText(c.ui, p.name, "name", "title-2-medium", c.kit.Color("text-primary"))
            .SingleLine()
            .MinWidth(0);
        p.after_name();
      });
      if (p.below_name) p.below_name();
      p.specs();
    });
  });
}

void HeroDeviceSpecs(const DetailContext& c, const Device& d,
                     const std::vector<std::function<void()>>& extra) {
  auto [kind, os] = HeroKindAndOS(d);
  std::string_view kind_icon = kind == "phone"      ? "phone"
                               : kind == "tablet"   ? "tablet"
                               : kind == "computer" ? "desktop"
                                                    : "unknown";
  std::string_view os_icon = os == "ios"       ? "osIOS"
                             : os == "linux"   ? "osLinux"
                             : os == "macos"   ? "osMacOS"
                             : os == "android" ? "osAndroid"
                             : os == "windows" ? "osWindows"
                                               : "unknown";
  c.ui.Row("specs").Wrap().Gap(7).AlignItems(gui::Align::kCenter).Children([&] {
    SpecChip(c.kit, c.ui, kind_icon, Tr(c.v, "类别"), DeviceCategoryLabel(c.v, kind),
             kind == "unknown", "cat");
    SpecChip(c.kit, c.ui, os_icon, Tr(c.v, "系统"), DeviceOSLabel(c.v, os), os == "unknown", "os");
    for (const auto& fn : extra) {
      if (fn) fn();
    }
  });
}

void InlineRenameBox(const DetailContext& c, std::string_view title, std::string_view placeholder,
                     bool allow_empty, std::string_view hint,
                     const std::function<void(std::string)>& save) {
  ViewState& v = c.v;
  bool shown_busy = PagesBusy(v);
  gui::El box = c.ui.Column("rename-box");
  box.Padding(10, 12).Radius(10).Gap(8).Background(c.kit.SubtleCardSurface());
  box.Border(1, c.kit.Color("accent-400"));
  box.Children([&] {
    desktopkit::FieldResult field = {};
    c.ui.Column("field").Children([&] {
      field = desktopkit::FormField(c.kit, c.ui,
                                    {.Label = std::string(title),
                                     .Value = &devices::State(v).rename_draft,
                                     .Placeholder = std::string(placeholder),
                                     .Hint = std::string(hint),
                                     .Disabled = shown_busy,
                                     .AutoFocus = true});
    });
    std::string trimmed(base::TrimSpace(devices::State(v).rename_draft));
    bool named = allow_empty || !trimmed.empty();
    bool enabled = !shown_busy && named;
    bool allowed = !MutationRunning(v) && named;
    bool cancel = field.Escaped, commit = field.Submitted;
    c.ui.Row("acts").Gap(8).Justify(gui::Justify::kEnd).Children([&] {
      cancel = c.kit
                   .DressButton(c.ui, c.ui.Button("cancel"), Tr(v, "取消"),
                                {.Size = desktopkit::SizeSmall})
                   .Clicked() ||
               cancel;
      commit = c.kit
                   .DressButton(c.ui, c.ui.Button("save"), Tr(v, "保存"),
                                {.Variant = desktopkit::ButtonPrimary,
                                 .Size = desktopkit::SizeSmall,
                                 .Disabled = !enabled})
                   .Clicked() ||
               commit;
    });
    if (cancel) {
      devices::State(v).renaming = false;
    } else if (commit && allowed) {
      devices::State(v).renaming = false;
      save(trimmed);
    }
  });
}

void CopyDeviceText(const DetailContext& c, std::string_view text, std::string_view note) {
  gui::TextClipboard* clipboard = c.ui.clipboard();
  if (!clipboard) {
    c.v.toasts.Error(Tr(c.v, "复制失败"), {});
    return;
  }
  clipboard->SetText(text);
  devices::State(c.v).note = note;
}

void CopyDeviceSecret(const DetailContext& c, std::string_view secret, std::string_view note) {
  const cmd::CopySecret::Function& copy = c.v.commands.Get<cmd::CopySecret>();
  base::Status st = copy ? copy(secret) : base::Err("no clipboard for secrets");
  if (!st) {
    std::cerr << "devices: cannot copy a secret: " << st.error().message() << "\n";
    c.v.toasts.Error(Tr(c.v, "复制失败"), {});
    return;
  }
  devices::State(c.v).note = note;
}

bool RenameButton(const DetailContext& c) {
  std::string label = Tr(c.v, "重命名");
  gui::El b = c.ui.Button("rename");
  b.Width(26).Height(26).Radius(7).Center().Shrink(0).AccessibleName(label);
  if (b.Hovered()) b.Background(c.kit.Color("background-secondary-hover"));
  b.Children([&] {
    c.kit.Icon(c.ui, "edit", 13, "icon").TextColor(c.kit.Color("foreground-icon-secondary"));
  });
  c.ui.Tooltip(b, label);
  return b.Clicked();
}

}  // namespace zuvi::desktopui::devices
