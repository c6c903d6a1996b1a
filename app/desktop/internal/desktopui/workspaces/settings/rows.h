// The row builders the configuration pages share: a switch row and a row choosing one of a list
// of numbers, both editing the frame's working copy and setting its changed flag. A change
// reported while a mutation is busy is dropped: the copy is thrown away at the end of the frame
// and the control shows the live value again.
//
// Thread safety: UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/desktopkit/forms.h"
#include "app/desktop/internal/desktopui/workspaces/settings/settings.h"

namespace zuvi::desktopui::settings {

// Whether edits are taken this frame (no mutation is running).
bool EditsAccepted(const ViewState& v);

// A settings row and group under a stable element key of their own (the kit's rows all carry the
// same key, so siblings would share their element state otherwise).
gui::El KeyedRow(const desktopkit::Kit& kit, gui::Ui& ui, std::string_view key,
                 std::string_view title, std::string_view description, bool dimmed,
                 const std::function<void()>& accessory, const std::function<void()>& control);
gui::El KeyedGroup(const desktopkit::Kit& kit, gui::Ui& ui, std::string_view key,
                   std::string_view title, const std::function<void()>& trailing,
                   std::string_view footer_note, const std::function<void()>& body);
// Whether editing controls look disabled (a mutation has run long enough to show busy).
bool LooksBusy(const ViewState& v);

void SwitchRow(PageFrame& f, std::string_view key, std::string_view title,
               std::string_view description, bool* value, bool dimmed, bool disabled);
// An optional boolean shown with its default and written explicitly on any change.
void OptionalSwitchRow(PageFrame& f, std::string_view key, std::string_view title,
                       std::string_view description, std::optional<bool>* value, bool fallback,
                       bool dimmed, bool disabled);

// The items of a number choice: each allowed value labelled "%d unit" (0: "无限制"), the current
// value appended when it is not among them.
std::vector<desktopkit::SelectItem> NumberChoiceItems(const ViewState& v, int64_t current,
                                                      std::string_view unit,
                                                      std::span<const int64_t> allowed);
void NumberChoiceRow(PageFrame& f, std::string_view key, std::string_view title,
                     std::string_view description, int64_t* value, std::string_view unit,
                     std::span<const int64_t> allowed, bool dimmed, bool disabled);

// A select bound to a text of the working copy; true when a choice was taken.
bool TextSelect(PageFrame& f, std::string_view label, std::string* value,
                std::vector<desktopkit::SelectItem> items, bool disabled);

// A select over decimal values bound to an integer of the working copy; true when a choice that
// parses was taken.
bool NumberSelect(PageFrame& f, std::string_view label, int64_t* value,
                  std::vector<desktopkit::SelectItem> items, bool disabled);

// text with each "%s" or "%d" replaced by the next value, in order.
std::string Fill(std::string_view text, std::initializer_list<std::string_view> values);

// A decimal integer of the whole text (an optional leading minus), or nothing.
std::optional<int64_t> ParseDecimal(std::string_view text);

}  // namespace zuvi::desktopui::settings
