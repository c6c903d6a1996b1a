#include "app/desktop/internal/desktopui/workspaces/settings/rows.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "app/desktop/internal/desktopkit/sheet.h"
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/view_state.h"

namespace zuvi::desktopui::settings {

bool EditsAccepted(const ViewState& v) { return v.live && !v.live->busy; }

bool LooksBusy(const ViewState& v) { return v.live && ShowBusy(*v.live); }

gui::El KeyedRow(const desktopkit::Kit& kit, gui::Ui& ui, std::string_view key,
                 std::string_view title, std::string_view description, bool dimmed,
                 const std::function<void()>& accessory, const std::function<void()>& control) {
  gui::El wrap = ui.Column(key);
  wrap.MinWidth(gui::Length::Px(0)).Children([&] {
    desktopkit::SettingsRow(kit, ui, title, description, dimmed, accessory, control);
  });
  return wrap;
}

gui::El KeyedGroup(const desktopkit::Kit& kit, gui::Ui& ui, std::string_view key,
                   std::string_view title, const std::function<void()>& trailing,
                   std::string_view footer_note, const std::function<void()>& body) {
  gui::El wrap = ui.Column(key);
  wrap.MinWidth(gui::Length::Px(0)).Children([&] {
    desktopkit::SettingsGroup(kit, ui, title, trailing, footer_note, body);
  });
  return wrap;
}

void SwitchRow(PageFrame& f, std::string_view key, std::string_view title,
               std::string_view description, bool* value, bool dimmed, bool disabled) {
  KeyedRow(f.kit, f.ui, key, title, description, dimmed, nullptr, [&] {
    gui::El sw = f.kit.Base().Switch(f.ui, value,
                                     vadorir::SwitchSpec{.Label = std::string(title),
                                                         .LabelHidden = true,
                                                         .Disabled = disabled || LooksBusy(f.v)});
    if (sw.Changed() && EditsAccepted(f.v)) f.changed = true;
  });
}

void OptionalSwitchRow(PageFrame& f, std::string_view key, std::string_view title,
                       std::string_view description, std::optional<bool>* value, bool fallback,
                       bool dimmed, bool disabled) {
  bool on = value->value_or(fallback);
  bool before = on;
  SwitchRow(f, key, title, description, &on, dimmed, disabled);
  if (on != before) *value = on;
}

std::vector<desktopkit::SelectItem> NumberChoiceItems(const ViewState& v, int64_t current,
                                                      std::string_view unit,
                                                      std::span<const int64_t> allowed) {
  std::vector<int64_t> values(allowed.begin(), allowed.end());
  if (std::find(values.begin(), values.end(), current) == values.end()) values.push_back(current);
  std::vector<desktopkit::SelectItem> items;
  for (int64_t n : values) {
    items.push_back({std::to_string(n), n == 0 ? Tr(v, "无限制") : fmt::format("{} {}", n, unit)});
  }
  return items;
}

void NumberChoiceRow(PageFrame& f, std::string_view key, std::string_view title,
                     std::string_view description, int64_t* value, std::string_view unit,
                     std::span<const int64_t> allowed, bool dimmed, bool disabled) {
  KeyedRow(f.kit, f.ui, key, title, description, dimmed, nullptr, [&] {
    NumberSelect(f, title, value, NumberChoiceItems(f.v, *value, unit, allowed), disabled);
  });
}

bool TextSelect(PageFrame& f, std::string_view label, std::string* value,
                std::vector<desktopkit::SelectItem> items, bool disabled) {
  std::string shown = *value;
  auto [el, picked] =
      desktopkit::Select(f.kit, f.ui,
                         desktopkit::SelectProps{.Items = std::move(items),
                                                 .Value = &shown,
                                                 .Label = std::string(label),
                                                 .Disabled = disabled || LooksBusy(f.v)});
  if (!picked || !EditsAccepted(f.v)) return false;
  *value = shown;
  f.changed = true;
  return true;
}

bool NumberSelect(PageFrame& f, std::string_view label, int64_t* value,
                  std::vector<desktopkit::SelectItem> items, bool disabled) {
  std::string shown = std::to_string(*value);
  auto [el, picked] =
      desktopkit::Select(f.kit, f.ui,
                         desktopkit::SelectProps{.Items = std::move(items),
                                                 .Value = &shown,
                                                 .Label = std::string(label),
                                                 .Disabled = disabled || LooksBusy(f.v)});
  if (!picked || !EditsAccepted(f.v)) return false;
  std::optional<int64_t> n = ParseDecimal(shown);
  if (!n) return false;
  *value = *n;
  f.changed = true;
  return true;
}

std::string Fill(std::string_view text, std::initializer_list<std::string_view> values) {
  std::string out;
  auto next = values.begin();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && (text[i + 1] == 's' || text[i + 1] == 'd') &&
        next != values.end()) {
      out += *next++;
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::optional<int64_t> ParseDecimal(std::string_view text) {
  int64_t n = 0;
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, n);
  if (text.empty() || ec != std::errc() || p != end) return std::nullopt;
  return n;
}

}  // namespace zuvi::desktopui::settings
