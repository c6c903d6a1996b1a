// Multi-select: the ticked entries in tick order, their separator, whether they can be merged,
// and the hand-over of the list to the floating stack.
//
// Thread safety: UI thread only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/desktopui/windows/quick/state.h"

namespace zuvi::desktopui::quickpanel {

struct MergeSeparator {
  std::string_view id;
  std::string_view label;  // untranslated
  std::string_view value;
};
const std::vector<MergeSeparator>& MergeSeparators();
// The separator of that ID, else the first (a line feed).
const MergeSeparator& ResolveSeparator(std::string_view id);

bool InMultiSelect(const PanelState& s);
// The tick order of the entry (1 for the first ticked), 0 when it is not ticked.
int MultiOrder(const PanelState& s, std::string_view id);
std::vector<PanelEntry> MultiSelectedEntries(const PanelState& s);
// Forgets the merge in flight and everything minted for the current selection.
void InvalidateMerge(PanelState& s);
std::string MergeSelectionKey(const PanelState& s);
bool ShowMergeBusy(const PanelState& s);
// Keeps the selected cell of the image grid among its visible rows.
void ClampGridTopForSelection(PanelState& s);
// Replaces the remembered entries that the new rows list again.
void RefreshMultiEntriesCache(PanelState& s);

void EnterMultiSelect(PanelState& s);
void ToggleMultiSelect(PanelState& s, const PanelEntry& e);
void AddMultiEntry(PanelState& s, const PanelEntry& e);
void ExtendMultiSelect(PanelState& s, int step);
void ReorderMultiSelect(PanelState& s, std::string_view id, int position);
void RemoveMultiSelect(PanelState& s, std::string_view id);
void ReverseMultiSelect(PanelState& s);
void ClearMultiSelection(PanelState& s);
void ExitMultiSelect(PanelState& s);
void SetMergeSeparator(PanelState& s, std::string_view id);
void CycleMergeSeparator(PanelState& s);

// Empty when the selection can be merged, else why not (untranslated).
std::string MergeEligibility(const PanelState& s);
std::string MergedPreviewText(const PanelState& s);
// Switches the floating stack between following the pointer and the capsule at the bottom,
// saving the configuration.
void ToggleStackDisplayMode(PanelState& s);
// Hands the ticked IDs to the floating stack and hides the panel.
void StartFloatingStack(PanelState& s);

}  // namespace zuvi::desktopui::quickpanel
