#include "app/desktop/internal/desktopui/windows/quick/multi_view.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/keyboard/strokes.h"
#include "app/desktop/internal/desktopui/windows/quick/actions.h"
#include "app/desktop/internal/desktopui/windows/quick/merge.h"
#include "app/desktop/internal/desktopui/windows/quick/multi.h"
#include "app/desktop/internal/desktopui/windows/quick/satellite_size.h"
#include "app/desktop/internal/desktopui/windows/quick/view.h"
#include "app/desktop/internal/quickpanel/controller.h"

namespace zuvi::desktopui::quickpanel {

namespace {

// The queue row being dragged, kept by the queue between frames.
struct QueueDrag {
  std::string id;
};

struct MultiPalette {
  gui::Color bg, fg, muted, sep, accent, surface, hover;
};

MultiPalette PaletteOf(const desktopkit::Kit& kit) {
  return {
      .bg = kit.Color("background-primary-default"),
      .fg = kit.Color("text-primary"),
      .muted = kit.Color("text-secondary"),
      .sep = kit.Color("separator-border"),
      .accent = kit.Color("accent-500"),
      .surface = kit.Color("background-tertiary-default"),
      .hover = kit.HoverFill(),
  };
}

void FocusSearch(PanelState& s) {
  if (s.focus_input) s.focus_input();
}

std::string Format(const PanelState& s, std::string_view text, int n) {
  if (!s.live) return std::string(text);
  return TrCount(s.live->view(), text, n);
}

bool TargetCaptured(const PanelState& s) {
  return s.live && s.live->system && s.live->system->CanPaste();
}

void Divider(gui::Ui& ui, const MultiPalette& p) { ui.Box().Height(1).Shrink(0).Background(p.sep); }

void MultiHeader(gui::Ui& ui, const MultiPalette& p, PanelState& s, int n, float t) {
  gui::El row = ui.Row("multi-sat-hdr");
  row.Padding(10, 12).Gap(8).AlignItems(gui::Align::kCenter).Shrink(0);
  row.Children([&] {
    ui.Text(Tr(s, "队列顺序与内置合并预览"))
        .FontSize(12 * t)
        .FontWeight(600)
        .SingleLine()
        .Grow(1)
        .MinWidth(0);
    if (n > 1) {
      gui::El reverse = ui.Button("multi-reverse");
      reverse.Padding(2, 7).Radius(5).Border(1, p.sep).Focusable(false).Shrink(0);
      if (reverse.Hovered()) reverse.Background(p.hover);
      reverse.Children([&] { ui.Text(Tr(s, "反转顺序")).FontSize(11 * t).SingleLine(); });
      if (reverse.Clicked()) {
        ReverseMultiSelect(s);
        FocusSearch(s);
      }
    }
    ui.Text(Format(s, "共 %d 项", n)).FontSize(11 * t).SingleLine().Shrink(0).TextColor(p.muted);
  });
  Divider(ui, p);
}

void EmptyQueue(gui::Ui& ui, const MultiPalette& p, PanelState& s, float t) {
  gui::El col = ui.Column("multi-empty");
  col.MinHeight(150).Grow(1).Gap(6).Center().Padding(12);
  col.Children([&] {
    ui.Text(Tr(s, "在左侧按顺序勾选记录")).FontSize(13.5f * t).FontWeight(600);
    ui.Text(Tr(s, "勾选顺序即合并顺序（① → ② → ③）")).FontSize(12 * t).TextColor(p.muted);
    std::string hint = Tr(s, "点击行、%s点击、Shift+↑↓ 或 Space");
    if (size_t at = hint.find("%s"); at != std::string::npos) hint.replace(at, 2, CommandLabel(s));
    ui.Text(hint).FontSize(11.5f * t).TextColor(p.muted).TextAlign(gui::TextAlign::kCenter);
  });
}

// A 20 × 20 glyph button of a queue row; a disabled one is dimmed and does nothing.
void QueueOp(gui::Ui& ui, const MultiPalette& p, std::string_view key, std::string_view label,
             std::string_view glyph, bool disabled, float t, const std::function<void()>& action) {
  gui::El b = ui.Button(gui::Key::Item(std::string(key)));
  b.Size(20, 20).Radius(4).Center().Focusable(false).Shrink(0).AccessibleName(label);
  if (disabled) {
    b.Opacity(0.35f).Disabled(true);
  } else if (b.Hovered()) {
    b.Background(p.hover);
  }
  b.Children([&] { ui.Text(glyph).FontSize(11.5f * t).TextColor(p.muted).AccessibilityHidden(); });
  if (b.Clicked() && !disabled) action();
}

// The source application's icon, or a tile for an application known only by name.
void QueueAppIcon(gui::Ui& ui, const desktopkit::Kit& kit, const MultiPalette& p,
                  const PanelEntry& e) {
  if (e.source_app_icon) {
    ui.Image(e.source_app_icon, "app-ico")
        .Size(16, 16)
        .Radius(4)
        .ImageFit(gui::ImageFit::kContain)
        .Shrink(0)
        .AccessibilityHidden();
    return;
  }
  if (e.source_app_name.empty()) return;
  gui::El tile = ui.Box("app-fallback");
  tile.Size(16, 16).Radius(4).Background(p.surface).Center().Shrink(0).AccessibilityHidden();
  tile.Children([&] { kit.Icon(ui, "package", 10).TextColor(p.muted); });
}

struct QueueRowResult {
  bool held = false;     // the pointer holds this row (a drag from it)
  bool target = false;   // a drag of another row is over it
  bool hovered = false;  // the pointer is over this row
};

QueueRowResult QueueRow(gui::Ui& ui, const desktopkit::Kit& kit, const MultiPalette& p,
                        PanelState& s, const PanelEntry& e, int i, const QueueDrag& drag, float t) {
  QueueRowResult out;
  gui::El row = ui.Row(gui::Key::Item("q-" + e.id));
  row.Radius(7).Padding(5, 8).Gap(7).AlignItems(gui::Align::kCenter).Shrink(0);
  const bool dragged = drag.id == e.id;
  const gui::Point pointer = ui.PointerPosition();
  std::optional<gui::Rect> box = row.Bounds();
  out.target = !drag.id.empty() && !dragged && box && box->Contains(pointer);
  row.Border(1, out.target ? p.accent : p.sep);
  row.Background(out.target ? p.accent.WithAlpha(0.14f) : p.surface.WithAlpha(0.55f));
  if (dragged) row.Opacity(0.45f);
  // Holding a press needs an element that can hold it; the satellite never takes the focus.
  row.Focusable(true).FocusRingOff();
  out.held = row.PointerHeld();
  out.hovered = row.Hovered();
  row.Children([&] {
    ui.Text("⋮⋮").FontSize(11 * t).TextColor(p.fg.WithAlpha(0.7f)).Shrink(0).AccessibilityHidden();
    gui::El badge = ui.Box("order");
    badge.Size(18, 18).Radius(9).Background(p.accent).Center().Shrink(0);
    badge.Children([&] {
      ui.Text(std::to_string(i + 1))
          .FontSize(10.5f * t)
          .FontWeight(700)
          .TextColor(gui::Color::Rgb(0xffffff));
    });
    QueueAppIcon(ui, kit, p, e);
    gui::El title = ui.Text(OneLineTitle(e.title.empty() ? e.text : e.title), "title");
    title.SingleLine().Grow(1).MinWidth(0);
    if (e.kind == "代码") {
      title.FontFamily("monospace").FontSize(11.5f * t);
    } else {
      title.FontSize(12 * t);
    }
    QueueOp(ui, p, "rm-" + e.id, Tr(s, "移除"), "×", false, t, [&s, id = e.id] {
      RemoveMultiSelect(s, id);
      FocusSearch(s);
    });
  });
  return out;
}

void Queue(gui::Ui& ui, const desktopkit::Kit& kit, const MultiPalette& p, PanelState& s,
           const std::vector<PanelEntry>& entries, float t) {
  gui::El queue = ui.Column("multi-queue");
  queue.Gap(4).Padding(8, 10);
  QueueDrag& drag = queue.State<QueueDrag>("drag");
  bool any_held = false;
  bool any_hovered = false;
  int target = -1;
  std::string held_id;
  queue.Children([&] {
    for (size_t i = 0; i < entries.size(); ++i) {
      QueueRowResult r = QueueRow(ui, kit, p, s, entries[i], static_cast<int>(i), drag, t);
      if (r.held) {
        any_held = true;
        held_id = entries[i].id;
      }
      if (r.target) target = static_cast<int>(i);
      any_hovered = any_hovered || r.hovered;
    }
  });
  if (any_held) {
    if (drag.id.empty()) drag.id = held_id;
    // The move cursor lasts for the whole drag, wherever the pointer goes.
    ui.SetPointerShape(gui::PointerShape::kMove);
    return;
  }
  if (any_hovered) ui.SetPointerShape(gui::PointerShape::kHand);
  if (drag.id.empty()) return;
  // Released: a drop on another row puts the dragged entry where that row is.
  std::string id = std::exchange(drag.id, {});
  if (target >= 0) {
    ReorderMultiSelect(s, id, target);
    FocusSearch(s);
  }
}

void MergeBox(gui::Ui& ui, const desktopkit::Kit& kit, const MultiPalette& p, PanelState& s,
              float t) {
  Divider(ui, p);
  gui::El box = ui.Column("multi-merge-box");
  box.Gap(7).Padding(8, 12).Shrink(0);
  box.Children([&] {
    gui::El title = ui.Row("merge-title");
    title.Gap(6).AlignItems(gui::Align::kCenter);
    title.Children([&] {
      ui.Text(Tr(s, "合并分隔符")).FontSize(11.5f * t).FontWeight(600).SingleLine();
      Keycap(ui, kit, "⌥S");
    });
    const MergeSeparator& current = ResolveSeparator(s.merge_sep_id);
    gui::El chips = ui.Row("sep-chips");
    chips.Wrap().Gap(4);
    chips.Children([&] {
      for (const MergeSeparator& sep : MergeSeparators()) {
        const bool on = sep.id == current.id;
        gui::El chip = ui.Button(gui::Key::Item("sep-" + std::string(sep.id)));
        chip.Padding(2, 8).Radius(6).Focusable(false).Shrink(0);
        chip.Border(1, on ? p.accent : p.sep);
        if (on) {
          chip.Background(p.accent.WithAlpha(0.14f));
        } else if (chip.Hovered()) {
          chip.Background(p.hover);
        }
        chip.Children([&] {
          gui::El label = ui.Text(Tr(s, sep.label)).FontSize(11 * t).SingleLine();
          if (on) label.TextColor(p.accent).FontWeight(600);
        });
        if (chip.Clicked()) {
          SetMergeSeparator(s, sep.id);
          FocusSearch(s);
        }
      }
    });
    const std::string reason = MergeEligibility(s);
    if (reason.empty()) {
      gui::El preview = ui.Box("merge-preview");
      preview.Padding(6, 8).Radius(6).Border(1, p.sep).Background(p.surface.WithAlpha(0.55f));
      preview.Children([&] {
        const std::string text = MergedPreviewText(s);
        const gui::RichSpan spans[] = {{.text = text}};
        ui.SelectableText(spans, {}, "merge-preview-text").FontSize(12 * t).MaxLines(4);
      });
    } else {
      gui::El warn = ui.Box("merge-warn");
      warn.Padding(6, 8).Radius(6).Background(kit.Color("status-yellow-background"));
      warn.Children([&] {
        ui.Text(Tr(s, reason)).FontSize(12 * t).TextColor(kit.Color("status-yellow-text"));
      });
    }
  });
}

void FooterTop(gui::Ui& ui, const desktopkit::Kit& kit, const MultiPalette& p, PanelState& s, int n,
               float t) {
  gui::El row = ui.Row("multi-footer-top");
  row.Gap(6).AlignItems(gui::Align::kCenter);
  row.Children([&] {
    ui.Text(Format(s, "已选 %d 项（按勾选顺序）", n))
        .FontSize(11.5f * t)
        .FontWeight(600)
        .SingleLine()
        .Grow(1)
        .MinWidth(0);
    gui::El clear = ui.Button("multi-clear");
    clear.Direction(gui::Direction::kRow).Gap(5).Padding(2, 5).Radius(5).Focusable(false);
    clear.AlignItems(gui::Align::kCenter).Shrink(0);
    if (clear.Hovered()) clear.Background(p.hover);
    clear.Children([&] {
      ui.Text(Tr(s, s.multi_ids.empty() ? "退出多选" : "清空"))
          .FontSize(12 * t)
          .SingleLine()
          .TextColor(p.muted);
      Keycap(ui, kit, "Esc");
    });
    if (clear.Clicked()) {
      if (s.multi_ids.empty()) {
        ExitMultiSelect(s);
      } else {
        ClearMultiSelection(s);
      }
      FocusSearch(s);
    }
    gui::El actions = ui.Button("actions");
    actions.Direction(gui::Direction::kRow).Gap(5).Padding(2, 5).Radius(5).Focusable(false);
    actions.AlignItems(gui::Align::kCenter).Shrink(0).AccessibleName(Tr(s, "操作"));
    if (!s.menu.empty()) {
      actions.Background(p.accent.WithAlpha(0.14f));
    } else if (actions.Hovered()) {
      actions.Background(p.hover);
    }
    actions.Children([&] {
      ui.Text(Tr(s, "操作")).FontSize(12 * t).SingleLine().TextColor(p.muted);
      desktopkeys::Overrides none;
      std::string hint = keyboard::ShortcutHint(
          s.live ? s.live->view().live->config.config.desktop.shortcuts : none,
          "quickPanel.actions");
      if (!hint.empty()) Keycap(ui, kit, hint);
    });
    if (actions.Clicked()) {
      OpenActions(s);
      FocusSearch(s);
    }
  });
}

struct ActionButtonSpec {
  std::string_view key;
  std::string label;
  std::string keycap;
  bool primary = false;
  bool enabled = true;
  std::string tooltip;
  bool grow = false;
};

bool ActionButton(gui::Ui& ui, const desktopkit::Kit& kit, const MultiPalette& p,
                  const ActionButtonSpec& spec, float t) {
  gui::El b = ui.Button(spec.key);
  b.Direction(gui::Direction::kRow).Height(28).Radius(7).Padding(0, 10).Gap(6).Center();
  b.Focusable(false).AccessibleName(spec.label);
  if (spec.grow) {
    b.Grow(1).MinWidth(0);
  } else {
    b.Shrink(0);
  }
  const gui::Color label_color = spec.primary ? gui::Color::Rgb(0xffffff) : p.fg;
  if (spec.primary) {
    b.Background(p.accent);
  } else {
    b.Border(1, p.sep).Background(b.Hovered() && spec.enabled ? p.hover : p.surface);
  }
  if (!spec.enabled) b.Disabled(true).Opacity(0.45f);
  b.Children([&] {
    ui.Text(spec.label).FontSize(12 * t).FontWeight(500).SingleLine().TextColor(label_color);
    if (spec.primary) {
      gui::El cap = ui.Row("key");
      cap.MinWidth(18).MinHeight(18).Padding(0, 5).Radius(4).Center().Shrink(0);
      cap.Background(label_color.WithAlpha(0.22f));
      cap.Children([&] {
        ui.Text(spec.keycap).FontFamily("monospace").FontSize(10.5f).TextColor(label_color);
      });
    } else {
      Keycap(ui, kit, spec.keycap);
    }
  });
  if (!spec.tooltip.empty()) ui.Tooltip(b, spec.tooltip);
  return b.Clicked() && spec.enabled;
}

void FooterActions(gui::Ui& ui, const desktopkit::Kit& kit, const MultiPalette& p, PanelState& s,
                   int n, float t) {
  const std::string reason = MergeEligibility(s);
  const bool eligible = reason.empty();
  const std::string tip = eligible ? std::string() : Tr(s, reason);
  const double available = std::max(1.0, 400.0 * WindowScale(s) - 2 - 22);
  const int rows = MultiFooterActionRows(s, n, available, t);
  ActionButtonSpec paste{.key = "multi-merge-paste",
                         .label = MultiPasteLabel(s, n),
                         .keycap = "⏎",
                         .primary = true,
                         .enabled = eligible && TargetCaptured(s),
                         .tooltip = tip,
                         .grow = true};
  ActionButtonSpec copy{.key = "multi-merge-copy",
                        .label = Tr(s, "合并复制"),
                        .keycap = CommandLabel(s) + "C",
                        .enabled = eligible,
                        .tooltip = tip,
                        .grow = true};
  ActionButtonSpec stack{.key = "multi-start-stack",
                         .label = Tr(s, "悬浮"),
                         .keycap = "⇧⏎",
                         .enabled = !s.merge_busy,
                         .grow = rows == 3};
  // The action runs after the buttons are built: each changes the selection they show.
  std::function<void()> run;
  auto draw = [&](const ActionButtonSpec& spec, std::function<void()> action) {
    if (ActionButton(ui, kit, p, spec, t)) run = std::move(action);
  };
  auto merge_paste = [&s] { MergeAndApply(s, true, false); };
  auto merge_copy = [&s] { MergeAndApply(s, false, false); };
  auto float_stack = [&s] { StartFloatingStack(s); };
  gui::El col = ui.Column("multi-footer-actions");
  col.Gap(6);
  col.Children([&] {
    if (rows == 1) {
      gui::El row = ui.Row("multi-footer-actions-row");
      row.Gap(6).AlignItems(gui::Align::kCenter);
      row.Children([&] {
        draw(paste, merge_paste);
        draw(copy, merge_copy);
        draw(stack, float_stack);
      });
      return;
    }
    if (rows == 2) {
      gui::El top = ui.Row("multi-footer-actions-stack");
      top.Children([&] { draw(paste, merge_paste); });
      gui::El second = ui.Row("multi-footer-actions-secondary");
      second.Gap(6).AlignItems(gui::Align::kCenter);
      second.Children([&] {
        draw(copy, merge_copy);
        draw(stack, float_stack);
      });
      return;
    }
    for (auto [spec, action] : {std::pair{&paste, std::function<void()>(merge_paste)},
                                std::pair{&copy, std::function<void()>(merge_copy)},
                                std::pair{&stack, std::function<void()>(float_stack)}}) {
      gui::El row = ui.Row(gui::Key::Item(std::string(spec->key) + "-row"));
      row.Children([&] { draw(*spec, action); });
    }
  });
  if (run) run();
}

void MultiFooter(gui::Ui& ui, const desktopkit::Kit& kit, const MultiPalette& p, PanelState& s,
                 int n, float t) {
  Divider(ui, p);
  gui::El footer = ui.Column("multi-footer");
  footer.Gap(6).Padding({8, 11, 8, 11}).Shrink(0).Background(p.surface.WithAlpha(0.45f));
  footer.Children([&] {
    FooterTop(ui, kit, p, s, n, t);
    FooterActions(ui, kit, p, s, n, t);
  });
}

}  // namespace

std::string OneLineTitle(std::string_view title) {
  std::string out(title);
  std::ranges::replace(out, '\n', ' ');
  std::ranges::replace(out, '\r', ' ');
  return out;
}

void MultiSatelliteView(gui::Ui& ui, const desktopkit::Kit& kit, PanelState& s) {
  const MultiPalette p = PaletteOf(kit);
  const float t = TextScale(s);
  const std::vector<PanelEntry> entries = MultiSelectedEntries(s);
  const int n = static_cast<int>(entries.size());
  MultiHeader(ui, p, s, n, t);
  if (n > 0) {
    gui::El scroll = ui.Scroll("satellite-multi-scroll", /*keys=*/false);
    scroll.Grow(1).MinHeight(0);
    scroll.Children([&] { Queue(ui, kit, p, s, entries, t); });
    MergeBox(ui, kit, p, s, t);
  } else {
    EmptyQueue(ui, p, s, t);
  }
  MultiFooter(ui, kit, p, s, n, t);
}

}  // namespace zuvi::desktopui::quickpanel
