#include "app/desktop/internal/desktopkit/token_search.h"

#include <algorithm>
#include <optional>

#include "app/desktop/internal/desktopkit/easing.h"
#include "app/desktop/internal/desktopkit/scroll_indicator.h"
#include "app/desktop/vadorir/color_theme.h"
#include "app/desktop/vadorir/tokens.h"
#include "gui/text_edit.h"

namespace zuvi::desktopkit {
namespace {

enum class Form { kPlain, kUnified, kDisclosure };

// The input's selection (code points) from the text input's edit state.
std::pair<int, int> SelectionOf(gui::El& input) {
  const gui::TextEdit& edit = input.State<gui::TextEdit>("gui.text_input");
  int a = int(edit.anchor()), c = int(edit.caret());
  return {std::min(a, c), std::max(a, c)};
}

gui::El Glyph(const Kit& kit, gui::Ui& ui, bool loading, const FieldPalette& pal) {
  if (loading) return kit.Spinner(ui, 14, kit.Color("accent-500"), "glyph-spin").Shrink(0);
  gui::El g = kit.Icon(ui, "search", 14, "glyph");
  g.TextColor(pal.fg2).Shrink(0);
  return g;
}

gui::El CountBadge(const Kit& kit, gui::Ui& ui, gui::Key key, int count) {
  gui::El b = ui.Row(key);
  b.MinWidth(15).Height(15).Padding(0, 4).Radius(7.5f).Center().Background(kit.Color("accent-500"));
  b.AccessibilityHidden();
  b.Children([&] {
    ui.Text(std::to_string(count))
        .FontSize(9.5f)
        .FontWeight(700)
        .TextColor(kit.Color("text-on-accent"))
        .SingleLine();
  });
  return b;
}

TokenSearchFieldResult Collapsed(const Kit& kit, gui::Ui& ui, const TokenSearchFieldProps& p) {
  TokenSearchFieldResult r;
  const bool text = p.Value && !p.Value->empty();
  const int count = p.FilterCount + (text ? 1 : 0);
  const bool lit = text || !p.Tokens.empty() || count > 0;
  std::string tip = p.Label;
  if (lit && !p.ActiveTooltip.empty()) {
    tip = p.ActiveTooltip;
  } else if (!p.Label.empty() && !p.ShortcutHint.empty()) {
    tip = p.Label + " (" + p.ShortcutHint + ")";
  }
  gui::El row = ui.Row("search-collapsed");
  row.AlignItems(gui::Align::kCenter).Shrink(0).Role(gui::Role::kSearch).Busy(p.Loading);
  row.Children([&] {
    gui::El b = ui.Button("search-trigger");
    b.AccessibleName(p.Label);
    b.Disabled(p.Disabled)
        .AutoDim(false)
        .Shrink(0)
        .Center()
        .Radius(7)
        .FocusRing(
            gui::FocusRing{.color = kit.Color("border-focus-ring"), .width = 2, .offset = 2});
    const bool pressed = !p.Disabled && b.Pressed();
    const bool hovered = !p.Disabled && b.Hovered();
    gui::Color accent = kit.Color("accent-500");
    if (lit) {
      b.Height(28)
          .Padding(0, 7)
          .Gap(5)
          .Background(vadorir::AlphaScaled(accent, pressed   ? 0.22f
                                                   : hovered ? 0.18f
                                                             : 0.12f))
          .Border(1, vadorir::AlphaScaled(accent, 0.32f));
      b.Children([&] {
        if (p.Loading) {
          kit.Spinner(ui, 13, accent, "glyph-spin");
        } else {
          kit.Icon(ui, "search", 14, "glyph").TextColor(accent);
        }
        if (count > 0) CountBadge(kit, ui, "acnt", count);
      });
    } else {
      gui::Color icon = kit.Color("foreground-icon-secondary");
      b.Size(28, 28);
      if (p.Disabled) {
        b.Opacity(0.35f);
      } else if (pressed) {
        b.Background(kit.Dark ? gui::Color::Rgba(0xFFFFFF1A) : gui::Color::Rgb(0xECECF0));
        icon = kit.Color("foreground-icon-primary");
      } else if (hovered) {
        b.Background(kit.Dark ? gui::Color::Rgba(0xFFFFFF0F) : gui::Color::Rgb(0xF3F3F6));
        icon = kit.Color("foreground-icon-primary");
      }
      b.Children([&] {
        if (p.Loading) {
          kit.Spinner(ui, 14, accent, "glyph-spin");
        } else {
          kit.Icon(ui, "search", 15, "glyph").TextColor(icon);
        }
      });
    }
    const bool reduced = ui.ReducedMotion();
    float target = pressed && !reduced ? vadorir::NumberOf("press-scale") : 1.0f;
    int64_t ms = reduced ? 0 : int64_t(vadorir::NumberOf(pressed ? "press-ms" : "return-ms"));
    float s = ui.Animate(b, "toolbar-press-scale", target, gui::Motion::Tween(ms, kEaseOutCubic));
    if (s != 1) b.Scale(s, s);
    if (!tip.empty()) ui.Tooltip(b, tip);
    if (p.ReturnFocus) b.RequestFocus();
    if (b.Clicked() && p.OnExpand) p.OnExpand();
  });
  r.Element = row;
  return r;
}

}  // namespace

TextWidthFn ShapedTextWidth(gui::Ui& ui) {
  return [&ui](std::string_view text, float size, int weight) {
    return ui.MeasureText(text, {.family = vadorir::kUiFamily, .size = size, .weight = weight})
        .width;
  };
}

bool OffersKey(const gui::KeyPress& k) {
  if (k.mods & (gui::kModCtrl | gui::kModSuper)) return true;
  switch (k.key) {
    case gui::KeyCode::kEnter:
    case gui::KeyCode::kEscape:
    case gui::KeyCode::kBackspace:
    case gui::KeyCode::kTab:
    case gui::KeyCode::kDelete:
    case gui::KeyCode::kHome:
    case gui::KeyCode::kEnd:
    case gui::KeyCode::kPageUp:
    case gui::KeyCode::kPageDown:
    case gui::KeyCode::kUp:
    case gui::KeyCode::kDown:
    case gui::KeyCode::kLeft:
    case gui::KeyCode::kRight:
      return true;
    default:
      return k.key >= gui::KeyCode::kF1 && k.key <= gui::KeyCode::kF12;
  }
}

std::vector<SearchFieldToken> FitSearchTokens(const Kit&,
                                              const std::vector<SearchFieldToken>& tokens,
                                              float available, float gap,
                                              const TextWidthFn& width) {
  const float s = vadorir::Typography("caption-1-medium").Size;
  auto total = [&](const std::vector<SearchFieldToken>& list) {
    float w = 0;
    for (const SearchFieldToken& t : list) {
      w += width(t.Value, s, 600) + gap + 2;
      if (!t.Field.empty()) w += 4 + width(t.Field, s, 400);
      w += t.RemoveLabel.empty() ? 18 : 34;
    }
    return w;
  };
  if (total(tokens) <= available) return tokens;
  if (available > 0) {
    std::vector<SearchFieldToken> compact = tokens;
    for (SearchFieldToken& t : compact) {
      t.Field.clear();
      if (t.Kind == TokenSource) t.Value = "@" + t.Value;
    }
    if (total(compact) <= available) return compact;
  }
  return {};
}

TokenSearchFieldResult TokenSearchField(const Kit& kit, gui::Ui& ui,
                                        const TokenSearchFieldProps& p) {
  if (p.Unified && p.Collapsed) return Collapsed(kit, ui, p);
  const bool active = (p.Value && !p.Value->empty()) || !p.Tokens.empty();
  const Form form = p.Unified ? Form::kUnified : p.Toolbar ? Form::kDisclosure : Form::kPlain;
  FieldPalette pal = FldPal(kit);
  if (p.Toolbar) {
    const vadorir::Metrics& m = vadorir::Geometry("input", "small");
    pal.h = m.Height;
    pal.radius = m.Radius;
    pal.padX = m.PaddingX;
  }
  TokenSearchFieldResult r;
  const float g = p.Compact ? 5 : 6;
  const float pad = p.Compact ? 8 : 10;

  gui::El outer;
  SearchDisclosureState* st = nullptr;
  if (form == Form::kUnified) {
    outer = ui.Row("search-unified");
    outer.AlignItems(gui::Align::kCenter)
        .Grow(1)
        .Height(32)
        .MinWidth(0)
        .MaxWidth(456)
        .Shrink(1)
        .Padding(gui::Insets{0, 4, 0, pad})
        .Gap(g)
        .Radius(9)
        .Clip();
    st = &outer.State<SearchDisclosureState>("unified-focus");
  } else if (form == Form::kDisclosure) {
    outer = ui.Row("search-disclosure");
    st = &outer.State<SearchDisclosureState>("disclosure", SearchDisclosureState{.Open = active});
    if (active) st->Open = true;
  } else {
    outer = ui.Row("search-plain");
    outer.AlignItems(gui::Align::kCenter).Gap(6).Padding(0, pal.padX).MinWidth(220);
  }
  // The spinners are decoration: the search itself says that it is busy.
  outer.Role(gui::Role::kSearch).Busy(p.Loading);
  std::string& text = p.Value ? *p.Value : outer.State<std::string>("value");

  if (st && !p.Disabled && !p.ExternalShortcut &&
      ui.Shortcut(gui::KeyChord{gui::KeyCode::kF, gui::kModCtrl})) {
    st->Request = true;
    if (form == Form::kUnified) {
      if (p.FilterOpen) *p.FilterOpen = false;
    } else {
      st->Open = true;
    }
  }

  // Tokens shown, and those the filter panel receives instead.
  std::vector<SearchFieldToken> shown = p.Tokens, panel_tokens;
  if (form == Form::kUnified && p.FilterPanel && !p.Tokens.empty()) {
    float& seen = outer.State<float>("token-viewport", 0.0f);
    if (seen != ui.WindowSize().w) {
      seen = ui.WindowSize().w;
      ui.RequestFrame();
    }
    const TextWidthFn width = ShapedTextWidth(ui);
    float e = 25;
    if (p.FilterCount > 0) {
      e = 25 + 4 + std::max(15.0f, 8 + width(std::to_string(p.FilterCount), 9.5f, 700));
    }
    std::optional<gui::Rect> b = outer.Bounds();
    float avail = (b ? b->w : 0) - (4 * g + e + pad + 4 + 14 + 20 + 1 + 4) - 120;
    shown = FitSearchTokens(kit, p.Tokens, avail, g, width);
    if (shown.empty()) panel_tokens = p.Tokens;
  }

  gui::El filter_btn;
  std::optional<std::string> rewrite;
  auto content = [&] {
    for (const SearchFieldToken& t : shown) {
      std::string key = "token:" + t.ID;
      ui.Box(gui::Key(key)).Shrink(1).MinWidth(0).Children([&] {
        if (SearchToken(kit, ui, t.Field, t.Value, t.Kind, t.RemoveLabel).second) r.Removed = t.ID;
      });
    }
    gui::TextInputOptions opts = FldBareInputOptions(
        pal, p.Tokens.empty() ? std::string_view(p.Placeholder) : std::string_view());
    const bool hook = p.OnKey || form != Form::kPlain;
    const std::string before = text;
    // The selection as the last frame left it: what the user saw when pressing the key.
    std::pair<int, int>& sel = outer.State<std::pair<int, int>>("selection", 0, 0);
    if (hook) {
      opts.key_hook = [&](const gui::KeyPress& k) {
        if (!OffersKey(k)) return false;
        std::string value = rewrite.value_or(before);
        bool handled = false;
        if (p.OnKey) {
          SearchFieldKey key{
              .Key = k.key, .Mods = k.mods, .Text = value, .Start = sel.first, .End = sel.second};
          // The handler may rewrite the caller's text; the rewrite replaces the input's text.
          std::string saved = text;
          text = value;
          handled = p.OnKey(key);
          if (handled && text != value) rewrite = text;
          text = saved;
        }
        if (!handled && k.key == gui::KeyCode::kEscape && k.mods == gui::kModNone) {
          if (form == Form::kUnified) {
            if (p.FilterOpen && *p.FilterOpen) {
              *p.FilterOpen = false;
              handled = true;
            } else if (p.OnExit) {
              p.OnExit();
              handled = true;
            }
          } else if (form == Form::kDisclosure) {
            st->Open = st->Request = false;
            st->ReturnFocus = true;
            handled = true;
          }
        }
        return handled;
      };
      opts.hook_tab = true;  // Tab may accept a suggestion; unhandled, it moves on
    }
    r.Input = ui.TextInput(text, opts, "input");
    FldBareInput(r.Input, pal);
    r.Input.Role(gui::Role::kComboBox)
        .AccessibleName(p.Label)
        .AccessibleState(gui::kStateHasPopup, true);
    if (hook) sel = SelectionOf(r.Input);
    r.Input.MinWidth(form == Form::kUnified ? (p.Compact ? 28 : 44) : 64);
    r.Input.Disabled(p.Disabled || (form == Form::kDisclosure && !st->Open));
    if (rewrite) text = *rewrite;
    if (st && st->Request && !p.Disabled) {
      if (r.Input.Focused()) {
        st->Request = false;
      } else {
        r.Input.RequestFocus();
      }
    }
    if (!active && !p.ShortcutHint.empty()) {
      if (form == Form::kUnified && !p.Compact) {
        gui::El hint = ui.Row("hint");
        hint.Padding(1.5f, 5)
            .Radius(5)
            .Background(kit.WorkspaceCanvas())
            .Border(1, kit.Color("separator-border"))
            .Shrink(0)
            .AccessibilityHidden();
        hint.Children([&] {
          ui.Text(p.ShortcutHint)
              .FontSize(10)
              .FontWeight(500)
              .TextColor(kit.Color("text-tertiary"))
              .SingleLine();
        });
      } else if (form != Form::kUnified) {
        ui.Text(p.ShortcutHint, "hint").FontSize(pal.size - 2).TextColor(pal.hint).SingleLine();
      }
    }
    if (active && !p.ClearLabel.empty()) {
      gui::El clear = ui.Button("clear");
      clear.Size(20, 20)
          .Radius(10)
          .Shrink(0)
          .Center()
          .Background(pal.fill)
          .TextColor(pal.fg)
          .Focusable(false)
          .FocusRingOff()
          .KeepsFocus()
          .AccessibleName(p.ClearLabel);
      clear.Children([&] { kit.Icon(ui, "dismiss", 10); });
      if (clear.Clicked()) r.Cleared = true;
    }
    if (form == Form::kUnified && p.FilterPanel) {
      ui.Box("fsep")
          .Size(1, 14)
          .Background(kit.Color("separator-border"))
          .Shrink(0)
          .AccessibilityHidden();
      filter_btn = ui.Button("filter-btn");
      const bool lit = (p.FilterOpen && *p.FilterOpen) || p.FilterCount > 0;
      gui::Color accent = kit.Color("accent-500");
      gui::Color fg = kit.Color("text-secondary");
      filter_btn.Height(24)
          .MinWidth(24)
          .Padding(0, 6)
          .Radius(6)
          .Gap(4)
          .Center()
          .Shrink(0)
          .Focusable(false)
          .FocusRingOff()
          .KeepsFocus();
      if (lit) {
        filter_btn.Background(vadorir::AlphaScaled(accent, 0.12f));
        fg = accent;
      } else if (filter_btn.Hovered()) {
        filter_btn.Background(kit.Color("background-tertiary-default"));
        fg = kit.Color("text-primary");
      }
      filter_btn.TextColor(fg);
      std::string label = p.FilterLabel.empty() ? "Filters" : p.FilterLabel;
      filter_btn.Children([&] {
        kit.Icon(ui, "filter", 13);
        if (p.FilterCount > 0) CountBadge(kit, ui, "fcnt", p.FilterCount);
      });
      ui.Tooltip(filter_btn, label);
      filter_btn.AccessibleName(label);
      if (p.FilterOpen) filter_btn.Expanded(*p.FilterOpen);
      if (filter_btn.Clicked() && p.FilterOpen) {
        *p.FilterOpen = !*p.FilterOpen;
        if (*p.FilterOpen) {
          if (p.Open) *p.Open = false;
        } else if (p.NarrowTakeover) {
          r.Input.RequestFocus();
        }
      }
    }
  };

  if (form == Form::kDisclosure) {
    float d = ui.Animate(outer, "width", st->Open ? 460.0f : 32.0f,
                         gui::Motion::Tween(280, gui::CubicBezier{0.2f, 0, 0, 1}));
    const vadorir::Metrics& small = vadorir::Geometry("input", "small");
    outer.Padding(0)
        .Gap(0)
        .Height(32)
        .Width(d)
        .MinWidth(32)
        .MaxWidth(d)
        .Shrink(1)
        .Radius(small.Radius)
        .Clip()
        .AlignItems(gui::Align::kCenter);
    gui::El button;
    outer.Children([&] {
      button = ui.Button("search-icon");
      button.Size(32, 32)
          .Shrink(0)
          .Center()
          .Disabled(p.Disabled)
          .TextColor(pal.fg2)
          .FocusRingOff()
          .KeepsFocus()
          .AccessibleName(p.Label)
          .Expanded(st->Open);
      button.Children([&] {
        if (p.Loading) {
          kit.Spinner(ui, 14, kit.Color("accent-500")).Shrink(0);
        } else {
          kit.Icon(ui, "search", 14).TextColor(pal.fg2);
        }
      });
      if (button.Clicked()) st->Open = st->Request = true;
      ui.Row("reveal")
          .Width(std::max(0.0f, d - 32))
          .Height(32)
          .MinWidth(0)
          .Shrink(1)
          .Clip()
          .AccessibilityHidden(!st->Open)
          .Children([&] {
            ui.Row("input-body")
                .Width(428)
                .MinWidth(0)
                .Shrink(1)
                .Gap(6)
                .Padding(gui::Insets{0, 10, 0, 0})
                .AlignItems(gui::Align::kCenter)
                .Children(content);
          });
    });
    if (st->ReturnFocus) {
      button.RequestFocus();
      st->ReturnFocus = false;
    }
    FldStyle(kit, outer, r.Input.Focused(), false, p.Disabled, pal);
    const bool focused = r.Input.Focused();
    if (st->WasFocused && !focused && !st->Request && !active) st->Open = false;
    st->WasFocused = focused;
  } else {
    outer.Children([&] {
      Glyph(kit, ui, p.Loading, pal);
      content();
    });
    if (form == Form::kPlain) {
      FldStyle(kit, outer, r.Input.Focused(), false, p.Disabled, pal);
    } else {
      const bool lit = r.Input.Focused() || (p.FilterOpen && *p.FilterOpen);
      gui::Color accent = kit.Color("accent-500");
      if (lit) {
        outer
            .Background(
                kit.Color(kit.Dark ? "background-secondary-default" : "background-primary-default"))
            .Border(1.25f, accent);
      } else if (outer.Hovered()) {
        outer
            .Background(kit.Dark ? gui::MixOklab(kit.Color("background-primary-default"),
                                                 kit.Color("background-quaternary-default"), 0.25f)
                                 : kit.Color("background-tertiary-default"))
            .Border(1, kit.Color("border-button-hover"));
      } else {
        outer
            .Background(
                kit.Color(kit.Dark ? "background-primary-default" : "background-secondary-default"))
            .Border(1, kit.Color("separator-border"));
      }
    }
  }

  // A press inside the popover takes the focus from the input (the framework gives it to what was
  // pressed, or to nothing): the field still counts as focused for that frame, so the press lands
  // on the row it was aimed at, and the input gets the focus back. Only when the input had the
  // focus the frame before: the filter panel opened from its button, which took the focus, is not
  // the input's to take back when the pointer crosses it (that closed the panel under the pointer).
  bool& shown_before = outer.State<bool>("popup-shown", false);
  bool& had_focus = outer.State<bool>("input-had-focus", false);
  gui::Rect& popup_rect = outer.State<gui::Rect>("popup-rect");
  const bool kept = !r.Input.Focused() && had_focus && shown_before &&
                    popup_rect.Contains(ui.PointerPosition());
  if (kept) r.Input.RequestFocus();
  const bool focused = r.Input.Focused() || kept;
  had_focus = focused;
  if (p.Open) {
    bool& prev = r.Input.State<bool>("desktopkit.focus", false);
    if (form != Form::kUnified) {
      if ((focused && !prev) || (r.Input.Changed() && !p.OnKey)) *p.Open = true;
    } else if (focused && !prev && p.FilterOpen) {
      *p.FilterOpen = false;
    }
    if (!focused) *p.Open = false;
    if (!kept) prev = focused;
  }
  if (focused && p.OnSelectionChange) {
    auto [a, b] = SelectionOf(r.Input);
    p.OnSelectionChange(a, b);
  }
  const bool suggest =
      focused && (!p.Open || *p.Open) && (!p.Suggestions.empty() || !p.Feedback.empty());
  const bool show_panel =
      form == Form::kUnified && p.FilterPanel && p.FilterOpen && *p.FilterOpen && !suggest;
  shown_before = suggest || show_panel;
  r.Input.Expanded(suggest || show_panel);
  if (suggest || show_panel) {
    if (std::optional<gui::Rect> anchor = outer.Bounds()) {
      float w = std::max(anchor->w, show_panel ? 356.0f : 280.0f);
      float ww = ui.WindowSize().w;
      gui::El pop = ui.Popover(*anchor, {}, "search-popover");
      if (std::optional<gui::Rect> b = pop.Bounds()) popup_rect = *b;
      if (ww > 0) {
        float max_w = std::max(ww - 24, 240.0f);
        w = std::min(w, max_w);
        pop.MaxWidth(max_w);
      }
      FldPopup(kit, pop, w, pal);
      int fresh = -1;
      pop.Children([&] {
        if (show_panel) {
          p.FilterPanel(panel_tokens);
        } else {
          gui::El scroll = Scroll(kit, ui, "suggestion-scroll");
          scroll.MaxHeight(360).MinHeight(0);
          scroll.Children([&] {
            r.Picked = FldSuggestions(
                kit, ui, p.Suggestions,
                SuggestOptions{.label = p.Label,
                               .footer = p.SuggestionsFooter,
                               .feedback = p.Feedback,
                               .swatches = false,
                               .query = text,
                               .highlighted = p.Highlighted ? p.Highlighted : &fresh});
          });
        }
      });
      gui::DismissReason why = pop.Dismissed();
      if (why != gui::DismissReason::kNone) {
        if (form == Form::kUnified && suggest && why == gui::DismissReason::kEscape) {
          r.Cleared = true;
        }
        if (p.Open) *p.Open = false;
        if (p.FilterOpen) *p.FilterOpen = false;
      }
    } else {
      ui.RequestFrame();  // the field is laid out for the first time: the popover follows
    }
  }
  r.Element = outer;
  r.Focused = r.Input.Focused() || (filter_btn && (filter_btn.Focused() || filter_btn.Pressed()));
  r.Changed = r.Input.Changed();
  r.Submitted = r.Input.Submitted();
  return r;
}

}  // namespace zuvi::desktopkit
