// The base kit's modal dialog and the dismissible announcement card.
#include <algorithm>
#include <cmath>
#include <string>

#include "app/desktop/vadorir/fatal.h"
#include "app/desktop/vadorir/kit.h"

namespace zuvi::vadorir {
namespace {

constexpr int64_t kAnnouncementMs = 250;

float EaseOutCubic(float t) { return 1 - std::pow(1 - t, 3.0f); }
float EaseInOutCubic(float t) {
  return t < 0.5f ? 4 * t * t * t : 1 - std::pow(2 - 2 * t, 3.0f) / 2;
}

// The announcement's presence value this frame.
float Presence(const AnnouncementState& st, int64_t now) {
  int64_t since = now - st.start_ms - st.delay_ms;
  if (since <= 0) return st.from;
  float t = std::min(1.0f, float(since) / float(kAnnouncementMs));
  float e = st.ease_in_out ? EaseInOutCubic(t) : EaseOutCubic(t);
  return st.from + (st.to - st.from) * e;
}

void Jump(AnnouncementState& st, float v) {
  st.from = st.to = v;
  st.delay_ms = 0;
}

}  // namespace

gui::El Kit::Dialog(gui::Ui& ui, bool* open, std::string_view title, std::string_view description,
                    const std::function<void()>& body, float width) const {
  if (open == nullptr) Fatal("vadorir: Dialog requires Open");
  if (!*open) return {};
  gui::DialogOptions opts;
  opts.backdrop = Color("dialog-backdrop");
  gui::PresenceSpec presence;
  presence.enter = presence.exit = gui::PresencePose{0, 0, 0, 0.85f, 4};
  presence.enter_motion = presence.exit_motion = gui::Motion::Tween(
      int64_t(Number("dialog-ms")), gui::CubicBezier{0.32f, 0.72f, 0, 1});
  opts.presence = presence;
  gui::El panel = ui.Dialog("vadorir.dialog", opts);
  gui::Size win = ui.WindowSize();
  float w = width > 0 ? width : 480;
  panel.Width(std::min(w, win.w - 32)).MaxHeight(win.h - 32).FocusRingOff();
  panel.AccessibleName(title).AccessibleDescription(description);
  panel.Padding(Number("dialog-padding")).Gap(Number("dialog-header-body-gap"));
  panel.Radius(Number("dialog-radius")).Background(Color("background-dialog"));
  AddShadows(panel, "xs");
  panel.Children([&] {
    ui.Column("heading").Gap(4).Children([&] {
      ui.NextKey("title");
      Text(ui, title, "title-2-medium").HeadingLevel(2);
      if (!description.empty()) {
        ui.NextKey("description");
        Text(ui, description, "body-regular").TextColor(Color("text-secondary"));
      }
    });
    if (body) body();
  });
  if (panel.Dismissed() != gui::DismissReason::kNone) *open = false;
  return panel;
}

AnnouncementResult Kit::Announcement(gui::Ui& ui, const AnnouncementSpec& spec) const {
  AnnouncementResult out;
  gui::El owner = ui.Box("owner");
  owner.Absolute(0, 0).Size(0, 0).PassThrough();
  AnnouncementState& st = owner.State<AnnouncementState>("vadorir.announcement");
  int64_t now = ui.FrameTime();
  bool shown = spec.Open != nullptr ? *spec.Open : !st.dismissed;
  bool instant = spec.Delay <= 0 || ui.ReducedMotion();
  auto enter = [&] {
    st.present = true;
    if (instant) {
      Jump(st, 1);
    } else {
      st.entering = true;
      Jump(st, 0);
    }
  };
  if (!st.initialized) {
    st.initialized = true;
    if (shown) {
      enter();
    } else {
      st.present = false;
      Jump(st, 0);
    }
  } else if (shown && !st.present) {
    st.dismissed = false;
    enter();
  }
  float target = shown ? 1 : 0;
  if (!shown) st.entering = false;
  float p = Presence(st, now);
  if (ui.ReducedMotion()) {
    Jump(st, target);
    p = target;
  } else if (st.to != target) {
    // A new target: ease from where the value is now.
    st.from = p;
    st.to = target;
    st.start_ms = now;
    st.delay_ms = shown ? std::max<int64_t>(0, spec.Delay) : 0;
    st.ease_in_out = !shown;
  }
  if (p != st.to) ui.RequestAnimationFrame();
  if (shown && p >= 0.999f) st.entering = false;
  if (st.present && !shown && p <= 0.001f) {
    st.present = false;
    out.Closed = true;
    ui.RequestFrame();
    return out;
  }
  if (!st.present) return out;

  gui::El card = ui.Column("card");
  card.AlignSelf(gui::Align::kStretch).AlignItems(gui::Align::kStart).Gap(12).Padding(12);
  card.Radius(12).Border(1, Color("border-button-default"));
  card.Background(Color("background-primary-default"));
  if (p < 0.999f) {
    float s = 0.85f + 0.15f * p;
    card.Opacity(p).Scale(s, s).Blur(6 * (1 - p));
    if (st.entering) card.Translate(0, 15 * (1 - p));
  }
  card.Role(gui::Role::kRegion).AccessibleName(spec.Title);
  if (!shown) card.PassThrough().AccessibilityHidden();
  card.Children([&] {
    ui.Column("content").AlignSelf(gui::Align::kStretch).AlignItems(gui::Align::kStart).Gap(4)
        .Children([&] {
          gui::El icon = ui.Box("icon");
          icon.Size(20, 20).Shrink(0).TextColor(Color("foreground-icon-secondary")).PassThrough();
          icon.AccessibilityHidden();
          icon.Children([&] {
            if (spec.Leading) {
              spec.Leading(20);
            } else if (!spec.Icon.empty()) {
              IconEl(ui, spec.Icon, 20, "glyph");
            } else {
              ui.Image(DefaultAnnouncementIcon(), "glyph").Size(20, 20);
            }
          });
          ui.Column("text").AlignSelf(gui::Align::kStretch).AlignItems(gui::Align::kStart).Gap(2)
              .Children([&] {
                ui.NextKey("title");
                Text(ui, spec.Title, "body-medium").AlignSelf(gui::Align::kStretch);
                if (!spec.Description.empty()) {
                  ui.NextKey("description");
                  Text(ui, spec.Description, "body-2-medium")
                      .TextColor(Color("text-secondary"))
                      .AlignSelf(gui::Align::kStretch);
                }
              });
        });
    if (!spec.Action.empty()) {
      ui.NextKey("action");
      ButtonSpec secondary;
      secondary.Variant = "secondary";
      secondary.Size = "small";
      gui::El action = Button(ui, spec.Action, secondary);
      action.AlignSelf(gui::Align::kStretch).Justify(gui::Justify::kCenter);
      if (action.Clicked() && shown) out.ActionClicked = true;
    }
    if (spec.Dismissible) {
      ui.NextKey("close");
      gui::El close =
          CloseButton(ui, "xs", spec.DismissLabel.empty() ? "Dismiss" : spec.DismissLabel, false);
      close.Absolute({}, 12, 12);
      if (close.Clicked() && shown) {
        out.Dismissed = true;
        if (spec.Open != nullptr) {
          *spec.Open = false;
        } else {
          st.dismissed = true;
        }
        ui.RequestFrame();
      }
    }
  });
  out.Card = card;
  out.Shown = true;
  return out;
}

}  // namespace zuvi::vadorir
