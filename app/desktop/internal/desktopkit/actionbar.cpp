#include "app/desktop/internal/desktopkit/actionbar.h"

#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>

#include "base/text.h"

namespace zuvi::desktopkit {

std::string_view DockPhase(const ActionDockTransfer& t, bool picker_open) {
  if (t.Sending) return "sending";
  if (!t.ErrorLabel.empty()) return "failed";
  if (!t.SentLabel.empty()) return "sent";
  if (picker_open) return "pick";
  return "idle";
}

namespace {

std::string Lower(std::string_view s) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), int32_t(s.size())))
      .toLower()
      .toUTF8String(out);
  return out;
}

std::string_view Trim(std::string_view s) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::vector<ActionDockTarget> FilterDockTargets(const std::vector<ActionDockTarget>& targets,
                                                std::string_view last_target_id,
                                                std::string_view query) {
  std::string q = Lower(Trim(query));
  std::vector<const ActionDockTarget*> match;
  for (const ActionDockTarget& t : targets) {
    if (q.empty() || Lower(t.Name).find(q) != std::string::npos) match.push_back(&t);
  }
  std::vector<ActionDockTarget> out;
  out.reserve(match.size());
  for (const ActionDockTarget* t : match) {
    if (t->Online && t->ID == last_target_id) out.push_back(*t);
  }
  for (const ActionDockTarget* t : match) {
    if (t->Online && t->ID != last_target_id) out.push_back(*t);
  }
  for (const ActionDockTarget* t : match) {
    if (!t->Online) out.push_back(*t);
  }
  return out;
}

MorphBox EstimateDockBox(const ActionDockProps& props, std::string_view phase, bool sheet,
                         const std::vector<ActionDockTarget>& filtered, float sheet_width,
                         float last_row_width) {
  if (sheet) {
    float h = 64;
    if (!filtered.empty()) {
      bool on = false, off = false;
      for (const ActionDockTarget& t : filtered) (t.Online ? on : off) = true;
      float g = float(int(on) + int(off));
      h = 34 * float(filtered.size()) + 22 * g + 12;
    }
    return MorphBox{sheet_width, std::min(h, 220.0f) + 40 + 44 + 2, 18};
  }
  float w = last_row_width;
  if (w < 160) {
    w = phase == "pick"      ? 84 * float(props.Targets.size()) + 130
        : phase == "sent"    ? 210
        : phase == "failed"  ? 250
        : phase == "sending" ? 300
                             : 320;
  }
  return MorphBox{w, 44, 22};
}

float DockSheetWidth(float last_width) {
  return last_width > 0 ? std::min(std::max(last_width - 24, 260.0f), 368.0f) : 368;
}

const ActionDockTarget* QuickSendTarget(const ActionDockProps& props) {
  if (!props.LastTargetID.empty()) {
    for (const ActionDockTarget& t : props.Targets) {
      if (t.ID == props.LastTargetID) return &t;
    }
  }
  for (const ActionDockTarget& t : props.Targets) {
    if (t.Online) return &t;
  }
  return props.Targets.empty() ? nullptr : &props.Targets.front();
}

std::string QuickSendName(std::string_view name) {
  // Code point boundaries: bytes that do not continue a sequence.
  std::vector<size_t> starts;
  for (size_t i = 0; i < name.size(); ++i) {
    if ((static_cast<unsigned char>(name[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  if (starts.size() <= 10) return std::string(name);
  return std::string(name.substr(0, starts[9])) + "…";
}

gui::Color DockAlpha(gui::Color c, float share) {
  float x = float(c.a) / 255.0f * share;
  c.a = x <= 0 ? 0 : x >= 1 ? 255 : uint8_t(x * 255 + 0.5f);
  return c;
}

namespace {

// Digit keys 1..6 as window shortcuts.
constexpr gui::KeyCode kDigits[] = {gui::KeyCode::k1,
                                    gui::KeyCode(int(gui::KeyCode::k1) + 1),
                                    gui::KeyCode(int(gui::KeyCode::k1) + 2),
                                    gui::KeyCode(int(gui::KeyCode::k1) + 3),
                                    gui::KeyCode(int(gui::KeyCode::k1) + 4),
                                    gui::KeyCode(int(gui::KeyCode::k1) + 5)};

}  // namespace

ActionDockResult ActionDock(const Kit& kit, gui::Ui& ui, const ActionDockProps& props) {
  ActionDockResult result;
  gui::El root = ui.Column("action-dock");
  root.AlignItems(gui::Align::kCenter).Gap(8).Shrink(0);
  if (props.Floating) {
    root.Absolute(gui::Length::Px(0), {}, gui::Length::Px(0), gui::Length::Px(16))
        .Padding(0, 8)
        .ZIndex(2)
        .PassThrough();
  }
  ActionDockState& st = root.State<ActionDockState>("desktopkit.actiondock.state");
  bool& open = props.PickerOpen != nullptr ? *props.PickerOpen : st.pickerOpen;
  bool reduced = ui.ReducedMotion();

  // Phase, with the open flag and the More menu closed by the transfer phases.
  std::string_view phase = DockPhase(props.Transfer, open);
  if (phase == "sending" || phase == "failed" || phase == "sent") {
    open = false;
    st.moreOpen = false;
  } else if (phase == "pick") {
    st.moreOpen = false;
  }
  constexpr gui::KeyChord kEsc{gui::KeyCode::kEscape, gui::kModNone};
  if (open && ui.Shortcut(kEsc)) {
    open = false;
    phase = "idle";
  }
  if (!st.initialized) {
    st.initialized = true;
    st.lastPhase = std::string(phase);
  } else if (st.lastPhase != phase) {
    if (phase == "pick") {
      st.search.clear();
      st.activeIndex = 0;
    }
    st.lastPhase = std::string(phase);
    if (!reduced) st.morphing = st.seedMorph = true;
  }
  if (reduced) st.morphing = st.seedMorph = false;

  bool sheet = phase == "pick" && DockSheetMode(props);
  std::vector<ActionDockTarget> filtered;
  bool down = false, up = false;
  int digit = -1;
  if (phase == "pick") {
    filtered = FilterDockTargets(props.Targets, props.LastTargetID, st.search);
    int n = int(filtered.size());
    if (st.activeIndex >= n) st.activeIndex = std::max(0, n - 1);
    // The keys are registered only while they act, so they go elsewhere the rest of the time.
    if (!props.SendDisabled) {
      if (sheet && n > 0) {
        down = ui.Shortcut(gui::KeyChord{gui::KeyCode::kDown, gui::kModNone});
        up = ui.Shortcut(gui::KeyChord{gui::KeyCode::kUp, gui::kModNone});
      }
      if (st.search.empty()) {
        for (int d = 0; d < 6; ++d) {
          if (ui.Shortcut(gui::KeyChord{kDigits[d], gui::kModNone}) && digit < 0 && d < n &&
              !filtered[size_t(d)].Disabled) {
            digit = d;
          }
        }
      }
      if (down) {
        st.activeIndex = (st.activeIndex + 1) % n;
      } else if (up) {
        st.activeIndex = (st.activeIndex + n - 1) % n;
      }
      if (digit >= 0) {
        result.SendTo = filtered[size_t(digit)].ID;
        open = false;
      }
    }
  }
  float sheet_width = DockSheetWidth(root.Bounds() ? root.Bounds()->w : 0);

  root.Children([&] {
    gui::El host = ui.Box("dock-host");
    host.MaxWidth(gui::Pct(100)).MinWidth(0).Shrink(0).Role(gui::Role::kToolbar);
    float shake = SnappyErrorShake(ui, host, "dock.shake", props.Transfer.ShakeSeq, reduced);
    if (shake != 0) host.Translate(shake, 0);
    std::optional<gui::Rect> host_box = host.Bounds();
    host.Children([&] {
      gui::El glass = ui.Box("glass-bg");
      glass.ZIndex(0).PassThrough().Background(kit.Color("dock-background"));
      gui::Color border = kit.Color("dock-border");
      if (phase == "sent") {
        border = DockAlpha(kit.Color("notification-success-foreground"), 0.42f);
      } else if (phase == "failed") {
        border = DockAlpha(kit.Color("border-error-default"), 0.55f);
      }
      glass.Border(1, border);
      if (st.morphing) {
        if (st.seedMorph) {
          st.seedMorph = false;
          if (st.lastBox.Width > 0 && st.lastBox.Height > 0) {
            SeedSnappyMorphBox(ui, glass, "dock.morph", st.lastBox);
          }
        }
        MorphBox target = EstimateDockBox(props, phase, sheet, filtered, sheet_width, st.lastRowW);
        MorphBox cur = SnappyMorphBox(ui, glass, "dock.morph", false, target);
        float hw = host_box ? host_box->w : 0;
        float left = hw > 0 ? (hw - cur.Width) / 2 : 0;
        glass.Absolute(gui::Length::Px(left), {}, {}, gui::Length::Px(0))
            .Size(cur.Width, cur.Height)
            .Radius(cur.Radius);
        if (std::abs(cur.Width - target.Width) <= 0.3f &&
            std::abs(cur.Height - target.Height) <= 0.3f &&
            std::abs(cur.Radius - target.Radius) <= 0.3f) {
          st.morphing = false;
        }
      } else {
        glass
            .Absolute(gui::Length::Px(0), gui::Length::Px(0), gui::Length::Px(0),
                      gui::Length::Px(0))
            .Radius(sheet ? 18 : 22);
      }
      std::string layer_key = "layer-" + std::string(phase) + (sheet ? "-sheet" : "-row");
      gui::El layer = ui.Box(gui::Key(layer_key));
      layer.MaxWidth(gui::Pct(100)).MinWidth(0).ZIndex(1);
      if (st.morphing) {
        gui::PresenceSpec p;
        p.enter = gui::PresencePose{0, 0, 0, 0.96f};
        p.exit = gui::PresencePose{0, 0, 0, 0.96f};
        p.enter_motion = p.exit_motion =
            gui::Motion::Tween(200, gui::CubicBezier{0.22f, 1, 0.36f, 1});
        layer.Presence(p);
      }
      gui::El row;
      layer.Children([&] {
        if (phase == "pick") {
          if (sheet) {
            RenderDockSheetPicker(kit, ui, st, open, filtered, result, sheet_width, props);
          } else {
            row = RenderDockInlinePicker(kit, ui, open, filtered, result, props);
          }
        } else if (phase == "sending") {
          row = RenderDockSending(kit, ui, result, props.Transfer);
        } else if (phase == "sent") {
          row = RenderDockSent(kit, ui, props.Transfer);
        } else if (phase == "failed") {
          row = RenderDockFailed(kit, ui, result, props.Transfer, props.CloseLabel);
        } else {
          row = RenderDockIdle(kit, ui, st, open, result, props);
        }
      });
      if (sheet) {
        if (host_box && host_box->w > 0 && host_box->h > 0) {
          st.lastBox = MorphBox{host_box->w, host_box->h, 18};
        }
      } else if (row) {
        if (auto b = row.Bounds(); b && b->w > 0) {
          st.lastRowW = b->w;
          st.lastBox = MorphBox{b->w, 44, 22};
        }
      }
    });
  });
  // Escape is taken only while the picker is open (also when it opened during this frame).
  if (open) ui.Shortcut(kEsc);
  return result;
}

}  // namespace zuvi::desktopkit
