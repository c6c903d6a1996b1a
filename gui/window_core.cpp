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
  // A press away from where the pointer rested is routed against a tree built with the pointer
  // moved there first, when that shows what only the pointer's presence reveals (a row's
  // buttons). That tree is laid out but not painted, so this frame is painted whole: the damage
  // would otherwise be taken against a tree nobody saw. Only the first press of the frame: the
  // rest of its events, further clicks included, are taken by one build as before.
  const std::optional<size_t> press = ui_.PressAwayFromPointer(events);
  if (press) {
    const Point at = events[*press].pos;
    std::vector<InputEvent> before(events.begin(), events.begin() + *press);
    InputEvent move;
    move.type = InputEvent::Type::kPointerMove;
    move.pos = at;
    move.time_ms = events[*press].time_ms;
    before.push_back(std::move(move));
    Place(Build(view, window, scale, before), window, scale);
    ui_.EndFrame();
    events = events.subspan(*press);
    ui_.KeepBuiltForPress(at);
  }
  const bool settled = press.has_value();
  Tree& tree = Build(view, window, scale, events);
  int64_t t1 = clock_.MonotonicNanos();

  bool resized = window.w != last_window_.w || window.h != last_window_.h || scale != last_scale_;
  const PaintContext pctx = Place(tree, window, scale);
  stats.laid_out = layout_memory_.laid_out();
  int64_t t2 = clock_.MonotonicNanos();

  // A scrolled container's pixels are moved in the surface, and only the rest is painted: the
  // damage then says what changed on screen, the copy included.
  std::optional<ScrollShift> shift;
  DamageList paint;
  if (full || settled || resized || ui_.FrameNumber() == 1) {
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

Tree& WindowCore::Build(const ViewFn& view, gui::Size window, float scale,
                        std::span<const InputEvent> events) {
  ui_.BeginFrame(window, scale, events);
  if (view) view(ui_);
  ui_.EndBuild();
  return ui_.BuildTree();
}

PaintContext WindowCore::Place(Tree& tree, gui::Size window, float scale) {
  text_.SetTables(&ui_.families(), &ui_.languages());
  // Texts measure differently at another scale; a new size reaches every box anyway.
  if (window.w != last_window_.w || window.h != last_window_.h || scale != last_scale_) {
    layout_memory_.Forget();
  }
  LayoutTree(tree, text_, &layout_memory_);
  ui_.AfterLayout();
  PaintContext pctx{ui_.FocusedId(), ui_.FocusVisibleForPaint(), ui_.theme().disabled_opacity,
                    window};
  renderer_.Prepare(tree, pctx);
  return pctx;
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
