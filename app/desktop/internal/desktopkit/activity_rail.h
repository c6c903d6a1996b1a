// The activity rail: the column of workspace buttons along the window's leading edge (primary
// items at the top, secondary ones at the bottom with the transfer entry above them), with one
// selection marker that slides to the active item; or the same items as a horizontal strip for
// the narrowest windows. Returns the ID clicked in the frame.
//
// Thread safety: UI thread of the window being built.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/desktop/internal/desktopkit/kit.h"

namespace zuvi::desktopkit {

struct ActivityRailItem {
  std::string ID;
  std::string Label;
  std::string Icon;
  std::string Badge;
  StatusTone BadgeTone = ToneNeutral;
  const StatusTone* Indicator = nullptr;
  std::string ShortcutHint;
  bool Active = false;
};

struct ActivityRailProps {
  std::string Label;  // "Workspace"
  std::vector<ActivityRailItem> Primary;
  std::vector<ActivityRailItem> Secondary;
  std::function<void()> Transfer;  // draws the transfer-centre entry
  bool TransferVisible = false;
  bool Strip = false;
};

std::string ActivityRail(const Kit& kit, gui::Ui& ui, const ActivityRailProps& props);

// The texts of one button: its accessible label and its tooltip.
std::string ActivityRailLabel(const ActivityRailItem& item);
std::string ActivityRailTooltip(const ActivityRailItem& item, bool strip);

}  // namespace zuvi::desktopkit
