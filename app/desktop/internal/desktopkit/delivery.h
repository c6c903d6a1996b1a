// The delivery card: how one sent history item reached each of its targets (paired devices and
// external sync channels). A collapsible card whose header sums the send up above a meter of one
// segment per target; expanded, one row per target with its status, progress strip and retry
// button. It keeps only its expanded flag and reports retry clicks.
//
// Thread safety: UI thread of the window being built.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop/internal/desktopkit/kit.h"

namespace zuvi::gui {
class Image;
}

namespace zuvi::desktopkit {

struct DeliveryTargetItem {
  std::string ID;
  std::string Label;
  std::string Icon;  // "desktop" when empty
  std::shared_ptr<const gui::Image> Image;
  bool External = false;
  std::string ChannelLabel;
  std::string Status;
  int Tone = ToneNeutral;
  bool Confirmed = false;
  bool Active = false;
  std::optional<double> Value;
  std::string Bytes;
  std::string Reason;
  bool Retryable = false;
  bool RetryDisabled = false;
  bool RetryBusy = false;
  std::string RetryLabel;  // "重试"
  std::string RetryTarget;
};

struct DeliveryCardProps {
  std::string EntryID;
  std::string Title;
  std::string Summary;
  int Tone = ToneNeutral;
  bool DefaultOpen = false;
  std::string ExpandLabel;    // "明细"
  std::string CollapseLabel;  // "收起"
  bool Compact = false;
  bool InDrawer = false;
  std::vector<DeliveryTargetItem> Targets;
  std::string FallbackLabel;
  std::string FallbackValue;
  int FallbackTone = ToneNeutral;
};

struct DeliveryCardResult {
  gui::El Card;
  std::string RetryTarget;
  std::string RetryID;
  bool Open = false;
};

DeliveryCardResult DeliveryCard(const Kit& kit, gui::Ui& ui, const DeliveryCardProps& props);

// ---- pure pieces ----
// The names line of the collapsed header: the non-empty labels joined by " · ".
std::string DeliveryNamesLine(const std::vector<DeliveryTargetItem>& targets);
// A meter segment: the bar's share of the segment (active targets; none otherwise) and the fill.
struct DeliverySegment {
  std::optional<float> bar;  // share of the width over the track
  gui::Color fill;           // the bar's colour, or the whole segment's
};
DeliverySegment DeliveryMeterSegment(const Kit& kit, const DeliveryTargetItem& target);
// The share of a row's width its progress strip fills (none: the sweeping band or no strip).
std::optional<float> DeliveryStripShare(const DeliveryTargetItem& target, bool reduced);
gui::Color DeliveryDotColor(const Kit& kit, int tone);

}  // namespace zuvi::desktopkit
