// A window without a display: paints into an image surface, takes synthetic input stamped with
// the injected clock, and exposes the last frame's tree. Tests and benchmarks drive it frame by
// frame.
//
// Thread safety: UI-thread object; only scheduler().Wake may be called from other threads.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "gui/accessibility.h"
#include "gui/text_fit.h"
#include "gui/window_core.h"
#include "gui/window_desc.h"

namespace zuvi::gui {

struct HeadlessOptions {
  gui::Size size{800, 600};
  float scale = 1;
  Color clear = Color::Rgb(0xffffff);
};

class HeadlessHost {
 public:
  // The clock must outlive the host.
  HeadlessHost(base::Clock& clock, HeadlessOptions options = {});
  // A window opened from a description, as SdlApp::OpenWindow(desc) opens one: its size clamped
  // to the minimum, a white clear colour (fully transparent when `transparent`). The other fields
  // are only recorded (desc()), since there is no screen to place the window on.
  HeadlessHost(base::Clock& clock, const WindowDesc& desc, float scale = 1);
  ~HeadlessHost();
  HeadlessHost(const HeadlessHost&) = delete;
  HeadlessHost& operator=(const HeadlessHost&) = delete;

  void SetView(ViewFn view) { view_ = std::move(view); }
  // Runs a frame now with the input queued since the last one.
  FrameStats Frame();
  // Runs a frame only when the scheduler says one is due; returns whether it ran.
  bool FrameIfDue();
  // The size is clamped to the description's minimum size.
  void Resize(gui::Size size, float scale);

  // The description, kept current by Resize and the setters below.
  const WindowDesc& desc() const { return desc_; }
  void SetTitle(std::string title) { desc_.title = std::move(title); }
  // Logical pixels, clamped to the minimum size; the next frame is laid out at the new size.
  void SetSize(gui::Size size) { Resize(size, options_.scale); }
  void SetPosition(std::optional<ScreenPoint> position) { desc_.position = position; }
  // Showing and hiding are recorded (desc().hidden); activate tells whether the last Show asked
  // for the focus.
  void Show(bool activate) {
    desc_.hidden = false;
    last_show_activated_ = activate;
  }
  void Hide() { desc_.hidden = true; }
  bool visible() const { return !desc_.hidden; }
  bool last_show_activated() const { return last_show_activated_; }
  // The pointer input region as the SDL host would apply it: none means the whole window, an
  // empty list lets every pointer event through. Input still reaches the view (tests decide).
  void SetInputRegion(std::optional<std::vector<RegionRect>> region) {
    input_region_ = std::move(region);
  }
  const std::optional<std::vector<RegionRect>>& input_region() const { return input_region_; }

  // Synthetic input, queued for the next frame.
  void MovePointer(Point p);
  void PointerDown(Point p, PointerButton b = PointerButton::kLeft, uint8_t mods = kModNone);
  void PointerUp(Point p, PointerButton b = PointerButton::kLeft, uint8_t mods = kModNone);
  // Move, down, up; mods: the modifier keys held.
  void Click(Point p, PointerButton b = PointerButton::kLeft, uint8_t mods = kModNone);
  void PointerLeave();
  void Wheel(Point p, Point delta);
  void KeyDown(KeyCode key, uint8_t mods = kModNone, bool repeat = false);
  void KeyUp(KeyCode key, uint8_t mods = kModNone);
  void PressKey(KeyCode key, uint8_t mods = kModNone);  // down, up
  void TypeText(std::string_view text);
  // The input method's preedit (empty ends the composition); cursor in code points.
  void Compose(std::string_view preedit, int32_t cursor);
  // The window's clipboard (in memory).
  MemoryClipboard& clipboard() { return clipboard_; }
  // The window's text engine (its layout cache, for tests and benchmarks).
  const TextEngine& text() const { return text_; }

  Ui& ui() { return core_.ui(); }
  FrameScheduler& scheduler() { return core_.scheduler(); }
  WindowCore& core() { return core_; }
  const Tree& LastTree() const { return core_.ui().LastTree(); }
  // Last-frame bounds of the first element with the literal key, in window coordinates.
  std::optional<Rect> Bounds(std::string_view key) const;
  // Its centre; (-1, -1) when absent.
  Point Center(std::string_view key) const;
  // The last frame's texts that do not fit their boxes (CutTexts).
  std::vector<CutText> CutTexts();
  // The last frame's texts with the part of each that shows (ShownTexts).
  std::vector<ShownText> ShownTexts();
  // The last frame's accessible tree.
  AccessibleTree Accessibility() const {
    return BuildAccessibleTree(LastTree(), core_.ui().FocusedId());
  }

  // The painted picture. Owned by the host; replaced by Resize.
  cairo_surface_t* surface() const { return surface_; }
  // A device pixel of the picture (straight alpha).
  Color PixelAt(int x, int y) const;
  base::Status SavePng(const std::filesystem::path& path) const;

 private:
  void Push(InputEvent e);
  void MakeSurface();

  base::Clock& clock_;
  TextEngine text_;
  MemoryClipboard clipboard_;
  WindowCore core_;
  HeadlessOptions options_;
  WindowDesc desc_;
  ViewFn view_;
  std::vector<InputEvent> queue_;
  cairo_surface_t* surface_ = nullptr;
  bool fresh_surface_ = true;
  bool last_show_activated_ = false;
  std::optional<std::vector<RegionRect>> input_region_;
};

// Writes an image surface as PNG (both hosts' screenshots).
base::Status WritePng(cairo_surface_t* surface, const std::filesystem::path& path);

}  // namespace zuvi::gui
