#include "app/desktop/internal/desktopkit/delivery.h"

#include <algorithm>
#include <cmath>

#include "app/desktop/internal/desktopkit/actionbar.h"
#include "app/desktop/internal/desktopkit/nav_common.h"
#include "gui/painter.h"

namespace zuvi::desktopkit {

std::string DeliveryNamesLine(const std::vector<DeliveryTargetItem>& targets) {
  std::string out;
  for (const DeliveryTargetItem& t : targets) {
    if (t.Label.empty()) continue;
    if (!out.empty()) out += " · ";
    out += t.Label;
  }
  return out;
}

DeliverySegment DeliveryMeterSegment(const Kit& kit, const DeliveryTargetItem& t) {
  if (t.Active) {
    float f = t.Value ? std::clamp(float(*t.Value) / 100, 0.06f, 1.0f) : 0.88f;
    return {f, kit.Color("accent-500")};
  }
  switch (t.Tone) {
    case ToneSuccess:
      return {std::nullopt, t.Confirmed ? kit.Color("notification-success-foreground")
                                        : gui::MixOklab(kit.Color("notification-success-foreground"),
                                                        kit.Color("separator-border-strong"), 0.45f)};
    case ToneDanger:
      return {std::nullopt, kit.Color("foreground-icon-error")};
    case ToneWarning:
      return {std::nullopt, kit.Color("status-orange-text")};
    default:
      return {std::nullopt, kit.Color("border-button-hover")};
  }
}

std::optional<float> DeliveryStripShare(const DeliveryTargetItem& t, bool reduced) {
  if (!t.Active) return std::nullopt;
  if (t.Value) return std::clamp(float(*t.Value) / 100, 0.0f, 1.0f);
  if (reduced) return 0.72f;
  return std::nullopt;
}

gui::Color DeliveryDotColor(const Kit& kit, int tone) {
  switch (tone) {
    case ToneSuccess:
      return kit.Color("notification-success-foreground");
    case ToneInfo:
      return kit.Color("accent-500");
    case ToneWarning:
      return kit.Color("status-orange-text");
    case ToneDanger:
      return kit.Color("foreground-icon-error");
    default:
      return kit.Color("text-tertiary");
  }
}

namespace {

struct DeliveryState {
  std::string entryID;
  bool open = false;
};

void Stroke(gui::Painter& p, std::initializer_list<gui::Point> pts, float w, gui::Color c,
            float ox, float oy) {
  bool first = true;
  for (gui::Point q : pts) {
    if (first) {
      p.MoveTo(ox + q.x, oy + q.y);
    } else {
      p.LineTo(ox + q.x, oy + q.y);
    }
    first = false;
  }
  p.Stroke(gui::StrokeStyle{.width = w, .color = c, .round_caps = true, .round_joins = true});
}

void Badge(const Kit& kit, gui::Ui& ui, int tone) {
  std::string_view fill = "background-tertiary-default", mark = "text-secondary";
  switch (tone) {
    case ToneSuccess:
      fill = "notification-success-background";
      mark = "notification-success-foreground";
      break;
    case ToneInfo:
      fill = "notification-information-background";
      mark = "notification-information-foreground";
      break;
    case ToneWarning:
      fill = "status-yellow-background";
      mark = "status-yellow-text";
      break;
    case ToneDanger:
      fill = "notification-error-background";
      mark = "notification-error-foreground";
      break;
    default:
      break;
  }
  gui::El b = ui.Box("badge");
  b.Size(18, 18).Radius(9).Shrink(0).Center().Background(kit.Color(fill)).AccessibilityHidden();
  gui::Color ink = kit.Color(mark);
  if (tone == ToneInfo) {
    b.Children([&] { kit.Spinner(ui, 12, ink, "spin"); });
    return;
  }
  bool check = tone == ToneSuccess;
  b.Paint([check, ink](gui::Painter& p, gui::Size s) {
    float cx = s.w / 2, cy = s.h / 2;
    if (check) {
      Stroke(p, {{-3.2f, 0.2f}, {-0.9f, 2.5f}, {3.4f, -2.4f}}, 1.7f, ink, cx, cy);
    } else {
      Stroke(p, {{0, -3.6f}, {0, 0.8f}}, 1.7f, ink, cx, cy);
      Stroke(p, {{0, 3.1f}, {0, 3.2f}}, 1.7f, ink, cx, cy);
    }
  });
}

void Chevron(const Kit& kit, gui::Ui& ui, bool expanded) {
  gui::El c = ui.Box("ic");
  c.Size(12, 12).Shrink(0).AccessibilityHidden();
  gui::Color ink = kit.Color("text-secondary");
  c.Paint([expanded, ink](gui::Painter& p, gui::Size s) {
    float cx = s.w / 2, cy = s.h / 2;
    if (expanded) {
      Stroke(p, {{-3.2f, 1.5f}, {0, -1.8f}, {3.2f, 1.5f}}, 1.5f, ink, cx, cy);
    } else {
      Stroke(p, {{-3.2f, -1.5f}, {0, 1.8f}, {3.2f, -1.5f}}, 1.5f, ink, cx, cy);
    }
  });
}

struct RowLook {
  std::string_view icon, status;
  int weight;
};

RowLook LookOf(const Kit& kit, const DeliveryTargetItem& t) {
  switch (t.Tone) {
    case ToneSuccess:
      return {"text-tertiary", t.Confirmed ? "status-lime-text" : "text-secondary", 400};
    case ToneInfo:
      return {"accent-500", kit.Dark ? "accent-300" : "accent-600", 600};
    case ToneWarning:
      return {"status-orange-text", "status-orange-text", 600};
    case ToneDanger:
      return {"foreground-icon-error", "text-error-primary", 600};
    default:
      return {"text-tertiary", "text-secondary", 400};
  }
}

constexpr int64_t kBandNs = 1'150'000'000;

bool Row(const Kit& kit, gui::Ui& ui, int index, bool compact, const DeliveryTargetItem& t,
         gui::Color border) {
  bool retry = false;
  RowLook look = LookOf(kit, t);
  gui::El row = ui.Row(gui::Key::Item(t.ID));
  row.Height(40).Shrink(0).Padding(0, 12).Gap(8).AlignItems(gui::Align::kCenter);
  row.Role(gui::Role::kListItem).AccessibleName(t.Label + ", " + t.Status);
  if (t.Tone == ToneDanger) {
    row.Background(DockAlpha(kit.Color("foreground-icon-error"), kit.Dark ? 0.075f : 0.045f));
  }
  bool reduced = ui.ReducedMotion();
  std::optional<float> share = DeliveryStripShare(t, reduced);
  bool band = t.Active && !t.Value && !reduced;
  if (band) ui.RequestAnimationFrame();
  int64_t ns = ui.FrameTime() * 1'000'000;
  gui::Color accent = kit.Color("accent-500");
  bool active = t.Active, sep = index > 0, still = t.Active && !t.Value && reduced;
  row.Paint([=](gui::Painter& p, gui::Size s) {
    if (sep) {
      p.AddRect(gui::Rect{0, 0, s.w, 1});
      p.Fill(border);
    }
    if (!active) return;
    float y = s.h - 2.5f;
    p.AddRect(gui::Rect{0, y, s.w, 2.5f});
    p.Fill(DockAlpha(accent, 0.16f));
    if (share && *share > 0) {
      p.AddRect(gui::Rect{0, y, s.w * *share, 2.5f});
      p.Fill(still ? DockAlpha(accent, 0.75f) : accent);
    } else if (band) {
      float bw = 0.38f * s.w;
      float e = gui::CubicBezier{0.4f, 0, 0.2f, 1}.Eval(float(ns % kBandNs) / float(kBandNs));
      p.Save();
      p.AddRect(gui::Rect{0, y, s.w, 2.5f});
      p.Clip();
      p.AddRoundedRect(gui::Rect{-bw + (s.w + bw) * e, y, bw, 2.5f}, gui::Corners::All(1.25f));
      p.Fill(DockAlpha(accent, 0.95f));
      p.Restore();
    }
  });
  row.Children([&] {
    if (t.Image) {
      ui.Image(t.Image, "icon").Size(14, 14).ImageFit(gui::ImageFit::kContain).Shrink(0)
          .AccessibilityHidden();
    } else {
      kit.Icon(ui, t.Icon.empty() ? "desktop" : t.Icon, 14, "icon").TextColor(kit.Color(look.icon));
    }
    ui.Row("name-group").Grow(1).MinWidth(0).Gap(5).AlignItems(gui::Align::kCenter).Children([&] {
      gui::El n = ui.Text(t.Label, "name");
      n.FontSize(12.5f).FontWeight(550).TextColor(kit.Color("text-primary")).SingleLine().MinWidth(
          0).Shrink(1);
      ui.Tooltip(n, t.Label);
      if (t.External && !t.ChannelLabel.empty()) {
        ui.Box("ch").Padding(1, 5).Radius(4).Shrink(0)
            .Background(kit.Dark ? DockAlpha(kit.Color("text-primary"), 0.09f)
                                 : kit.Color("background-tertiary-default"))
            .Children([&] {
              ui.Text(t.ChannelLabel, "ch-t").FontSize(10).FontWeight(600).SingleLine().TextColor(
                  kit.Color("text-tertiary"));
            });
      }
    });
    ui.Row("trailing").Shrink(0).Gap(6).AlignItems(gui::Align::kCenter).Children([&] {
      if (t.Active && !t.Bytes.empty() && !compact) {
        ui.Text(t.Bytes, "bytes").FontSize(11).SingleLine().Shrink(0).TextColor(
            kit.Color("text-tertiary"));
      }
      gui::Color sc = kit.Color(look.status);
      gui::El st = ui.Box("st-wrap");
      st.Padding(gui::Insets{1, 0, 1, 0}).Shrink(0);
      st.Children([&] {
        ui.Text(t.Status, "st").FontSize(11.5f).FontWeight(look.weight).SingleLine().TextColor(sc);
      });
      if (!t.Reason.empty()) {
        gui::Color dash = DockAlpha(sc, 0.45f);
        st.Paint([dash](gui::Painter& p, gui::Size s) {
          for (float x = 0; x < s.w; x += 4) {
            p.AddRect(gui::Rect{x, s.h - 0.5f, std::min(2.2f, s.w - x), 1});
          }
          p.Fill(dash);
        });
        ui.Tooltip(st, t.Reason);
      }
      if (t.Retryable) {
        bool off = t.RetryDisabled || t.RetryBusy;
        gui::El b = ui.Button("retry");
        b.Height(22).Padding(0, 7).Radius(6).Shrink(0).Center().Disabled(off).AutoDim(false);
        bool hov = !off && b.Hovered();
        b.Background(hov ? kit.Color("background-secondary-hover") : kit.CardSurface())
            .Border(1, kit.Color(hov ? "border-button-hover" : "border-button-default"));
        gui::Color ink = kit.Color(t.RetryDisabled ? "foreground-disabled" : "text-primary");
        std::string label = t.RetryLabel.empty() ? "重试" : t.RetryLabel;
        b.AccessibleName(label + " " + t.Label).Busy(t.RetryBusy);
        b.Children([&] {
          ui.Row("rb").Gap(3).AlignItems(gui::Align::kCenter).Children([&] {
            if (t.RetryBusy) {
              kit.Spinner(ui, 11, accent, "ric");
            } else {
              kit.Icon(ui, "retry", 11, "ric").TextColor(ink);
            }
            ui.Text(label, "rl").FontSize(11).FontWeight(600).SingleLine().TextColor(ink);
          });
        });
        if (!off && b.Clicked()) retry = true;
      }
    });
  });
  return retry;
}

}  // namespace

DeliveryCardResult DeliveryCard(const Kit& kit, gui::Ui& ui, const DeliveryCardProps& p) {
  DeliveryCardResult r;
  gui::Color border = kit.Color("separator-border");
  gui::Color surface = p.InDrawer ? kit.DrawerInnerSurface() : kit.SubtleCardSurface();
  if (p.Targets.empty()) {
    gui::El line = ui.Row("delivery-fallback");
    line.Padding(9, 12).Gap(8).Radius(10).AlignItems(gui::Align::kCenter).Background(surface)
        .Border(1, border);
    line.Children([&] {
      Dot(ui, "dot", 6.5f, DeliveryDotColor(kit, p.FallbackTone));
      ui.Row("text").Gap(0).AlignItems(gui::Align::kCenter).Grow(1).MinWidth(0).Children([&] {
        if (!p.FallbackLabel.empty()) {
          ui.Text(p.FallbackLabel, "prefix").FontSize(12).SingleLine().Shrink(0).TextColor(
              kit.Color("text-secondary"));
        }
        ui.Text(p.FallbackValue, "val").FontSize(12).FontWeight(600).SingleLine().MinWidth(0)
            .Shrink(1).TextColor(kit.Color("text-primary"));
      });
    });
    r.Card = line;
    return r;
  }
  gui::El card = ui.Column("delivery-card");
  card.Radius(10).Clip().Background(surface).Border(1, border);
  DeliveryState& st = card.State<DeliveryState>("delivery-open", DeliveryState{p.EntryID, p.DefaultOpen});
  if (st.entryID != p.EntryID) st = DeliveryState{p.EntryID, p.DefaultOpen};
  std::string names = DeliveryNamesLine(p.Targets);
  card.Children([&] {
    gui::El trig = ui.Button("trigger");
    trig.Height(50).Shrink(0).Padding(0, 12).AlignItems(gui::Align::kStretch);
    trig.AccessibleName(p.Summary);
    if (trig.Hovered()) trig.Background(kit.Color("background-secondary-hover"));
    if (trig.Clicked()) st.open = !st.open;
    bool open = st.open;
    trig.Children([&] {
      ui.Column("inner").Grow(1).Justify(gui::Justify::kCenter).Gap(7).Children([&] {
        ui.Row("top").Height(20).Gap(7).AlignItems(gui::Align::kCenter).Children([&] {
          Badge(kit, ui, p.Tone);
          ui.Text(p.Summary, "sum").FontSize(12.5f).FontWeight(600).SingleLine().Shrink(0)
              .TextColor(kit.Color("text-primary"));
          if (!open && !names.empty()) {
            ui.Text(names, "preview").FontSize(11.5f).SingleLine().Grow(1).MinWidth(0).TextColor(
                kit.Color("text-tertiary"));
          } else {
            ui.Box("spacer").Grow(1).MinWidth(0);
          }
          ui.Row("chev-wrap").Gap(2).AlignItems(gui::Align::kCenter).Shrink(0).Children([&] {
            std::string hint = open ? (p.CollapseLabel.empty() ? "收起" : p.CollapseLabel)
                                    : (p.ExpandLabel.empty() ? "明细" : p.ExpandLabel);
            ui.Text(hint, "lbl").FontSize(11).SingleLine().TextColor(kit.Color("text-secondary"));
            Chevron(kit, ui, open);
          });
        });
        ui.Row("meter").Height(4).Gap(3).Shrink(0).AccessibilityHidden().Children([&] {
          for (size_t i = 0; i < p.Targets.size(); ++i) {
            DeliverySegment seg = DeliveryMeterSegment(kit, p.Targets[i]);
            gui::El s = ui.Box(gui::Key::Index(int64_t(i)));
            s.Grow(1).Basis(gui::Length::Px(0)).Height(4).Radius(2).Clip();
            if (seg.bar) {
              s.Background(kit.Color("notification-information-background"));
              float share = *seg.bar;
              gui::Color c = seg.fill;
              s.Paint([share, c](gui::Painter& pt, gui::Size sz) {
                pt.AddRoundedRect(gui::Rect{0, 0, sz.w * share, sz.h}, gui::Corners::All(sz.h / 2));
                pt.Fill(c);
              });
            } else {
              s.Background(seg.fill);
            }
          }
        });
      });
    });
    if (open) {
      gui::El list = ui.Column("targets");
      list.Role(gui::Role::kList).AccessibleName(p.Title);
      list.Background(kit.Dark ? kit.WorkspaceCanvas() : kit.CardSurface())
          .Shadow(gui::Shadow{0, 1, 0, 0, border, true});
      list.Children([&] {
        for (size_t i = 0; i < p.Targets.size(); ++i) {
          if (Row(kit, ui, int(i), p.Compact, p.Targets[i], border)) {
            r.RetryTarget = p.Targets[i].RetryTarget;
            r.RetryID = p.Targets[i].ID;
          }
        }
      });
    }
  });
  r.Card = card;
  r.Open = st.open;
  return r;
}

}  // namespace zuvi::desktopkit
