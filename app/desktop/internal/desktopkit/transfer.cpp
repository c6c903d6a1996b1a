#include "app/desktop/internal/desktopkit/transfer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "app/desktop/internal/desktopkit/actionbar.h"
#include "app/desktop/internal/desktopkit/nav_common.h"
#include "gui/painter.h"

namespace zuvi::desktopkit {

// Defined with the trigger.
gui::El TransferTrigger(const Kit& kit, gui::Ui& ui, const TransferCenterProps& p,
                        const std::string& label);
void DrawUpArrow(gui::Painter& p, float x, float y, float h, float w, gui::Color c);
void DrawDownArrow(gui::Painter& p, float x, float y, float h, float w, gui::Color c);

namespace {

gui::Color Fixed(bool dark, uint32_t dark_rgb, uint32_t light_rgb) {
  return gui::Color::Rgb(dark ? dark_rgb : light_rgb);
}
gui::Color ReceiveInk(const Kit& kit) { return Fixed(kit.Dark, 0x22D3EE, 0x0084A8); }
gui::Color ReceiveAccent(const Kit& kit) { return Fixed(kit.Dark, 0x22D3EE, 0x06B6D4); }
gui::Color ReceiveTint(const Kit& kit) {
  return kit.Dark ? gui::Color{0x05, 0x34, 0x44, 184} : gui::Color::Rgb(0xE0F7FC);
}
gui::Color SendTint(const Kit& kit) {
  return kit.Dark ? gui::Color{0x16, 0x25, 0x56, 184} : kit.Color("accent-50");
}
gui::Color AccentInk(const Kit& kit) { return kit.Color(kit.Dark ? "accent-400" : "accent-600"); }

gui::El Label(gui::Ui& ui, std::string_view text, float size, int weight, gui::Color c,
              gui::Key key) {
  gui::El t = ui.Text(text, key);
  t.FontSize(size).FontWeight(weight).TextColor(c).SingleLine();
  return t;
}

gui::Shadow BottomLine(const Kit& kit) {
  return gui::Shadow{0, -1, 0, 0, kit.Color("separator-border"), true};
}
gui::Shadow TopLine(const Kit& kit) {
  return gui::Shadow{0, 1, 0, 0, kit.Color("separator-border"), true};
}

constexpr int64_t kSweepNs = 1'250'000'000;

// A 4 px or 3 px bar: a track with a determinate fill or a sweeping segment.
void ProgressBar(const Kit& kit, gui::Ui& ui, float h, const TransferBar& bar) {
  gui::El box = ui.Box("bar");
  box.Height(h).Radius(h / 2).Background(kit.Color("separator-border")).Clip();
  bool reduced = ui.ReducedMotion();
  int64_t now_ns = ui.FrameTime() * 1'000'000;
  if (bar.indeterminate && !reduced) ui.RequestAnimationFrame();
  box.Paint([bar, reduced, now_ns](gui::Painter& p, gui::Size s) {
    if (s.w <= 0 || s.h <= 0) return;
    gui::Corners r = gui::Corners::All(s.h / 2);
    if (!bar.indeterminate) {
      float w = s.w * float(std::clamp(bar.value, 0.0, 100.0) / 100);
      if (w > 0) {
        p.AddRoundedRect(gui::Rect{0, 0, w, s.h}, r);
        p.Fill(bar.color);
      }
      return;
    }
    if (reduced) {
      p.AddRoundedRect(gui::Rect{0, 0, 0.42f * s.w, s.h}, r);
      p.Fill(DockAlpha(bar.color, 0.7f));
      return;
    }
    float d = 0.38f * s.w;
    float t = float(now_ns % kSweepNs) / float(kSweepNs);
    p.Save();
    p.AddRoundedRect(gui::Rect{0, 0, s.w, s.h}, r);
    p.Clip();
    p.AddRoundedRect(gui::Rect{-d + (s.w + d) * t, 0, d, s.h}, r);
    p.Fill(bar.color);
    p.Restore();
  });
}

void IconAction(const Kit& kit, gui::Ui& ui, gui::Key key, const std::string& label,
                std::string_view fallback, float icon_size, bool danger,
                const std::function<void()>& action) {
  gui::El b = ui.Button(key);
  b.Size(24, 24).Radius(6).Center().Shrink(0).AccessibleName(Or(label, fallback));
  gui::Color ic = kit.Color("foreground-icon-secondary");
  if (b.Hovered()) {
    b.Background(kit.Color(danger ? "notification-error-background" : "background-secondary-hover"));
    ic = kit.Color(danger ? "foreground-icon-error" : "foreground-icon-primary");
  }
  b.Children([&] { kit.Icon(ui, "dismiss", icon_size, "ic").TextColor(ic); });
  ui.Tooltip(b, Or(label, fallback));
  if (b.Clicked()) action();
}

void TaskCard(const Kit& kit, gui::Ui& ui, const TransferTaskItem& task,
              const TransferCenterProps& p) {
  gui::El card = ui.Column(gui::Key::Item(task.ID));
  card.Padding(10, 11).Radius(10).Gap(8);
  switch (task.State) {
    case TransferStateActive:
      card.Background(kit.Color("background-secondary-default"))
          .Border(1, kit.Color("separator-border"));
      break;
    case TransferStateFailed:
      card.Background(kit.Color("background-primary-default"))
          .Border(1, DockAlpha(kit.Color("border-error-default"), 0.32f));
      break;
    default:
      card.Background(kit.Color("background-primary-default"))
          .Border(1, kit.Color("separator-border"));
  }
  bool receive = task.Direction == TransferDirectionReceive;
  card.Children([&] {
    ui.Row("top").Gap(9).AlignItems(gui::Align::kStart).Children([&] {
      // Icon box with the direction badge.
      gui::Color fill = receive ? ReceiveTint(kit) : SendTint(kit);
      gui::Color ink = receive ? ReceiveInk(kit) : AccentInk(kit);
      if (task.State == TransferStateDone) {
        fill = kit.Color("notification-success-background");
        ink = kit.Color("notification-success-foreground");
      } else if (task.State == TransferStateFailed) {
        fill = kit.Color("notification-error-background");
        ink = kit.Color("foreground-icon-error");
      }
      ui.Box("icon").Size(30, 30).Radius(8).Shrink(0).Center().Background(fill).Children([&] {
        std::string_view icon = task.Kind == TransferKindFolder  ? "folder"
                                : task.Kind == TransferKindImage ? "image"
                                : task.Kind == TransferKindText  ? "text"
                                                                 : "file";
        kit.Icon(ui, icon, 15, "kind").TextColor(ink);
        gui::El dir = ui.Box("dir");
        dir.Absolute({}, {}, gui::Length::Px(-3), gui::Length::Px(-3)).Size(14, 14).Radius(7)
            .Background(kit.Color("background-popover"))
            .Border(1, kit.Color("separator-border"));
        gui::Color arrow = receive ? ReceiveInk(kit) : AccentInk(kit);
        dir.Paint([receive, arrow](gui::Painter& pt, gui::Size s) {
          if (receive) {
            DrawDownArrow(pt, s.w / 2, s.h / 2, 3, 1.4f, arrow);
          } else {
            DrawUpArrow(pt, s.w / 2, s.h / 2, 3, 1.4f, arrow);
          }
        });
      });
      ui.Column("main").Grow(1).MinWidth(0).Gap(2).Children([&] {
        ui.Row("trow").Gap(6).AlignItems(gui::Align::kCenter).Children([&] {
          ui.Row("tw").Grow(1).MinWidth(0).Children([&] {
            gui::El t = Label(ui, task.Title, 12.5f, 600, kit.Color("text-primary"), "title");
            t.MinWidth(0).Shrink(1);
            ui.Tooltip(t, task.Title);
          });
          Label(ui, task.StatusText, 11, 600,
                TransferStatusTextColor(kit, task.Direction, task.StatusTone), "st")
              .TabularFigures()
              .Shrink(0);
        });
        if (!task.Subtitle.empty()) {
          Label(ui, task.Subtitle, 11, 400, kit.Color("text-secondary"), "sub")
              .TabularFigures()
              .MinWidth(0);
        }
      });
      ui.Row("acts").Gap(4).AlignItems(gui::Align::kCenter).Shrink(0).Children([&] {
        if (task.CanCancel && p.OnCancelTask) {
          IconAction(kit, ui, "cancel", task.CancelLabel, "Cancel", 12, true,
                     [&] { p.OnCancelTask(task.ID); });
        }
        if (task.CanRetry && p.OnRetryTask) {
          gui::El b = ui.Button("retry");
          b.Height(22).Padding(0, 8).Radius(6).Center().Border(1, kit.Color("border-button-default"))
              .Background(kit.Color(b.Hovered() ? "background-secondary-hover"
                                                : "background-primary-default"));
          b.Children([&] {
            Label(ui, Or(task.RetryLabel, "Retry"), 11, 550, kit.Color("text-primary"), "t");
          });
          if (b.Clicked()) p.OnRetryTask(task.ID);
        }
        if (task.CanRemove && p.OnRemoveTask) {
          IconAction(kit, ui, "remove", task.RemoveLabel, "Remove", 11, false,
                     [&] { p.OnRemoveTask(task.ID); });
        }
      });
    });
    if (receive) {
      ui.Column("prog").Padding(gui::Insets{0, 0, 0, 39}).Gap(4).Children([&] {
        ProgressBar(kit, ui, 4, TransferReceiveBar(kit, task));
        ui.Row("meta").AlignItems(gui::Align::kCenter).Justify(gui::Justify::kSpaceBetween).Gap(8)
            .Children([&] {
              Label(ui, task.MetaLeft, 10.5f, 400, kit.Color("text-tertiary"), "l")
                  .TabularFigures()
                  .MinWidth(0);
              if (!task.MetaRight.empty()) {
                Label(ui, task.MetaRight, 10.5f, 400, kit.Color("text-tertiary"), "r")
                    .TabularFigures()
                    .Shrink(0);
              }
            });
      });
    } else if (task.Direction == TransferDirectionSend && !task.Targets.empty()) {
      gui::El block = ui.Column("targets");
      block.Margin(gui::Insets{0, 0, 0, 39}).Padding(gui::Insets{6, 0, 0, 0}).Gap(5).Shadow(
          TopLine(kit));
      block.Children([&] {
        for (const TransferTargetRow& row : task.Targets) {
          TransferTargetLook look = TransferTargetRowLook(kit, row);
          ui.Column(gui::Key::Item(row.ID)).Gap(3).Children([&] {
            ui.Row("head").Gap(6).AlignItems(gui::Align::kCenter).Children([&] {
              Dot(ui, "dot", 6, look.dot);
              ui.Row("nw").Grow(1).MinWidth(0).Children([&] {
                gui::El n = Label(ui, row.Name, 11.5f, row.Muted ? 400 : 500,
                                  kit.Color(row.Muted ? "text-secondary" : "text-primary"), "name");
                n.MinWidth(0).Shrink(1);
                ui.Tooltip(n, row.Name);
              });
              Label(ui, row.Status, 11, 400, look.status, "st").TabularFigures().Shrink(0);
            });
            ui.Box("bar-wrap").Padding(gui::Insets{0, 0, 0, 12}).Children(
                [&] { ProgressBar(kit, ui, 3, look.bar); });
            if (!row.Reason.empty()) {
              ui.Box("reason").Padding(gui::Insets{0, 0, 0, 12}).Children([&] {
                ui.Text(row.Reason, "rt").FontSize(10.5f).TextColor(
                    kit.Color("foreground-icon-error"));
              });
            }
          });
        }
      });
    }
  });
}

void Popover(const Kit& kit, gui::Ui& ui, const TransferCenterProps& p, const std::string& label,
             gui::El& trigger) {
  std::optional<gui::Rect> anchor = trigger.Bounds();
  if (!anchor) return;
  gui::Placement place = p.CompactStrip
                             ? gui::Placement{gui::Side::kBottom, gui::SideAlign::kStart, 8, 8}
                             : gui::Placement{gui::Side::kRight, gui::SideAlign::kEnd, 10, 8};
  gui::El pop = ui.Popover(*anchor, place, "popover");
  gui::Size win = ui.WindowSize();
  pop.Width(std::min(382.0f, 0.92f * win.w)).Height(std::min(432.0f, 0.84f * win.h)).Radius(13)
      .Clip()
      .Background(kit.Color("background-popover"))
      .Border(1, kit.Color("separator-border"));
  kit.Shadowed(pop, "dropdown");
  std::string title = p.Title.empty() ? label : p.Title;
  pop.Role(gui::Role::kDialog).AccessibleName(title);
  pop.Children([&] {
    ui.Column("shell").Grow(1).MinHeight(0).Children([&] {
      // Header.
      ui.Row("hdr").Padding(gui::Insets{12, 14, 10, 14}).Gap(8).AlignItems(gui::Align::kCenter)
          .Shrink(0).Shadow(BottomLine(kit)).Children([&] {
            ui.Row("left").Grow(1).MinWidth(0).Gap(7).AlignItems(gui::Align::kCenter).Children(
                [&] {
                  Label(ui, title, 13.5f, 650, kit.Color("text-primary"), "title");
                  if (!p.CountLabel.empty()) {
                    bool active = p.ActiveCount > 0;
                    ui.Box("count").Padding(2, 7).Radius(999).Shrink(0)
                        .Background(active ? SendTint(kit)
                                           : kit.Color("background-secondary-default"))
                        .Children([&] {
                          Label(ui, p.CountLabel, 11, 600,
                                active ? AccentInk(kit) : kit.Color("text-secondary"), "ct")
                              .TabularFigures();
                        });
                  }
                });
            bool clear_off = p.DoneCount == 0 || !p.OnClearFinished;
            gui::El clear = ui.Button("clear");
            clear.Height(24).Padding(0, 7).Radius(6).Shrink(0).Center().Disabled(clear_off)
                .AutoDim(false);
            gui::Color ink = kit.Color(clear_off ? "text-disabled" : "text-secondary");
            if (!clear_off && clear.Hovered()) {
              clear.Background(kit.Color("background-secondary-hover"));
              ink = kit.Color("text-primary");
            }
            clear.Children([&] {
              Label(ui, Or(p.ClearFinishedLabel, "Clear"), 11.5f, 550, ink, "lbl");
            });
            if (!clear_off && clear.Clicked()) p.OnClearFinished();
            gui::El close = ui.Button("close");
            close.Size(24, 24).Radius(6).Shrink(0).Center();
            bool hov = close.Hovered();
            if (hov) close.Background(kit.Color("background-secondary-hover"));
            close.Children([&] {
              kit.Icon(ui, "dismiss", 13, "ic").TextColor(
                  kit.Color(hov ? "foreground-icon-primary" : "foreground-icon-secondary"));
            });
            ui.Tooltip(close, Or(p.CloseLabel, "Close"));
            if (close.Clicked() && p.Open != nullptr) *p.Open = false;
          });
      // Filter tabs.
      std::string cur = TransferFilterValue(p.Filter);
      ui.Row("filter").Height(36).Padding(0, 12).Gap(4).AlignItems(gui::Align::kCenter).Shrink(0)
          .Shadow(BottomLine(kit)).Children([&] {
            struct Tab {
              const char* value;
              const std::string& label;
              int count;
            } tabs[] = {{"all", p.TabAllLabel, p.TotalCount},
                        {"active", p.TabActiveLabel, p.ActiveCount},
                        {"done", p.TabDoneLabel, p.DoneCount}};
            for (const Tab& tab : tabs) {
              bool sel = cur == tab.value;
              gui::El b = ui.Button(gui::Key(tab.value));
              b.Height(24).Padding(0, 9).Radius(7).Shrink(0).Center().Gap(5);
              gui::Color ink = kit.Color(sel ? "text-primary" : "text-secondary");
              if (sel) {
                b.Background(kit.Color("background-secondary-default"));
              } else if (b.Hovered()) {
                b.Background(kit.Color("background-secondary-hover"));
                ink = kit.Color("text-primary");
              }
              b.Children([&] {
                Label(ui, Or(tab.label, tab.value), 11.5f, sel ? 650 : 550, ink, "t");
                Label(ui, Num(tab.count), 10.5f, 500, kit.Color("text-tertiary"), "n")
                    .TabularFigures();
              });
              if (b.Clicked() && p.Filter != nullptr) *p.Filter = tab.value;
            }
          });
      // Body.
      gui::El body = ui.Scroll("body");
      body.Grow(1).MinHeight(0).Padding(gui::Insets{8, 10, 10, 10});
      body.Children([&] {
        if (p.Tasks.empty()) {
          ui.Column("empty").Grow(1).Padding(48, 20).Center().Children([&] {
            ui.Text(Or(p.EmptyLabel, "No transfer tasks"), "msg").FontSize(12).TextColor(
                kit.Color("text-tertiary"));
          });
          return;
        }
        ui.Column("list").Gap(6).Role(gui::Role::kList).AccessibleName(p.Title).Children([&] {
          for (const TransferTaskItem& task : p.Tasks) TaskCard(kit, ui, task, p);
        });
      });
      // Footer.
      ui.Row("ftr").Height(38).Padding(0, 14).Gap(10).AlignItems(gui::Align::kCenter)
          .Justify(gui::Justify::kSpaceBetween).Shrink(0)
          .Background(kit.Color("background-secondary-default"))
          .Shadow(TopLine(kit))
          .Children([&] {
            int tone = p.FooterLeftTone;
            bool strong = tone == ToneSuccess || tone == ToneWarning || tone == ToneDanger;
            gui::Color c = tone == ToneSuccess   ? kit.Color("notification-success-foreground")
                           : tone == ToneWarning ? kit.Color("status-yellow-text")
                           : tone == ToneDanger  ? kit.Color("foreground-icon-error")
                                                 : kit.Color("text-secondary");
            Label(ui, p.FooterLeft, 11, strong ? 600 : 400, c, "left").TabularFigures();
            if (!p.CancelAllLabel.empty() && p.OnCancelAll) {
              gui::El b = ui.Button("cancel-all");
              b.Height(24).Padding(0, 7).Radius(6).Shrink(0).Center();
              if (b.Hovered()) b.Background(kit.Color("notification-error-background"));
              b.Children([&] {
                Label(ui, p.CancelAllLabel, 11.5f, 550, kit.Color("foreground-icon-error"), "t");
              });
              if (b.Clicked()) p.OnCancelAll();
            } else if (!p.AutoHidePill.empty()) {
              ui.Box("autohide").Padding(2, 7).Radius(999).Shrink(0)
                  .Background(kit.Color("notification-success-background"))
                  .Children([&] {
                    Label(ui, p.AutoHidePill, 10.5f, 600,
                          kit.Color("notification-success-foreground"), "t");
                  });
            } else if (!p.FooterRight.empty()) {
              Label(ui, p.FooterRight, 11, 400, kit.Color("text-secondary"), "right");
            }
          });
    });
  });
  if (pop.Dismissed() != gui::DismissReason::kNone && p.Open != nullptr) *p.Open = false;
}

}  // namespace

TransferBar TransferReceiveBar(const Kit& kit, const TransferTaskItem& t) {
  double v = t.Progress ? std::clamp(*t.Progress, 0.0, 100.0) : 100;
  switch (t.State) {
    case TransferStateDone:
      return {100, false, DockAlpha(kit.Color("notification-success-foreground"), 0.72f)};
    case TransferStateFailed:
      return {t.Progress ? std::max(v, 12.0) : 100, false,
              DockAlpha(kit.Color("foreground-icon-error"), 0.75f)};
    default:
      return {v, !t.Progress.has_value(), ReceiveAccent(kit)};
  }
}

TransferTargetLook TransferTargetRowLook(const Kit& kit, const TransferTargetRow& r) {
  double v = std::clamp(r.Progress, 0.0, 100.0);
  bool ind = r.Progress < 0;
  TransferTargetLook l{kit.Color("text-tertiary"), kit.Color("text-secondary"),
                       {v, ind, kit.Color("accent-500")}};
  switch (r.Tone) {
    case ToneSuccess: {
      gui::Color c = kit.Color("notification-success-foreground");
      l = {c, c, {100, false, DockAlpha(c, 0.65f)}};
      break;
    }
    case ToneInfo:
      l.dot = kit.Color("accent-500");
      break;
    case ToneWarning: {
      gui::Color c = kit.Color("status-yellow-text");
      l = {c, c, {100, false, DockAlpha(c, 0.75f)}};
      break;
    }
    case ToneDanger: {
      gui::Color c = kit.Color("foreground-icon-error");
      l = {c, c, {std::max(v, 12.0), false, DockAlpha(c, 0.75f)}};
      break;
    }
    default:
      if (r.Queued) l.bar = {8, false, DockAlpha(kit.Color("text-tertiary"), 0.35f)};
  }
  return l;
}

gui::Color TransferStatusTextColor(const Kit& kit, uint8_t direction, int tone) {
  switch (tone) {
    case ToneSuccess:
      return kit.Color("notification-success-foreground");
    case ToneInfo:
      return direction == TransferDirectionReceive ? ReceiveInk(kit) : AccentInk(kit);
    case ToneWarning:
      return kit.Color("status-yellow-text");
    case ToneDanger:
      return kit.Color("foreground-icon-error");
    default:
      return kit.Color("text-secondary");
  }
}

gui::Color TransferAccentFor(const Kit& kit, uint8_t direction, int tone) {
  switch (tone) {
    case ToneNeutral:
      return kit.Color("text-secondary");
    case ToneSuccess:
      return kit.Color("status-lime-text");
    case ToneWarning:
      return kit.Color("status-yellow-text");
    case ToneDanger:
      return kit.Color("foreground-icon-error");
    default:
      return direction == TransferDirectionReceive ? ReceiveAccent(kit) : kit.Color("accent-500");
  }
}

std::optional<TransferArc> TransferRingArc(bool active, std::optional<double> progress,
                                           int64_t frame_ns, bool reduced) {
  constexpr float kPi = std::numbers::pi_v<float>;
  TransferArc a{-kPi / 2, 2 * kPi, 0};
  if (active && progress) {
    a.sweep = 2 * kPi * float(std::clamp(*progress, 0.0, 100.0) / 100);
  } else if (active) {
    a.sweep = 1.7592918860102842f;
    if (!reduced) {
      constexpr int64_t kTurn = 1'150'000'000;
      a.start += 2 * kPi * float(frame_ns % kTurn) / float(kTurn);
    }
  }
  if (a.sweep <= 0.01f) return std::nullopt;
  a.segments = std::max(6, int(10 * a.sweep));
  return a;
}

std::string TransferFilterValue(const std::string* filter) {
  return filter != nullptr && !filter->empty() ? *filter : "all";
}

void TransferCenter(const Kit& kit, gui::Ui& ui, const TransferCenterProps& p) {
  if (!p.Visible) {
    if (p.Open != nullptr) *p.Open = false;
    return;
  }
  std::string label = !p.TriggerLabel.empty() ? p.TriggerLabel
                      : !p.Title.empty()      ? p.Title
                                              : "Transfers";
  gui::El trigger = TransferTrigger(kit, ui, p, label);
  if (trigger.Clicked() && p.Open != nullptr) *p.Open = !*p.Open;
  if (p.Open == nullptr || !*p.Open) return;
  Popover(kit, ui, p, label, trigger);
}

}  // namespace zuvi::desktopkit
