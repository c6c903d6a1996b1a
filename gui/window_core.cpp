#include "gui/window_core.h"

#include <cairo.h>

#include "gui/layout.h"
#include "gui/scroll_blit.h"

namespace zuvi::gui {

WindowCore::WindowCore(base::Clock& clock, TextEngine& text)
    : clock_(clock), text_(text), ui_(clock), renderer_(text) {
  ui_.SetTextHitTester(&text_);
  ui_.SetTextMeasurer(&view_measurer_);
}

TextMetrics WindowCore::ViewMeasurer::Measure(const Tree& tree, const Node& node, float max_width) {
  text_.SetTables(&ui_.families(), &ui_.languages());
  return text_.Measure(tree, node, max_width);
}

FrameStats WindowCore::RunFrame(const ViewFn& view, std::span<const InputEvent> events,
                                gui::Size window, float scale, cairo_surface_t* target, bool full) {
  FrameStats stats;
  int64_t t0 = clock_.MonotonicNanos();
  ui_.BeginFrame(window, scale, events);
  if (view) view(ui_);
  ui_.EndBuild();
  int64_t t1 = clock_.MonotonicNanos();

  Tree& tree = ui_.BuildTree();
  text_.SetTables(&ui_.families(), &ui_.languages());
  bool resized = window.w != last_window_.w || window.h != last_window_.h || scale != last_scale_;
  // Texts measure differently at another scale; a new size reaches every box anyway.
  if (resized) layout_memory_.Forget();
  LayoutTree(tree, text_, &layout_memory_);
  stats.laid_out = layout_memory_.laid_out();
  ui_.AfterLayout();
  PaintContext pctx{ui_.FocusedId(), ui_.FocusVisibleForPaint(), ui_.theme().disabled_opacity,
                    window};
  renderer_.Prepare(tree, pctx);
  int64_t t2 = clock_.MonotonicNanos();

  // A scrolled container's pixels are moved in the surface, and only the rest is painted: the
  // damage then says what changed on screen, the copy included.
  std::optional<ScrollShift> shift;
  DamageList paint;
  if (full || resized || ui_.FrameNumber() == 1) {
    stats.damage = DamageList::Full(window);
  } else {
    if (CanCopyScrolledPixels(target)) {
      shift = FindScrollShift(ui_.LastTree(), tree, window, scale, pctx);
    }
    if (shift) {
      paint = ScrolledDamage(ui_.LastTree(), tree, *shift, window, scale, pctx);
      stats.damage = paint;
      stats.damage.Add(shift->moved);
      stats.damage.Finish();
      stats.copied = shift->moved;
    } else {
      stats.damage = ComputeDamage(ui_.LastTree(), tree, window, scale);
    }
  }
  last_window_ = window;
  last_scale_ = scale;
  if (shift) CopyScrolledPixels(target, *shift, scale);
  const DamageList& painted = shift ? paint : stats.damage;
  if (target && !painted.empty()) {
    cairo_t* cr = cairo_create(target);
    renderer_.Paint(cr, tree, scale, painted, clear_);
    cairo_destroy(cr);
    cairo_surface_flush(target);
  }
  text_.EndFrame();
  ui_.EndFrame();
  int64_t t3 = clock_.MonotonicNanos();
  stats.frame = ui_.FrameNumber();
  stats.build_ns = t1 - t0;
  stats.layout_ns = t2 - t1;
  stats.paint_ns = t3 - t2;
  return stats;
}

bool WindowCore::InDragRegion(Point p) const {
  const Tree& tree = ui_.LastTree();
  for (uint32_t i = InputRouter::HitTest(tree, p); i != kNoNode; i = tree.at(i).parent) {
    uint32_t f = tree.at(i).flags;
    if (f & (kFlagClickable | kFlagFocusable | kFlagMaximizeButton)) return false;
    if (f & kFlagDragRegion) return true;
  }
  return false;
}

bool WindowCore::OnMaximizeButton(Point p) const {
  const Tree& tree = ui_.LastTree();
  for (uint32_t i = InputRouter::HitTest(tree, p); i != kNoNode; i = tree.at(i).parent) {
    if (tree.at(i).flags & kFlagMaximizeButton) return true;
  }
  return false;
}

}  // namespace zuvi::gui
