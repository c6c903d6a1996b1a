// One window's frame pipeline, shared by every host: route input, run the view function, lay out,
// prepare and diff against the last frame, and paint the damaged regions into the host's surface.
//
// Thread safety: UI thread of the window only; its scheduler's Wake may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "base/clock.h"
#include "gui/damage.h"
#include "gui/layout.h"
#include "gui/renderer.h"
#include "gui/text.h"
#include "gui/ui.h"

typedef struct _cairo_surface cairo_surface_t;

namespace zuvi::gui {

using ViewFn = std::function<void(Ui&)>;

struct FrameStats {
  uint64_t frame = 0;
  DamageList damage;
  // Where a scrolled container's pixels were moved by copying instead of painted (in damage too).
  std::optional<Rect> copied;
  int64_t build_ns = 0;
  int64_t layout_ns = 0;
  int64_t paint_ns = 0;
  // The nodes the layout placed afresh; the others kept their boxes from the frame before.
  uint32_t laid_out = 0;
};

class WindowCore {
 public:
  // The clock and the text engine must outlive the window.
  WindowCore(base::Clock& clock, TextEngine& text);

  Ui& ui() { return ui_; }
  const Ui& ui() const { return ui_; }
  FrameScheduler& scheduler() { return ui_.scheduler(); }
  Renderer& renderer() { return renderer_; }
  // What the layouts keep from frame to frame (which nodes the last frame laid out afresh).
  const LayoutMemory& layout_memory() const { return layout_memory_; }
  void SetClearColor(Color c) { clear_ = c; }

  // Runs one frame into `target`, an image surface of window x scale device pixels. `full`
  // repaints everything (a new or resized surface). The target is not owned.
  FrameStats RunFrame(const ViewFn& view, std::span<const InputEvent> events, gui::Size window,
                      float scale, cairo_surface_t* target, bool full);

  // The drag regions and maximise-button markers of the last frame, for frameless windows:
  // whether a window point (logical) drags the window / is the maximise button.
  bool InDragRegion(Point p) const;
  bool OnMaximizeButton(Point p) const;

 private:
  // Routes events and runs the view; returns the tree it built.
  Tree& Build(const ViewFn& view, gui::Size window, float scale,
              std::span<const InputEvent> events);
  // Lays the built tree out, moves what is in transition and prepares its painting (where each
  // element lands on the screen, the paint order: what input is routed against).
  PaintContext Place(Tree& tree, gui::Size window, float scale);

  // The engine may serve several windows: a measurement made while this window's view builds
  // resolves family and language indexes in this window's tables.
  class ViewMeasurer final : public TextMeasurer {
   public:
    ViewMeasurer(TextEngine& text, const Ui& ui) : text_(text), ui_(ui) {}
    TextMetrics Measure(const Tree& tree, const Node& node, float max_width) override;

   private:
    TextEngine& text_;
    const Ui& ui_;
  };

  base::Clock& clock_;
  TextEngine& text_;
  Ui ui_;
  ViewMeasurer view_measurer_{text_, ui_};
  Renderer renderer_;
  LayoutMemory layout_memory_;
  Color clear_ = Color::Rgb(0xffffff);
  gui::Size last_window_;
  float last_scale_ = 0;
};

}  // namespace zuvi::gui
