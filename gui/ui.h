// The UI context of one window: the builder a view function uses to make this frame's element tree,
// and the memory that outlives frames (element-local state, focus, pointer state, the last layout).
//
//   void View(gui::Ui& ui) {
//     ui.Column().Padding(16).Gap(8).Children([&] {
//       ui.Text("标题 Title").FontSize(20).FontWeight(FontWeight::kSemibold);
//       auto ok = ui.Button("ok").Padding(8).Radius(6).Background(Color::Rgb(0x2563eb));
//       ok.Children([&] { ui.Text("OK").TextColor(Color::Rgb(0xffffff)); });
//       if (ok.Clicked()) Save();
//     });
//   }
//
// Interaction is answered from the last frame's geometry: the input that arrived since the last
// frame is routed against the rectangles the user saw, before the view runs.
//
// Thread safety: every method runs on the window's UI thread, inside the view function (builder
// methods and queries) or between frames (hosts). Nothing here is locked.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/clock.h"
#include "gui/clipboard.h"
#include "gui/focus.h"
#include "gui/frame_scheduler.h"
#include "gui/image_loader_types.h"
#include "gui/input_router.h"
#include "gui/layout.h"
#include "gui/motion.h"
#include "gui/overlay.h"
#include "gui/pointer_shape.h"
#include "gui/presence.h"
#include "gui/selectable_text.h"
#include "gui/state_store.h"
#include "gui/style.h"
#include "gui/text_area.h"
#include "gui/text_input.h"
#include "gui/transition.h"
#include "gui/tree.h"

namespace zuvi::gui {

class Image;
class ImageLoader;
class TextEdit;
class Ui;

// Identity of the next element among its siblings: a literal key, an item ID, or (by default) its
// position among the unkeyed siblings.
class Key {
 public:
  Key() = default;
  Key(std::string_view literal) : kind_(kLiteral), text_(literal) {}  // NOLINT: reads naturally
  Key(const char* literal) : kind_(kLiteral), text_(literal) {}       // NOLINT
  // An item's ID (a row's or card's), kept apart from literal keys of the same text.
  static Key Item(std::string_view id) { return Key(kItem, id, 0); }
  static Key Index(int64_t n) { return Key(kIndex, {}, n); }
  bool empty() const { return kind_ == kNone; }

 private:
  friend class Ui;
  enum Kind : uint8_t { kNone, kLiteral, kItem, kIndex };
  Key(Kind k, std::string_view t, int64_t n) : kind_(k), text_(t), n_(n) {}
  Kind kind_ = kNone;
  std::string_view text_;
  int64_t n_ = 0;
};

// A span of rich text as the builder takes it.
struct RichSpan {
  std::string_view text;
  SpanStyle style;
};

// The text properties a measurement outside the tree uses: what a text element setting them
// would be laid out with.
struct TextStyle {
  std::string_view family = {};  // empty: the theme's
  float size = 14;
  int weight = 400;
  float line_height = 0;  // 0: the primary font's natural height
  float letter_spacing = 0;
  bool tabular_figures = false;
  std::string_view language = {};  // empty: the theme's
};

// Window-wide defaults the framework draws with.
// How the framework's lists (gui/virtual_list.h) fill their rows: behind a selected row, behind a
// hovered one, the text colour on a selection, and the fills' corner radius. Zero colours draw
// nothing (the default: rows draw their own). Kits put a list theme in force while a list is
// built and restore the previous one after.
struct ListTheme {
  Color selected;
  Color selected_text;
  Color hover;
  float radius = 0;
  bool operator==(const ListTheme&) const = default;
};

struct Theme {
  // The appearance the window is drawn in (kits read it to pick their scheme).
  bool dark = false;
  std::string font_family = "Inter, Noto Sans CJK SC";
  std::string language = "zh-cn";
  float font_size = 14;
  Color text_color = Color::Rgb(0x1f1f1f);
  FocusRing focus_ring;
  float disabled_opacity = 0.5f;
  ListTheme list;
  // The palette kits and views read; the framework draws the scrollbar thumb from it.
  Color background = Color::Rgb(0xffffff);
  Color muted_text = Color::Rgb(0x6b6b6b);
  Color surface = Color::Rgb(0xffffff);
  Color surface_hover = Color::Rgb(0xf4f4f5);
  Color surface_pressed = Color::Rgb(0xe4e4e7);
  Color border = Color::Rgba(0x0000001f);
  Color accent = Color::Rgb(0x2563eb);
  Color accent_hover = Color::Rgb(0x1d4ed8);
  Color accent_pressed = Color::Rgb(0x1e3a8a);
  Color text_on_accent = Color::Rgb(0xffffff);
  Color inactive_accent = Color::Rgb(0x2563eb);
  Color danger = Color::Rgb(0xdc2626);
  Color success = Color::Rgb(0x16a34a);
  Color warning = Color::Rgb(0xca8a04);
  float radius = 8;
  Color selection = Color::Rgba(0x2563eb40);
  Color inverse;
  Color inverse_text;
  Color scrollbar = Color::Rgba(0x00000066);
  float scrollbar_width = 6;
};

// A handle to an element built this frame. Cheap to copy; valid until the frame ends. Setters
// return *this for chaining; queries answer from the input routed at the frame's start.
class El {
 public:
  El() = default;

  ElementId Id() const;
  explicit operator bool() const { return ui_ != nullptr; }

  // Builds children: fn runs with this element as the parent of what it makes.
  template <typename Fn>
  El& Children(Fn&& fn);
  // RAII form of Children: the element stays the parent until the scope ends.
  class Scope {
   public:
    explicit Scope(Ui* ui) : ui_(ui) {}
    Scope(Scope&& o) noexcept : ui_(o.ui_) { o.ui_ = nullptr; }
    Scope(const Scope&) = delete;
    ~Scope();

   private:
    Ui* ui_;
  };
  [[nodiscard]] Scope Open();

  // Layout.
  El& Direction(gui::Direction d);
  El& Width(Length v);
  El& Height(Length v);
  El& Size(Length w, Length h);
  El& MinWidth(Length v);
  El& MinHeight(Length v);
  El& MaxWidth(Length v);
  El& MaxHeight(Length v);
  El& Grow(float v);
  El& Shrink(float v);
  El& Basis(Length v);
  El& Wrap(bool on = true);
  El& Gap(float v);
  El& Gap(float row, float column);
  El& Padding(float all);
  El& Padding(float vertical, float horizontal);
  El& Padding(Insets v);
  El& Margin(float all);
  El& Margin(Insets v);
  El& AlignItems(Align a);
  El& AlignSelf(Align a);
  El& AlignContent(gui::AlignContent a);
  El& Justify(gui::Justify j);
  // Centres the content on both axes.
  El& Center();
  // Absolute placement against the parent's box; any inset left auto keeps its static place.
  El& Absolute(Length left = {}, Length top = {}, Length right = {}, Length bottom = {});
  El& ZIndex(int z);
  El& Clip(bool on = true);

  // Look.
  El& Background(Color c);
  // A linear gradient of 2 to 5 stops mixed in Oklab; angle in degrees (180: top to bottom).
  El& Gradient(std::span<const GradientStop> stops, float angle_deg = 180);
  El& Radius(float all);
  El& Radius(Corners c);
  El& Border(float width, Color color);
  El& Shadow(const gui::Shadow& s);
  El& Opacity(float v);
  // Blurs what the element and its subtree paint (a gaussian of this standard deviation, as a
  // CSS blur() of px); 0 is sharp.
  El& Blur(float px);
  El& Translate(float x, float y);
  El& Scale(float sx, float sy);
  El& TransformOrigin(float fx, float fy);
  // Turns the painted element and its subtree clockwise about the transform origin. Layout, hit
  // testing and the accessible bounds keep the upright box.
  El& Rotate(float degrees);
  // Draws over the background with vector paths; fn gets the element's size.
  El& Paint(PaintFn fn);
  // As Paint, for a painter whose picture depends only on content_key and the element's size: it
  // is repainted when the key or the element changes, not on every frame.
  El& Paint(PaintFn fn, uint64_t content_key);
  // As the keyed Paint, and the picture is kept in device pixels while the key and the size hold:
  // damage from elements moving over it composites the kept picture instead of calling fn. For
  // costly pictures that stay inside the element's box (what falls outside is not kept); an
  // element that is transformed or off the device pixel grid is painted directly.
  El& PaintCached(PaintFn fn, uint64_t content_key);
  El& ImageFit(gui::ImageFit fit);
  // Scales a raster picture by nearest neighbour, so its pixels stay sharp squares (pixel art,
  // QR codes).
  El& Pixelated(bool on = true);

  // Motion (gui/transition.h, gui/presence.h). Transition animates the named aspects toward the
  // values the view sets this frame (call it before or after setting them); SharedIdentity moves
  // this element from the box the group's element had last frame; Presence gives it enter and
  // exit motions (its subtree is replayed after removal until the exit ends).
  El& Transition(uint32_t aspects, const Motion& motion);
  El& SharedIdentity(uint64_t group, const Motion& motion);
  El& Presence(const PresenceSpec& spec);

  // Text (inherited by descendants unless they set their own).
  El& FontFamily(std::string_view families);
  El& FontSize(float px);
  El& FontWeight(gui::FontWeight w);
  El& FontWeight(int w);
  El& TextColor(Color c);
  El& LineHeight(float px);
  El& LetterSpacing(float px);
  El& Language(std::string_view tag);
  El& TextAlign(gui::TextAlign a);
  El& SingleLine(bool on = true);
  El& MaxLines(int n);
  // Digits of equal width ("tnum"), so changing numbers do not jitter and columns line up.
  El& TabularFigures(bool on = true);

  // Behaviour.
  El& Disabled(bool on = true);
  // The framework dims a disabled element unless a kit draws its own disabled look.
  El& AutoDim(bool on);
  El& PassThrough(bool on = true);
  El& Focusable(bool on = true);
  El& FocusGroup(bool on = true);
  // A focus group whose arrow keys wrap around at both ends (implies FocusGroup).
  El& FocusGroupWrap(bool on = true);
  // A focus group laid out as a column (menus): Up and Down move, Home and End go to its ends, and
  // Left and Right stay the focused member's keys (implies FocusGroup).
  El& FocusGroupColumn(bool on = true);
  // Tab enters this element's focus group here (rather than at the member focused last).
  El& TabStop(bool on = true);
  El& Autofocus(bool on = true);
  El& RequestFocus();
  El& FocusRing(const gui::FocusRing& ring);
  El& FocusRingOff();
  // A press on this element or inside it leaves the keyboard focus where it was (popup rows of a
  // text field that must keep typing).
  El& KeepsFocus(bool on = true);
  // While this element has the focus, Tab and Shift+Tab arrive in its KeyPresses instead of moving
  // the focus (a field that accepts a suggestion on Tab); it passes one on with Ui::MoveFocus.
  El& ClaimsTab(bool on = true);
  // Placed against the window and painted above its content; receives Escape when topmost.
  El& Overlay(bool modal = false);
  // Frameless windows: dragging here moves the window; the marker names the maximise button.
  El& DragRegion(bool on = true);
  El& MaximizeButton(bool on = true);

  // Accessibility (gui/access.h; the finished frame's accessible tree is gui/accessibility.h).
  El& Role(gui::Role r);
  El& AccessibleName(std::string_view name);
  El& AccessibleDescription(std::string_view text);
  // Sliders and progress: the value within [min, max], and how it reads ("40 %").
  El& AccessibleValue(float value, float min, float max);
  El& AccessibleValueText(std::string_view text);
  // Sets a state to true or false (an element that never sets one does not have it).
  El& AccessibleState(AccessState state, bool on);
  El& Checked(bool on) { return AccessibleState(kStateChecked, on); }
  El& Selected(bool on) { return AccessibleState(kStateSelected, on); }
  El& Expanded(bool on) { return AccessibleState(kStateExpanded, on); }
  El& Invalid(bool on) { return AccessibleState(kStateInvalid, on); }
  El& Busy(bool on) { return AccessibleState(kStateBusy, on); }
  // A heading of the level (1 to 6).
  El& HeadingLevel(int level);
  El& LabelledBy(ElementId id);
  El& DescribedBy(ElementId id);
  El& ErrorMessage(ElementId id);
  // Leaves it and its subtree out of the accessible tree (decoration, glyphs, duplicates).
  El& AccessibilityHidden(bool on = true);

  // Queries (this frame).
  bool Clicked();
  bool DoubleClicked();
  bool SecondaryClicked();
  // A secondary click landed on this element or inside it this frame (a child that takes the
  // click itself counts too); ContextPoint() is where, in window coordinates.
  bool ContextRequested() const;
  Point ContextPoint() const;
  // The modifiers (kModShift, kModCtrl, ...) held when this frame's click was released; kModNone
  // when the element was not clicked.
  uint8_t ClickMods();
  bool Hovered() const;
  bool Pressed() const;
  // The left pointer button went down on this element this frame, or is still held from a press
  // on it (a drag, which may leave the element's box).
  bool PointerHeld() const;
  bool Focused() const;
  bool FocusVisible() const;
  bool FocusWithin() const;
  bool FocusLeft() const;
  bool Changed() const;
  // Text inputs: Enter was pressed in the field this frame.
  bool Submitted() const;
  bool Escaped() const;
  // Overlays (popovers, menus, dialog panels): Escape while topmost, or a press outside this
  // element, this frame. The view closes the overlay by not building it.
  DismissReason Dismissed() const;
  // Key presses delivered to this element while focused (Tab, shortcuts and activation excluded).
  std::span<const KeyPress> KeyPresses() const;
  // Text committed to this element while focused this frame (typing, not composition).
  std::string_view TypedText() const;
  bool KeyPressed(KeyCode key, uint8_t mods = kModNone) const;
  // A key pressed this frame while the keyboard focus is on this element or inside it (keys a
  // container such as a sidebar acts on for its focused rows).
  bool KeyPressedWithin(KeyCode key, uint8_t mods = kModNone) const;
  // Wheel delta over this element this frame (it then counts as taking wheel input).
  Point Wheel();
  // Scroll containers: the current offset, and moving it.
  Point ScrollOffset() const;
  El& ScrollTo(Point offset);
  // This frame's scrollbar thumb of a scroll container, decided by the view instead of the
  // framework's own show-while-moving fade: shown stays fully visible, hidden is not drawn (and
  // asks for no frames of its own). Call after Ui::Scroll, every frame the view decides.
  El& ScrollbarShown(bool shown);
  // The border box of the last layout in window coordinates; none before its first layout.
  std::optional<Rect> Bounds() const;

  // Element-local state under a text key, made from init... on first use; dropped when the element
  // is not built in a frame. The reference is valid for this frame.
  template <typename T, typename... Args>
  T& State(std::string_view key, Args&&... init);

 private:
  friend class Ui;
  El(Ui* ui, uint32_t index) : ui_(ui), index_(index) {}
  Node& node() const;
  Ui* ui_ = nullptr;
  uint32_t index_ = kNoNode;
};

class Ui {
 public:
  // The clock must outlive the Ui.
  explicit Ui(base::Clock& clock);
  ~Ui();
  Ui(const Ui&) = delete;
  Ui& operator=(const Ui&) = delete;

  // Elements (children of the current parent).
  El Box(Key key = {});
  El Row(Key key = {});
  El Column(Key key = {});
  El Text(std::string_view text, Key key = {});
  El RichText(std::span<const RichSpan> spans, Key key = {});
  El Image(std::shared_ptr<const gui::Image> image, Key key = {});
  // A picture decoded off the UI thread by the window's image loader (SetImageLoader), keyed by
  // `key` (see ImageRequest). The returned element is the picture's box (size it, round it); it
  // holds options.placeholder's content until the picture is decoded, or when it failed, then the
  // picture, which fades in when it arrives after the element's first frame.
  El Image(std::string_view key, const ImageSource& source, const ImageOptions& options = {},
           Key el_key = {});
  // A focusable, clickable row (Enter and Space activate it).
  El Button(Key key = {});
  // A column that scrolls vertically under the wheel and clips its content.
  // keys = false leaves the keyboard to the view (a list that moves a selection instead).
  El Scroll(Key key = {}, bool keys = true);
  // A clickable element bound to a boolean that it flips on activation; Changed() that frame.
  El Toggle(bool& value, Key key = {});
  // Static text made of spans (as RichText) that the user can select and copy (see
  // gui/selectable_text.h). The returned element is the text's box; text properties set on it
  // reach the text.
  El SelectableText(std::span<const RichSpan> spans, const SelectableTextOptions& options = {},
                    Key key = {});
  // A single-line text field bound to value (see gui/text_input.h). Changed() when the value
  // changed this frame, Submitted() on Enter; the value is written before the call returns.
  El TextInput(std::string& value, const TextInputOptions& options = {}, Key key = {});
  // Selects the whole value of the text field built under field this frame, so that the next
  // keystroke replaces it (a restored search); shown from the next frame on.
  void SelectAllText(ElementId field);
  // A multi-line text field bound to value (see gui/text_area.h). Changed() when the value changed
  // this frame; Enter starts a new line. Padding set on it surrounds the text.
  El TextArea(std::string& value, const TextAreaOptions& options = {}, Key key = {});
  // Reports the element as changed this frame (Changed()); for controls built over a plain
  // element, such as gui/slider.h.
  void MarkChanged(const El& element);
  // The value of the element's animated track this frame, moving toward target (gui/motion.h).
  // The first frame of a track starts at the target. Frames are requested while it runs.
  float Animate(const El& element, std::string_view track, float target, const Motion& motion);
  // Overlays (gui/overlay.h). A popover is placed against anchor (window coordinates, usually an
  // element's Bounds()); it is shown from its second frame, once its size is known.
  El Popover(Rect anchor, const Placement& placement = {}, Key key = {});
  // A popover holding a column focus group (Up, Down, Home and End move between its items; Left
  // and Right are the items' keys, for entering and leaving submenus). A submenu is a Menu built
  // inside its item, anchored to the item with Side::kRight.
  El Menu(Rect anchor, const Placement& placement = {}, Key key = {});
  // A menu at the pointer (open it on SecondaryClicked).
  El ContextMenu(Point at, Key key = {});
  // A tooltip for anchor after it has been hovered for the delay; an empty El while hidden.
  El Tooltip(const El& anchor, std::string_view text, const TooltipOptions& options = {});
  // A modal dialog: a backdrop over the window and a centred panel (returned; build the content
  // in it). Focus moves into the panel when it opens and back to the opener when it is no longer
  // built.
  El Dialog(Key key, const DialogOptions& options = {});
  // Whether the last frame drew the replay of a removed presence element (its exit motion runs).
  bool Exiting(ElementId id) const;
  // Scrolls the nearest scroll container around the element so that it shows (from the last
  // layout; applied when the container is built, next frame at the latest).
  void ScrollIntoView(ElementId id);
  // The innermost scroll container around the element being built (the current parent, itself
  // included); an empty El when there is none.
  El EnclosingScroll();
  // The key of the next element made (overrides the key argument when that is empty).
  void NextKey(Key key);

  // The root element (the window's box).
  El Root();

  // Frame facts.
  gui::Size WindowSize() const { return window_; }
  float Scale() const { return scale_; }
  int64_t FrameTime() const { return frame_ms_; }
  uint64_t FrameNumber() const { return frame_number_; }
  void RequestFrame() { scheduler_.RequestFrame(); }
  // For what moves with time: a frame at the display's next refresh (FrameScheduler).
  void RequestAnimationFrame() { scheduler_.RequestAnimationFrame(); }
  void RequestFrameAfter(int64_t delay_ms) { scheduler_.RequestFrameAfter(delay_ms); }
  bool ReducedMotion() const { return reduced_motion_; }
  void SetReducedMotion(bool on) { reduced_motion_ = on; }
  Theme& theme() { return theme_; }
  const Theme& theme() const { return theme_; }

  // Registers a window-wide shortcut for this frame; true when it was pressed since the last frame
  // (it was registered then too). A matched key goes nowhere else.
  bool Shortcut(KeyChord chord);
  // The chord (registered this frame with Shortcut) was typed into a focused text field since the
  // last frame, so Shortcut did not report it: a plain or Shift key that types a character.
  bool ShortcutTyped(KeyChord chord) const;
  // The element with the keyboard focus is a text field.
  bool FocusTakesText() const;
  // Keys and typed text that arrive while the frames are built with this call wait, in their
  // order, for the first frame built without it, and are routed then against what that frame
  // built: a screen that stands in front of the one that will take them (a start-up screen) hands
  // on what was typed on it. Keys of the shortcuts registered meanwhile go on at once.
  void HoldKeys() { hold_keys_ = true; }

  ElementId FocusedId() const { return focus_.focused(); }
  // Whether the focused element shows its ring (focus last moved by the keyboard).
  bool FocusVisibleForPaint() const { return focus_.visible(); }
  // ring: the element shows its focus ring even when the pointer moved the focus last.
  void RequestFocus(ElementId id, bool ring = false) { focus_.Request(id, ring); }
  // Moves the focus to the next (or previous) Tab stop when this frame is built, as Tab would
  // have; an explicit focus request of the same frame wins.
  void MoveFocus(bool forward);
  Point PointerPosition() const { return router_.pointer(); }
  // The pointer's shape over the window for this frame; each frame starts with the arrow, so a
  // shape lasts only while the view keeps asking for it. pointer_shape() is what the frame asked so
  // far (after the frame: what hosts show).
  void SetPointerShape(PointerShape shape) { pointer_shape_ = shape; }
  PointerShape pointer_shape() const { return pointer_shape_; }

  // The clipboard text inputs copy to and paste from; not owned, must outlive the Ui (hosts set
  // it). None: copy and paste do nothing.
  void SetClipboard(TextClipboard* clipboard) { clipboard_ = clipboard; }
  TextClipboard* clipboard() const { return clipboard_; }
  // The decoder pool pictures come from (Image with a source); not owned, must outlive the Ui
  // (hosts set it). None: such pictures fail with kErrNoImageLoader.
  void SetImageLoader(ImageLoader* loader);
  ImageLoader* image_loader() const { return image_loader_; }
  // Maps pointer positions to text offsets (text inputs); set by the window. Not owned.
  void SetTextHitTester(TextHitTester* tester) { hit_tester_ = tester; }
  // Shapes texts for MeasureText; set by the window. Not owned.
  void SetTextMeasurer(TextMeasurer* measurer) { measurer_ = measurer; }
  // The size a text takes in a style, as the window's text engine shapes it for this frame's
  // layout: one line when max_width is negative, else wrapped at max_width. Zero without a
  // window (no measurer set).
  TextMetrics MeasureText(std::string_view text, const TextStyle& style, float max_width = -1);
  // After a frame is built: the caret rectangle of the focused text input (window coordinates,
  // last layout), where the input method's candidate window goes; none when no text input has
  // focus (hosts then stop text input).
  std::optional<Rect> TextInputRect() const { return text_input_rect_; }

  // The last finished frame's tree (for hit-testing, bounds and tests). While a frame runs, the
  // one before it.
  const Tree& LastTree() const { return in_frame_ ? trees_[cur_ ^ 1] : trees_[cur_]; }
  // Bounds of an element in the last layout.
  std::optional<Rect> BoundsOf(ElementId id) const;

  // ---- Host side (between frames) ----
  FrameScheduler& scheduler() { return scheduler_; }
  // Starts a frame: routes events against the last tree and opens the root. A frame that takes a
  // press, a release, a key or text asks for one more: what the view's handlers changed may be
  // read by parts of it built before them.
  void BeginFrame(gui::Size window, float scale, std::span<const InputEvent> events);
  // Where events first press a pointer button, when that is at a place other than where the
  // pointer rested while the last tree was built (a pointer that jumps onto a button and presses
  // at once sends no motion first); nullopt otherwise. Such a press is to be routed against a
  // tree built with the pointer there: what shows only under the pointer (a row's buttons) is
  // then in it.
  std::optional<size_t> PressAwayFromPointer(std::span<const InputEvent> events) const;
  // After a frame was built (not painted) for such a press at p: whether the press is to be
  // routed against that tree. It is when the press finds the same element in it as in the tree
  // before, or an element that appeared there under the pointer (inside the one it would have
  // found before); when something else moved under the pointer, the press goes to what the
  // user saw, and the next frame is built in place of this one.
  bool KeepBuiltForPress(Point p);
  // Closes the build: focus requests and autofocus, local-state sweep, shortcut table.
  // The tree is then laid out and painted by the host, and becomes the last tree at the next
  // BeginFrame.
  void EndBuild();
  Tree& BuildTree() { return trees_[cur_]; }
  // After the built tree is laid out, before it is painted: moves the boxes of layout
  // transitions and shared identities to where their motion has them.
  void AfterLayout();
  // After the frame is painted: the built tree becomes the last tree.
  void EndFrame() { in_frame_ = false; }
  const std::vector<std::string>& families() const { return families_; }
  const std::vector<std::string>& languages() const { return languages_; }
  uint16_t Intern(std::vector<std::string>& table, std::string_view s);

 private:
  friend class El;
  El Make(NodeKind kind, Key key, gui::Direction dir);
  void Push(uint32_t index) { parents_.push_back(index); }
  void Pop() {
    if (parents_.size() > 1) parents_.pop_back();
  }
  const Node* LastNode(ElementId id) const;
  // Scroll containers: a new offset (the thumb shows) and the thumbs drawn this frame.
  void SetScrollOffset(uint32_t index, Point offset);
  // The innermost scroll container under the pointer in the last frame (none: not over one).
  ElementId HoveredScroller();
  void AddScrollThumbs();
  void ForceScrollbar(ElementId scroll, bool shown);
  void CloseGoneDialogs();
  // Motion at the end of the build: style transitions, then presence poses and exit replays.
  void ApplyTransitions();
  void ApplyPresence();
  // The identity a child made under parent with a literal key gets.
  static ElementId LiteralChild(ElementId parent, std::string_view key);
  // The value byte offset under the pointer in a text input, from the last layout.
  std::optional<size_t> TextInputPointerByte(ElementId field, const TextEdit& edit,
                                             bool password) const;

  base::Clock& clock_;
  FrameScheduler scheduler_;
  Tree trees_[2];
  int cur_ = 0;
  bool rebuild_ = false;  // the next frame replaces the last build, routed against the one before
  std::vector<uint32_t> parents_;
  Key next_key_;
  StateStore states_;
  FocusManager focus_;
  InputRouter router_;
  std::vector<KeyChord> shortcuts_now_;   // registered last frame: matched this frame
  std::vector<KeyChord> shortcuts_next_;  // registered this frame
  // HoldKeys: asked for by this build; asked for by the last one (this frame's keys wait); the
  // keys waiting; the keys down that went on to a shortcut meanwhile (their release follows).
  static constexpr size_t kMaxHeldKeys = 256;
  bool hold_keys_ = false;
  bool holding_ = false;
  std::vector<InputEvent> held_;
  std::vector<KeyCode> passed_keys_;
  std::vector<InputEvent> routed_;  // the events a frame routes while keys wait or are handed on
  std::span<const InputEvent> HoldOrHandOn(std::span<const InputEvent> events);
  std::vector<ElementId> changed_;
  std::vector<ElementId> submitted_;
  struct Thumb {
    ElementId scroll;
    Rect rect;
    float opacity;
    int64_t wake_ms = -1;  // the show-while-moving fade's next frame: -1 none, 0 at once
    bool forced = false;   // El::ScrollbarShown decided this frame
  };
  std::vector<Thumb> thumbs_;
  ElementId hovered_scroller_;
  uint64_t hovered_scroller_frame_ = 0;
  struct OpenDialog {
    ElementId backdrop;
    ElementId opener;
    bool built;
  };
  std::vector<OpenDialog> dialogs_;
  std::vector<TransitionRequest> transitions_;  // this frame's El::Transition calls
  std::vector<LayoutRequest> layout_requests_;  // layout transitions and shared identities
  std::unordered_map<uint64_t, LayoutTrack> layout_tracks_;
  std::vector<Point> layout_shift_;  // scratch of AfterLayout
  std::vector<PresenceRequest> presence_requests_;
  std::unordered_map<ElementId, PresenceEntry, ElementIdHash> presence_;
  std::vector<ElementId> scroll_into_view_;      // asked this frame
  std::vector<ElementId> scroll_into_view_now_;  // asked last frame: applied this frame
  TextClipboard* clipboard_ = nullptr;
  ImageLoader* image_loader_ = nullptr;
  TextHitTester* hit_tester_ = nullptr;
  TextMeasurer* measurer_ = nullptr;
  Tree measure_tree_;  // scratch node of MeasureText
  std::optional<Rect> text_input_rect_;
  PointerShape pointer_shape_ = PointerShape::kArrow;
  std::vector<std::string> families_;
  std::vector<std::string> languages_;
  Theme theme_;
  gui::Size window_;
  float scale_ = 1;
  int64_t frame_ms_ = 0;
  uint64_t frame_number_ = 0;
  bool reduced_motion_ = false;
  bool building_ = false;
  bool in_frame_ = false;
};

// ---- templates ----

template <typename Fn>
El& El::Children(Fn&& fn) {
  ui_->Push(index_);
  fn();
  ui_->Pop();
  return *this;
}

template <typename T, typename... Args>
T& El::State(std::string_view key, Args&&... init) {
  return ui_->states_.Get<T>(Id(), key, std::forward<Args>(init)...);
}

}  // namespace zuvi::gui
