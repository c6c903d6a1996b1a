// Where the quick panel opens: the platform captures an anchor in physical screen pixels (pointer,
// target window, an optional caret or input-control rectangle, the monitors), the GUI framework
// describes displays in device-independent pixels (DIP, 96 per logical inch), and ResolvePlacement
// turns the two into the panel's top-left corner in DIP for the modes "center" (the default),
// "cursor" and "caret".
//
//   auto [anchor, ok] = resolver.CapturePlacement("caret", target);
//   if (auto at = ResolvePlacement("caret", 420, 520, displays, anchor)) window.Move(at->X, at->Y);
//
// All functions are pure. Rectangles are a top-left corner and a size; the right and bottom edges
// (X + Width, Y + Height) are exclusive.
//
// Thread safety: pure functions over values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace zuvi::quickpanel {

struct Point {
  int64_t X = 0;
  int64_t Y = 0;
  bool operator==(const Point&) const = default;
};

struct Rect {
  int64_t X = 0;
  int64_t Y = 0;
  int64_t Width = 0;
  int64_t Height = 0;
  bool operator==(const Rect&) const = default;
};

// A display as the GUI framework reports it, rectangles in DIP. ID is the same value that
// PhysicalMonitor carries for that monitor.
struct Display {
  int64_t ID = 0;
  Rect Bounds{};
  Rect WorkArea{};  // used when its width and height are positive, else Bounds
  double ScaleFactor = 1.0;
  bool Primary = false;
  bool operator==(const Display&) const = default;
};

// A monitor as the windowing system enumerates it, bounds in physical pixels.
struct PhysicalMonitor {
  int64_t ID = 0;
  Rect Bounds{};
  bool operator==(const PhysicalMonitor&) const = default;
};

enum class AnchorKind : int {
  kNone = 0,   // no caret information
  kCaret = 1,  // a text caret rectangle
  kInput = 2,  // the bounding rectangle of a focused edit or combo-box control
};

// What the platform captured when the panel opened. Logical false: Cursor and Rect are physical
// pixels, converted through Monitors; true: they are already DIP. Window is always physical.
// Rect means something only for kCaret and kInput.
struct PlacementAnchor {
  bool HasCursor = false;
  Point Cursor{};
  bool Logical = false;
  bool HasWindow = false;
  quickpanel::Rect Window{};
  AnchorKind Kind = AnchorKind::kNone;
  quickpanel::Rect Rect{};
  std::vector<PhysicalMonitor> Monitors;
};

struct DIPPoint {
  Point At{};
  Display On{};
};

struct DIPRect {
  quickpanel::Rect Area{};
  Display On{};
};

inline constexpr int64_t kBaseDPI = 96;

// The panel's top-left corner in DIP for a panel of width x height DIP; nullopt when no placement
// can be made (no displays, or a size that is not positive): the window stays where the GUI
// framework puts it. Modes other than "caret" and "cursor" are placed as "center".
std::optional<Point> ResolvePlacement(std::string_view mode, int64_t width, int64_t height,
                                      const std::vector<Display>& displays,
                                      const PlacementAnchor& anchor);

// A physical point or rectangle in DIP, with the display it lies on (through the best-overlapping
// or nearest monitor); nullopt without monitors, displays, or a display for that monitor.
std::optional<DIPPoint> PhysicalPointToDIP(int64_t x, int64_t y,
                                           const std::vector<PhysicalMonitor>& monitors,
                                           const std::vector<Display>& displays);
std::optional<DIPRect> PhysicalRectToDIP(int64_t x, int64_t y, int64_t width, int64_t height,
                                         const std::vector<PhysicalMonitor>& monitors,
                                         const std::vector<Display>& displays);

// The display's DPI: ScaleFactor x 96 rounded half away from zero; 96 for no usable scale.
int64_t DisplayDPI(const Display& display);

// Whether a probed caret rectangle, or a focused input control's rectangle at the monitor's dpi,
// is believable for the target window (physical pixels; has_window false: no window known).
bool CaretRectPlausible(const Rect& rect, bool has_window, const Rect& window);
bool InputControlRectPlausible(const Rect& rect, int64_t dpi, bool has_window, const Rect& window);

}  // namespace zuvi::quickpanel
