// What an element is to assistive technology: its role, name, description, value, states and
// relations, as a view sets them (El::Role, El::AccessibleName, El::Checked, ...). The tree keeps
// one record per element that sets any of them; gui/accessibility.h turns a finished tree into
// the accessible tree that hosts and tests read.
#pragma once

#include <cstdint>

namespace zuvi::gui {

enum class Role : uint8_t {
  kNone,  // no role of its own: its accessible children belong to its nearest accessible ancestor
  kGroup,
  kButton,
  kToggleButton,
  kLink,
  kCheckbox,
  kSwitch,
  kRadio,
  kSlider,
  kTextField,
  kComboBox,
  kListBox,
  kOption,
  kList,
  kListItem,
  kMenu,
  kMenuItem,
  kMenuItemCheckbox,
  kTabList,
  kTab,
  kToolbar,
  kDialog,
  kAlertDialog,
  kAlert,
  kStatus,
  kTooltip,
  kHeading,
  kImage,
  kRegion,
  kNavigation,
  kProgressBar,
  kSeparator,
  kStaticText,
  kSearch,  // a search landmark: the field and its buttons
  kRadioGroup,
};

// States a view sets. Each is either unset (the element does not have the state at all: a button
// that cannot be checked) or set to true or false; the record keeps both masks.
enum AccessState : uint16_t {
  kStateChecked = 1 << 0,
  kStateMixed = 1 << 1,  // a checkbox that is neither checked nor unchecked
  kStateSelected = 1 << 2,
  kStateExpanded = 1 << 3,
  kStateInvalid = 1 << 4,
  kStateBusy = 1 << 5,
  kStateRequired = 1 << 6,
  kStateReadOnly = 1 << 7,
  kStateModal = 1 << 8,
  kStateHasPopup = 1 << 9,
  kStateMultiSelectable = 1 << 10,  // lists and grids where more than one item can be selected
};

// ElementId values of other elements that name, describe or report the error of this one.
struct AccessRelations {
  uint64_t labelled_by = 0;
  uint64_t described_by = 0;
  uint64_t error_message = 0;
};

// Per-element record in the tree; texts live in the tree's arena.
struct AccessRecord {
  Role role = Role::kNone;
  uint8_t level = 0;       // headings: 1..6; 0 none
  uint16_t states = 0;     // AccessState bits that are true
  uint16_t defined = 0;    // AccessState bits that were set at all (true or false)
  bool has_value = false;  // sliders and progress: value within [min, max]
  float value = 0, min = 0, max = 0;
  uint32_t name_begin = 0, name_len = 0;
  uint32_t description_begin = 0, description_len = 0;
  uint32_t value_text_begin = 0, value_text_len = 0;
  AccessRelations relations;
};

}  // namespace zuvi::gui
