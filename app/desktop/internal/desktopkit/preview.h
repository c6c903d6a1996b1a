// Showing one history item large: the framed preview area of the detail pane and drawer
// (PreviewFrame) and the modal quick look over the window (QuickLook).
//
// Neither keeps state between frames: the quick look is open exactly while the caller's flag is
// true, and closes itself (clears the flag) on Escape, a click on the backdrop, Space or its close
// button. Previous, next and the action are reported for the frame and do not close it.
//
// Thread safety: UI thread of the window being built.
#pragma once

#include <functional>
#include <string>

#include "app/desktop/internal/desktopkit/grid_item.h"
#include "app/desktop/internal/desktopkit/indicator.h"
#include "app/desktop/internal/desktopkit/kit.h"

namespace zuvi::desktopkit {

struct PreviewFrameProps {
  ContentKind Kind = KindText;
  std::string Caption;  // no caption row when empty
  std::string Meta;     // right of the caption; only with a caption
  std::function<void()> TopEnd;
  std::function<void()> BottomStart;
};

// The frame's height for a window height: 0.4 of it, clamped to 160..448; images at least 260.
float PreviewFrameHeight(ContentKind kind, float window_height);
// A rounded, clipped column whose surface, height and body container follow the kind; body draws
// the content (none: nothing).
gui::El PreviewFrame(const Kit& kit, gui::Ui& ui, const std::function<void()>& body,
                     const PreviewFrameProps& props);

struct QuickLookProps {
  bool* Open = nullptr;  // none counts as closed
  std::string Title;
  std::string CloseLabel;
  ImageSource Image;
  std::string ImageLabel;
  desktopkit::ImageDrawOver ImageDrawOver;
  std::string PrevLabel;    // no arrow and no Left key when empty
  std::string NextLabel;    // no arrow and no Right key when empty
  std::string ActionLabel;  // no button and no Enter key when empty
};

struct QuickLookResult {
  bool Prev = false, Next = false, Action = false;
};

// header: drawn in the title bar before the close button.
QuickLookResult QuickLook(const Kit& kit, gui::Ui& ui, const QuickLookProps& props,
                          const std::function<void()>& header = nullptr);

}  // namespace zuvi::desktopkit
