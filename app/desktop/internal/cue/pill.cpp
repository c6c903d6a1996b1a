#include "app/desktop/internal/cue/pill.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "app/desktop/internal/cue/receive.h"
#include "app/desktop/internal/i18n/i18n.h"
#include "base/text.h"

namespace zuvi::cue {

namespace {

constexpr gui::Color kWhite = gui::Color::Rgb(0xFFFFFF);
constexpr float kPi = static_cast<float>(M_PI);

float Clamp01(float x) { return std::clamp(x, 0.0f, 1.0f); }
float Fract(double x) { return static_cast<float>(x - std::floor(x)); }

struct PhaseColors {
  gui::Color badge, accent;
};

PhaseColors ColorsOf(const Palette& p, ReceivePhase phase) {
  switch (phase) {
    case ReceivePhase::kCommitted:
      return {p.ok_bg, p.ok_fg};
    case ReceivePhase::kFailed:
      return {p.err_bg, p.err_fg};
    default:
      return {p.accent_soft, p.accent500};
  }
}

gui::El IconEl(gui::Ui& ui, std::shared_ptr<const gui::Image> image, float size, gui::Key key,
               gui::Color color) {
  gui::El el = ui.Image(std::move(image), key);
  el.Size(size, size).Shrink(0).TextColor(color).AccessibilityHidden();
  return el;
}

// A horizontal band that fades in from transparent to color at its middle and out again.
void Band(gui::Ui& ui, gui::Length left, gui::Length width, gui::Color color) {
  gui::Color clear = color;
  clear.a = 0;
  const gui::GradientStop stops[3] = {{0, clear}, {0.5f, color}, {1, clear}};
  ui.Box().Absolute(left, 0, {}, 0).Width(width).Gradient(stops, 90).PassThrough();
}

void AmbientWash(gui::Ui& ui, const Palette& p, const std::optional<ReceiveSnapshot>& s,
                 float strength, double anim_time) {
  if (!s || strength <= 0.01f) return;
  ui.Box("cue-wash").Absolute(0, 0, 0, 0).Radius(22).Clip().PassThrough().Children([&] {
    if (s->phase == ReceivePhase::kCommitted) {
      ui.Box().Absolute(0, 0, 0, 0).Background(WithAlphaMul(p.ok_wash, strength));
    } else if (s->phase == ReceivePhase::kFailed) {
      ui.Box().Absolute(0, 0, 0, 0).Background(WithAlphaMul(p.err_bg, strength));
    } else if (s->indeterminate) {
      const float t = Fract(anim_time / 1.5);
      Band(ui, gui::Pct(-45 + 145 * t), gui::Pct(45), WithAlphaMul(p.accent_wash_end, strength));
    } else {
      const float f = Clamp01(s->fraction);
      const gui::GradientStop stops[2] = {{0, WithAlphaMul(p.accent_wash_start, strength)},
                                          {1, WithAlphaMul(p.accent_wash_end, strength)}};
      ui.Box().Absolute(0, 0, {}, 0).Width(gui::Pct(f * 100)).Gradient(stops, 90);
    }
  });
}

// The bar inside the track; the track's last width places the shimmer.
void ProgressBar(gui::Ui& ui, gui::El& track, const ReceiveSnapshot& s, gui::Color accent,
                 double anim_time) {
  const bool receiving = s.phase == ReceivePhase::kReceiving;
  track.Children([&] {
    if (s.indeterminate && receiving) {
      const float t = Fract(anim_time / 1.25);
      const float g = (std::sin(kPi * t) * 0.08f + 0.34f) * 100;
      ui.Box("cue-recv-seg")
          .Absolute(gui::Pct(-g + (100 + g) * t), 0, {}, 0)
          .Width(gui::Pct(g))
          .Radius(1.75f)
          .Background(accent);
      return;
    }
    const std::optional<gui::Rect> last = track.Bounds();
    const float width = last ? last->w : 0;
    const float f = width * Clamp01(s.fraction);
    if (last && f <= 0.5f) return;
    gui::El fill = ui.Box("cue-recv-fill");
    fill.Absolute(0, 0, {}, 0)
        .Width(gui::Pct(Clamp01(s.fraction) * 100))
        .Radius(1.75f)
        .Background(accent)
        .Clip();
    if (receiving && f > 12) {
      fill.Children([&] {
        const float t = Fract(anim_time / 1.4);
        const float m = std::min(0.55f * f, 48.0f);
        Band(ui, -m + (m + f) * t, m, gui::Color::Rgb(0xFFFFFF).WithAlpha(115.0f / 255.0f));
      });
    }
  });
}

void ReceiveLayer(gui::Ui& ui, const Palette& p, const PillState& state,
                  const std::optional<ReceiveSnapshot>& s) {
  if (!s) return;
  const PhaseColors colors = ColorsOf(p, s->phase);
  const std::string& lang = state.language;
  ui.Row("cue-recv-layer")
      .Height(32)
      .Gap(9)
      .Padding(gui::Insets{0, 4, 0, 0})
      .AlignItems(gui::Align::kCenter)
      .Children([&] {
        gui::El badge = ui.Box("cue-recv-badge");
        badge.Size(30, 30).Shrink(0).Radius(15).Background(colors.badge).Center();
        if (s->phase == ReceivePhase::kCommitted) badge.Scale(1.04f, 1.04f);
        badge.Children([&] {
          gui::El icon =
              IconEl(ui, ReceiveStatusIconSVG(s->phase), 15, "cue-recv-ico", colors.accent);
          if (s->phase == ReceivePhase::kReceiving) {
            const double bob = ((1 - std::cos(2 * M_PI * state.anim_time / 1.35)) * 0.5) * 2.5 - 1;
            icon.Translate(0, static_cast<float>(bob));
          }
        });
        ui.Column("cue-recv-info")
            .MinWidth(196)
            .Grow(1)
            .Gap(4)
            .Justify(gui::Justify::kCenter)
            .Children([&] {
              ui.Row("cue-recv-top")
                  .Width(gui::Pct(100))
                  .Gap(12)
                  .Justify(gui::Justify::kSpaceBetween)
                  .AlignItems(gui::Align::kCenter)
                  .Children([&] {
                    ui.Text(FormatReceiveTitle(lang, s), "cue-recv-title")
                        .FontSize(12.5f)
                        .FontWeight(500)
                        .TextColor(p.text_primary)
                        .SingleLine()
                        .Shrink(1);
                    ui.Text(FormatReceiveBadgeText(lang, s), "cue-recv-pct")
                        .FontFamily("monospace")
                        .FontSize(11)
                        .FontWeight(600)
                        .TextColor(colors.accent)
                        .SingleLine()
                        .Shrink(0);
                  });
              ui.Row("cue-recv-bottom")
                  .Width(gui::Pct(100))
                  .Height(11)
                  .Gap(8)
                  .AlignItems(gui::Align::kCenter)
                  .Children([&] {
                    gui::El track = ui.Box("cue-recv-track");
                    track.MinWidth(96).Grow(1).Height(3.5f).Radius(2).Background(p.track_bg).Clip();
                    ProgressBar(ui, track, *s, colors.accent, state.anim_time);
                    const std::string bytes = FormatReceiveBytesText(lang, s);
                    if (!bytes.empty()) {
                      ui.Text(bytes, "cue-recv-bytes")
                          .FontFamily("monospace")
                          .FontSize(10.5f)
                          .TextColor(p.text_secondary)
                          .SingleLine()
                          .Shrink(0);
                    }
                  });
            });
      });
}

// Returns whether one of its buttons is hovered.
bool ActionLayer(gui::Ui& ui, const Palette& p, const PillCallbacks& cb, const PillState& state) {
  const api::CueSlot& slot = *state.slot;
  bool hovered = false;
  ui.Row("cue-action-layer").Height(32).Gap(6).AlignItems(gui::Align::kCenter).Children([&] {
    const api::CueActionItem& first = slot.actions[0];
    const std::string badge = FormatShortcutBadge(state.shortcut);
    const bool padded = !state.shortcut.empty();  // even when it shows no keycap
    const std::string primary_key = "cue-primary-" + first.key;
    gui::El primary = ui.Button(gui::Key(primary_key));
    primary.AccessibleName(first.title)
        .Height(32)
        .Padding(gui::Insets{0, padded ? 11.0f : 12.0f, 0, 12})
        .Gap(7)
        .Radius(16)
        .AlignItems(gui::Align::kCenter)
        .Justify(gui::Justify::kCenter)
        .Shrink(0)
        .Background(primary.Hovered() ? p.accent600 : p.accent500);
    if (primary.Pressed()) primary.Scale(0.98f, 0.98f);
    primary.Children([&] {
      IconEl(ui, ActionIconSVG(first.icon), 14, "ico", kWhite);
      ui.Text(first.title, "lbl").FontSize(12.5f).FontWeight(500).TextColor(kWhite).SingleLine();
      if (!badge.empty()) {
        ui.Box("keycap")
            .Padding(gui::Insets{2, 6, 2, 6})
            .Radius(999)
            .Background(p.keycap_bg)
            .Border(1, p.keycap_border)
            .Center()
            .Children([&] {
              ui.Text(badge, "keycap-txt")
                  .FontFamily("monospace")
                  .FontSize(10.5f)
                  .FontWeight(500)
                  .TextColor(kWhite)
                  .SingleLine();
            });
      }
    });
    hovered = hovered || primary.Hovered();
    if (primary.Clicked() && cb.trigger) cb.trigger(slot.cue_id, first.key);
    if (slot.actions.size() > 1) {
      ui.Box("cue-divider")
          .Size(1, 16)
          .Shrink(0)
          .Margin(gui::Insets{0, 2, 0, 2})
          .Background(p.border_strong);
    }
    for (size_t i = 1; i < std::min<size_t>(slot.actions.size(), 3); ++i) {
      const api::CueActionItem& a = slot.actions[i];
      const std::string key = "cue-sec-" + a.key;
      gui::El sec = ui.Button(gui::Key(key));
      sec.AccessibleName(a.title)
          .Height(32)
          .Padding(gui::Insets{0, 10, 0, 10})
          .Gap(5)
          .Radius(16)
          .AlignItems(gui::Align::kCenter)
          .Shrink(0);
      if (sec.Hovered()) sec.Background(p.subtle_hover);
      if (sec.Pressed()) sec.Scale(0.98f, 0.98f);
      sec.Children([&] {
        IconEl(ui, ActionIconSVG(a.icon), 14, "ico", p.text_primary);
        ui.Text(a.title, "lbl")
            .FontSize(12.5f)
            .FontWeight(400)
            .TextColor(p.text_primary)
            .SingleLine();
      });
      hovered = hovered || sec.Hovered();
      if (sec.Clicked() && cb.trigger) cb.trigger(slot.cue_id, a.key);
    }
  });
  return hovered;
}

void Body(gui::Ui& ui, const Palette& p, const PillCallbacks& cb, const PillState& state) {
  if (state.IsMorphing()) {
    const float t = state.morph_t;
    const float out = Ease(Clamp01(t / 0.68f));
    const float in = Ease(Clamp01((t - 0.12f) / 0.88f));
    ui.Box("cue-morph-body").Grow(1).Height(32).Clip().Children([&] {
      if (out < 0.99f) {
        ui.Row("cue-morph-out")
            .Absolute(0, 0, 0, 0)
            .Height(32)
            .AlignItems(gui::Align::kCenter)
            .Opacity(1 - out)
            .Translate(0, -6 * out)
            .Scale(1 - 0.02f * out, 1 - 0.02f * out)
            .Children([&] { ReceiveLayer(ui, p, state, state.prev_recv); });
      }
      if (in > 0.01f) {
        ui.Row("cue-morph-in")
            .Absolute(0, 0, 0, 0)
            .AlignItems(gui::Align::kCenter)
            .Opacity(in)
            .Translate(0, 7 * (1 - in))
            .Scale(0.98f + 0.02f * in, 0.98f + 0.02f * in)
            .Children([&] { ActionLayer(ui, p, cb, state); });
      }
    });
    return;
  }
  if (state.HasAction()) {
    ActionLayer(ui, p, cb, state);
  } else {
    ReceiveLayer(ui, p, state, state.receive);
  }
}

void CloseButton(gui::Ui& ui, const Palette& p, const PillCallbacks& cb, const PillState& state) {
  const bool cancel =
      !state.HasAction() && state.receive && state.receive->phase == ReceivePhase::kReceiving;
  gui::El button = ui.Button("cue-dismiss");
  const bool hovered = button.Hovered();
  button.AccessibleName(i18n::Translate(state.language, cancel ? "放弃接收" : "关闭"))
      .Size(30, 30)
      .Radius(15)
      .Center()
      .Shrink(0);
  if (button.Pressed()) button.Scale(0.95f, 0.95f);
  gui::Color icon = p.text_secondary;
  if (hovered) {
    button.Background(cancel ? p.err_bg : p.subtle_hover);
    icon = cancel ? p.err_fg : p.text_primary;
  }
  button.Children([&] { IconEl(ui, ActionIconSVG("close"), 12, "cue-dismiss-x", icon); });
  float ring = state.HasAction() ? 1.0f : 0.0f;
  if (state.IsMorphing()) ring = Ease(Clamp01((state.morph_t - 0.1f) / 0.7f));
  if (ring > 0.01f) {
    const float progress = state.progress;
    const gui::Color track = WithAlphaMul(p.border, ring);
    const gui::Color arc = WithAlphaMul(p.accent500, ring);
    button.Paint([=](gui::Painter& painter, gui::Size size) {
      DrawCountdownRing(painter, size, progress, track, arc);
    });
  }
  if (button.Clicked()) {
    if (cancel) {
      if (cb.cancel_receive) cb.cancel_receive(state.receive->operation_id);
    } else if (cb.dismiss) {
      cb.dismiss(state.HasAction() ? state.slot->cue_id : std::string());
    }
  }
}

// The pill's drop shadows, the far one first.
std::array<gui::Shadow, 2> DropShadows(const Palette& p) {
  return {gui::Shadow{.y = p.shadow_far_y, .blur = p.shadow_far_blur, .color = p.shadow_far},
          gui::Shadow{.y = p.shadow_near_y, .blur = p.shadow_near_blur, .color = p.shadow_near}};
}

}  // namespace

gui::Insets PillStage() {
  static const gui::Insets stage = [] {
    gui::Insets room{14, 32, 42, 32};
    for (bool dark : {false, true}) {
      for (const gui::Shadow& s : DropShadows(PaletteFor(dark))) {
        const gui::Insets reach = gui::ShadowReach(s);
        room.top = std::max(room.top, std::ceil(reach.top));
        room.right = std::max(room.right, std::ceil(reach.right));
        room.bottom = std::max(room.bottom, std::ceil(reach.bottom));
        room.left = std::max(room.left, std::ceil(reach.left));
      }
    }
    return room;
  }();
  return stage;
}

void RenderPill(gui::Ui& ui, const PillCallbacks& cb, const PillState& state) {
  ui.theme().background = gui::Color{};
  if (!state.HasAction() && !state.receive) return;
  const Palette p = PaletteFor(ui.theme().dark);
  const bool morphing = state.IsMorphing();
  std::string key = "cue-pill";
  if (state.HasAction() && !morphing) {
    key = "cue-pill-" + state.slot->cue_id;
  } else if (state.receive) {
    key = "cue-pill-recv-" + state.receive->operation_id;
  }
  gui::El pill;
  ui.Row("cue-stage")
      .Width(gui::Pct(100))
      .Height(gui::Pct(100))
      .AlignItems(gui::Align::kStart)
      .Justify(gui::Justify::kCenter)
      .Padding(PillStage())
      .Children([&] {
        pill = ui.Row(gui::Key(key));
        pill.Role(gui::Role::kToolbar)
            .AccessibleName(i18n::Translate(state.language, "快捷操作"))
            .Height(kPillHeight)
            .Padding(gui::Insets{5, 6, 5, 6})
            .Gap(6)
            .AlignItems(gui::Align::kCenter)
            .Shrink(0)
            .Radius(22)
            .Background(p.cue_bg)
            .Border(1, p.cue_border)
            .Shadow({.x = 0, .y = 1, .color = p.cue_highlight, .inset = true})
            .Shadow(DropShadows(p)[0])
            .Shadow(DropShadows(p)[1]);
        if (morphing) {
          const float r =
              static_cast<float>(EstimateReceivePillWidth(state.language, state.prev_recv));
          const float a = static_cast<float>(EstimateActionPillWidth(state.slot, state.shortcut));
          pill.Width(r + (a - r) * Ease(Clamp01(state.morph_t)));
        }
        pill.Children([&] {
          if (morphing) {
            AmbientWash(ui, p, state.prev_recv, std::pow(1 - Clamp01(state.morph_t / 0.78f), 4.0f),
                        state.anim_time);
          } else if (state.receive) {
            AmbientWash(ui, p, state.receive, 1, state.anim_time);
          }
          Body(ui, p, cb, state);
          CloseButton(ui, p, cb, state);
        });
      });
  if (cb.layout) {
    const std::optional<gui::Rect> bounds = pill.Bounds();
    if (bounds && bounds->w > 0 && bounds->h > 0) {
      cb.layout(state.HasAction() ? state.slot->cue_id : std::string(), bounds->x, bounds->y,
                bounds->w, bounds->h);
    } else {
      ui.RequestFrameAfter(1);
    }
  }
  if (cb.hover) cb.hover(pill.Hovered());
}

}  // namespace zuvi::cue
