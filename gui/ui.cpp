#include "gui/ui.h"

#include <algorithm>
#include <utility>

#include "gui/image.h"
#include "gui/image_loader.h"
#include "gui/scroll.h"

namespace zuvi::gui {
namespace {

constexpr uint64_t kSeedLiteral = 0x11;
constexpr uint64_t kSeedItem = 0x22;
constexpr uint64_t kSeedIndex = 0x33;
constexpr ElementId kRootId{0x726f6f74};  // "root"

// A press, a release, a key or text: what a view's handlers act on. Pointer motion and the wheel
// alone move what the framework draws (hover, scrolling).
bool TakesAction(const InputEvent& e) {
  return e.type != InputEvent::Type::kPointerMove && e.type != InputEvent::Type::kPointerLeave &&
         e.type != InputEvent::Type::kWheel;
}

}  // namespace

// ---- Ui ----

Ui::Ui(base::Clock& clock) : clock_(clock), scheduler_(clock) {
  families_.push_back(theme_.font_family);
  languages_.push_back(theme_.language);
}

Ui::~Ui() {
  // A decode that ends later must not wake a scheduler that is gone.
  if (image_loader_) image_loader_->Detach(&scheduler_);
}

TextMetrics Ui::MeasureText(std::string_view text, const TextStyle& style, float max_width) {
  if (!measurer_) return {};
  measure_tree_.Clear();
  Node& n = measure_tree_.at(measure_tree_.Add(kNoNode, ElementId{}, NodeKind::kText));
  measure_tree_.SetText(n, text);
  n.text.family = style.family.empty() ? 0 : Intern(families_, style.family);
  n.text.language = style.language.empty() ? 0 : Intern(languages_, style.language);
  n.text.weight = uint16_t(std::clamp(style.weight, 1, 1000));
  n.text.size = style.size;
  n.text.line_height = style.line_height;
  n.text.letter_spacing = style.letter_spacing;
  n.text.features = style.tabular_figures ? kFeatureTabularFigures : 0;
  if (max_width < 0) n.flags |= kFlagSingleLine;
  return measurer_->Measure(measure_tree_, n, max_width);
}

uint16_t Ui::Intern(std::vector<std::string>& table, std::string_view s) {
  for (size_t i = 0; i < table.size(); ++i) {
    if (table[i] == s) return uint16_t(i);
  }
  table.emplace_back(s);
  return uint16_t(table.size() - 1);
}

void Ui::BeginFrame(gui::Size window, float scale, std::span<const InputEvent> events) {
  scheduler_.BeginFrame();
  in_frame_ = true;
  frame_ms_ = clock_.Now();
  ++frame_number_;
  window_ = window;
  scale_ = scale;
  if (!std::exchange(rebuild_, false)) cur_ ^= 1;
  const Tree& prev = trees_[cur_ ^ 1];
  focus_.StartFrame();
  shortcuts_now_.swap(shortcuts_next_);
  shortcuts_next_.clear();
  events = HoldOrHandOn(events);
  router_.Process(prev, events, focus_, shortcuts_now_);
  if (std::any_of(events.begin(), events.end(), TakesAction)) scheduler_.RequestFrame();
  changed_.clear();
  submitted_.clear();
  thumbs_.clear();
  scroll_into_view_now_.swap(scroll_into_view_);
  scroll_into_view_.clear();
  text_input_rect_.reset();
  pointer_shape_ = PointerShape::kArrow;
  transitions_.clear();
  layout_requests_.clear();
  presence_requests_.clear();

  // The theme's defaults are the first entries of the tables.
  families_[0] = theme_.font_family;
  languages_[0] = theme_.language;

  Tree& t = trees_[cur_];
  t.Clear();
  uint32_t root = t.Add(kNoNode, kRootId, NodeKind::kBox);
  Node& r = t.at(root);
  r.layout.width = Length::Px(window.w);
  r.layout.height = Length::Px(window.h);
  r.text.set = kSetFamily | kSetSize | kSetColor | kSetLanguage | kSetWeight;
  r.text.size = theme_.font_size;
  r.text.color = theme_.text_color;
  r.ring = theme_.focus_ring;
  parents_.assign(1, root);
  next_key_ = Key{};
  building_ = true;
}

std::optional<size_t> Ui::PressAwayFromPointer(std::span<const InputEvent> events) const {
  const Point at = router_.pointer();
  for (size_t i = 0; i < events.size(); ++i) {
    const InputEvent& e = events[i];
    if (e.type != InputEvent::Type::kPointerDown) continue;
    if (!router_.pointer_inside() || e.pos.x != at.x || e.pos.y != at.y) return i;
    return std::nullopt;
  }
  return std::nullopt;
}

bool Ui::KeepBuiltForPress(Point p) {
  const Tree& built = trees_[cur_];
  const Tree& seen = trees_[cur_ ^ 1];
  constexpr uint32_t kPressable = kFlagClickable | kFlagFocusable;
  const uint32_t now = InputRouter::Target(built, p, kPressable);
  const uint32_t before = InputRouter::Target(seen, p, kPressable);
  if (now == kNoNode || before == kNoNode) {
    if (now == before) return true;
  } else if (built.at(now).id == seen.at(before).id) {
    return true;
  }
  if (now != kNoNode && seen.Find(built.at(now).id) == kNoNode) {
    if (before == kNoNode) return true;
    for (uint32_t i = built.at(now).parent; i != kNoNode; i = built.at(i).parent) {
      if (built.at(i).id == seen.at(before).id) return true;
    }
  }
  rebuild_ = true;
  return false;
}

void Ui::EndBuild() {
  parents_.assign(1, 0);
  AddScrollThumbs();
  CloseGoneDialogs();
  building_ = false;
  parents_.clear();
  const Tree& prev = trees_[cur_ ^ 1];
  const Tree& cur = trees_[cur_];
  ApplyTransitions();
  const ElementId focused = focus_.focused();
  focus_.FinishFrame(prev, cur);
  // What the newly focused element shows (a caret, the text input it starts) is built next frame.
  if (focus_.focused() != focused) scheduler_.RequestFrame();
  // Replays of removed subtrees join the tree after focus has let go of them.
  ApplyPresence();
  states_.Sweep(cur);
  holding_ = std::exchange(hold_keys_, false);
  // The keys that waited are routed in the next frame, against this one.
  if (!holding_ && !held_.empty()) scheduler_.RequestFrame();
}

std::span<const InputEvent> Ui::HoldOrHandOn(std::span<const InputEvent> events) {
  if (!holding_ && held_.empty()) return events;
  routed_.clear();
  if (!holding_) {
    routed_.swap(held_);
    routed_.insert(routed_.end(), events.begin(), events.end());
    passed_keys_.clear();
    return routed_;
  }
  for (const InputEvent& e : events) {
    bool waits = false;
    switch (e.type) {
      case InputEvent::Type::kKeyDown: {
        const KeyChord chord{e.key, e.mods};
        waits =
            std::find(shortcuts_now_.begin(), shortcuts_now_.end(), chord) == shortcuts_now_.end();
        if (!waits) passed_keys_.push_back(e.key);
        break;
      }
      case InputEvent::Type::kKeyUp: {
        auto passed = std::find(passed_keys_.begin(), passed_keys_.end(), e.key);
        waits = passed == passed_keys_.end();
        if (!waits) passed_keys_.erase(passed);
        break;
      }
      case InputEvent::Type::kText:
      case InputEvent::Type::kTextEditing:
        waits = true;
        break;
      default:
        break;
    }
    if (!waits) {
      routed_.push_back(e);
    } else if (held_.size() < kMaxHeldKeys) {
      held_.push_back(e);
    }
  }
  return routed_;
}

El Ui::Root() { return El(this, 0); }

void Ui::NextKey(Key key) { next_key_ = key; }

void Ui::MoveFocus(bool forward) {
  focus_.RequestMove(forward);
  scheduler_.RequestFrame();  // what the newly focused element shows is built next frame
}

El Ui::Make(NodeKind kind, Key key, gui::Direction dir) {
  if (key.empty()) key = next_key_;
  next_key_ = Key{};
  Tree& t = trees_[cur_];
  uint32_t parent = parents_.empty() ? 0 : parents_.back();
  Node& p = t.at(parent);
  uint64_t h;
  switch (key.kind_) {
    case Key::kLiteral:
      h = HashBytes(key.text_, kSeedLiteral);
      break;
    case Key::kItem:
      h = HashBytes(key.text_, kSeedItem);
      break;
    case Key::kIndex:
      h = HashBytes(std::string_view(reinterpret_cast<const char*>(&key.n_), sizeof key.n_),
                    kSeedIndex);
      break;
    default:
      h = uint64_t(p.unkeyed_children++) * 0x9e3779b97f4a7c15ull + 1;
      break;
  }
  ElementId id = ChildId(p.id, h);
  uint32_t idx = t.Add(parent, id, kind);
  Node& n = t.at(idx);
  n.layout.direction = dir;
  n.ring = theme_.focus_ring;
  if (key.kind_ == Key::kLiteral || key.kind_ == Key::kItem) t.SetKey(n, key.text_);
  return El(this, idx);
}

El Ui::Box(Key key) { return Make(NodeKind::kBox, key, gui::Direction::kColumn); }
El Ui::Row(Key key) { return Make(NodeKind::kBox, key, gui::Direction::kRow); }
El Ui::Column(Key key) { return Make(NodeKind::kBox, key, gui::Direction::kColumn); }

El Ui::Text(std::string_view text, Key key) {
  El e = Make(NodeKind::kText, key, gui::Direction::kRow);
  trees_[cur_].SetText(e.node(), text);
  return e;
}

El Ui::RichText(std::span<const RichSpan> spans, Key key) {
  El e = Make(NodeKind::kText, key, gui::Direction::kRow);
  Tree& t = trees_[cur_];
  for (const RichSpan& s : spans) {
    Node& n = e.node();
    uint32_t begin = n.text_len;
    t.AppendToText(n, s.text);
    t.AddSpan(e.node(), Span{begin, begin + uint32_t(s.text.size()), s.style});
  }
  return e;
}

El Ui::Image(std::shared_ptr<const gui::Image> image, Key key) {
  El e = Make(NodeKind::kImage, key, gui::Direction::kRow);
  if (image && image->animated()) {
    // An animation plays from the first frame its element shows this picture, and asks for a frame
    // only when the next picture is due.
    struct Playback {
      uint64_t serial = 0;
      int64_t start_ms = 0;
    };
    Playback& play = e.State<Playback>("gui.image.playback");
    if (play.serial != image->serial()) play = Playback{image->serial(), frame_ms_};
    FramePosition at = image->FrameAt(frame_ms_ - play.start_ms);
    e.node().image_frame = uint32_t(at.index);
    if (at.next_change_ms >= 0) RequestFrameAfter(at.next_change_ms);
  }
  trees_[cur_].SetImage(e.node(), std::move(image));
  return e;
}

El Ui::Button(Key key) {
  El e = Make(NodeKind::kBox, key, gui::Direction::kRow);
  e.node().flags |= kFlagClickable | kFlagFocusable;
  e.node().layout.align_items = Align::kCenter;
  e.Role(gui::Role::kButton);
  return e;
}

El Ui::Toggle(bool& value, Key key) {
  El e = Button(key);
  if (router_.Clicked(e.Id())) {
    value = !value;
    changed_.push_back(e.Id());
  }
  e.Role(gui::Role::kToggleButton).Checked(value);
  return e;
}

void Ui::MarkChanged(const El& element) {
  if (element) changed_.push_back(element.Id());
}

bool Ui::Shortcut(KeyChord chord) {
  if (std::find(shortcuts_next_.begin(), shortcuts_next_.end(), chord) == shortcuts_next_.end()) {
    shortcuts_next_.push_back(chord);
  }
  return router_.ShortcutHit(chord) &&
         std::find(shortcuts_now_.begin(), shortcuts_now_.end(), chord) != shortcuts_now_.end();
}

bool Ui::ShortcutTyped(KeyChord chord) const {
  return router_.ShortcutTyped(chord) &&
         std::find(shortcuts_now_.begin(), shortcuts_now_.end(), chord) != shortcuts_now_.end();
}

bool Ui::FocusTakesText() const { return InputRouter::TakesText(LastTree(), focus_.focused()); }

ElementId Ui::LiteralChild(ElementId parent, std::string_view key) {
  return ChildId(parent, HashBytes(key, kSeedLiteral));
}

const Node* Ui::LastNode(ElementId id) const {
  // Between frames the last finished tree is the current one.
  const Tree& prev = LastTree();
  uint32_t i = prev.Find(id);
  return i == kNoNode ? nullptr : &prev.at(i);
}

std::optional<Rect> Ui::BoundsOf(ElementId id) const {
  const Node* n = LastNode(id);
  if (!n) return std::nullopt;
  return n->geo.window;
}

// ---- El ----

Node& El::node() const { return ui_->trees_[ui_->cur_].at(index_); }
ElementId El::Id() const { return ui_ ? node().id : ElementId{}; }

El::Scope El::Open() {
  ui_->Push(index_);
  return Scope(ui_);
}
El::Scope::~Scope() {
  if (ui_) ui_->Pop();
}

El& El::Direction(gui::Direction d) {
  node().layout.direction = d;
  return *this;
}
El& El::Width(Length v) {
  node().layout.width = v;
  return *this;
}
El& El::Height(Length v) {
  node().layout.height = v;
  return *this;
}
El& El::Size(Length w, Length h) {
  node().layout.width = w;
  node().layout.height = h;
  return *this;
}
El& El::MinWidth(Length v) {
  node().layout.min_width = v;
  return *this;
}
El& El::MinHeight(Length v) {
  node().layout.min_height = v;
  return *this;
}
El& El::MaxWidth(Length v) {
  node().layout.max_width = v;
  return *this;
}
El& El::MaxHeight(Length v) {
  node().layout.max_height = v;
  return *this;
}
El& El::Grow(float v) {
  node().layout.grow = v;
  return *this;
}
El& El::Shrink(float v) {
  node().layout.shrink = v;
  return *this;
}
El& El::Basis(Length v) {
  node().layout.basis = v;
  return *this;
}
El& El::Wrap(bool on) {
  node().layout.wrap = on;
  return *this;
}
El& El::Gap(float v) { return Gap(v, v); }
El& El::Gap(float row, float column) {
  node().layout.row_gap = row;
  node().layout.column_gap = column;
  return *this;
}
El& El::Padding(float all) { return Padding(Insets::All(all)); }
El& El::Padding(float vertical, float horizontal) {
  return Padding(Insets::Symmetric(vertical, horizontal));
}
El& El::Padding(Insets v) {
  node().layout.padding = v;
  return *this;
}
El& El::Margin(float all) { return Margin(Insets::All(all)); }
El& El::Margin(Insets v) {
  node().layout.margin = v;
  return *this;
}
El& El::AlignItems(Align a) {
  node().layout.align_items = a;
  return *this;
}
El& El::AlignSelf(Align a) {
  node().layout.align_self = a;
  return *this;
}
El& El::AlignContent(gui::AlignContent a) {
  node().layout.align_content = a;
  return *this;
}
El& El::Justify(gui::Justify j) {
  node().layout.justify = j;
  return *this;
}
El& El::Center() {
  node().layout.justify = gui::Justify::kCenter;
  node().layout.align_items = Align::kCenter;
  return *this;
}
El& El::Absolute(Length left, Length top, Length right, Length bottom) {
  LayoutStyle& l = node().layout;
  l.absolute = true;
  l.left = left;
  l.top = top;
  l.right = right;
  l.bottom = bottom;
  return *this;
}
El& El::ZIndex(int z) {
  node().z = z;
  return *this;
}
El& El::Clip(bool on) {
  if (on) {
    node().flags |= kFlagClip;
  } else {
    node().flags &= ~kFlagClip;
  }
  return *this;
}

El& El::Background(Color c) {
  node().background = c;
  return *this;
}
El& El::Gradient(std::span<const GradientStop> stops, float angle_deg) {
  // Fewer than 2 stops is no gradient; more than 5 keeps the first 5.
  if (stops.size() < 2) return *this;
  ui_->trees_[ui_->cur_].SetStops(node(), stops.first(std::min<size_t>(stops.size(), 5)));
  node().gradient_angle = angle_deg;
  return *this;
}
El& El::Radius(float all) { return Radius(Corners::All(all)); }
El& El::Radius(Corners c) {
  node().radius = c;
  return *this;
}
El& El::Border(float width, Color color) {
  node().border_width = width;
  node().border_color = color;
  return *this;
}
El& El::Shadow(const gui::Shadow& s) {
  ui_->trees_[ui_->cur_].AddShadow(node(), s);
  return *this;
}
El& El::Opacity(float v) {
  node().opacity = std::clamp(v, 0.0f, 1.0f);
  return *this;
}
El& El::Blur(float px) {
  node().blur = std::max(0.0f, px);
  return *this;
}
El& El::Translate(float x, float y) {
  node().transform.tx = x;
  node().transform.ty = y;
  return *this;
}
El& El::Scale(float sx, float sy) {
  node().transform.sx = sx;
  node().transform.sy = sy;
  return *this;
}
El& El::TransformOrigin(float fx, float fy) {
  node().transform.origin_x = fx;
  node().transform.origin_y = fy;
  return *this;
}
El& El::Rotate(float degrees) {
  node().transform.rotate_deg = degrees;
  return *this;
}
El& El::Paint(PaintFn fn) {
  ui_->trees_[ui_->cur_].SetPainter(node(), std::move(fn));
  node().paint_keyed = node().paint_cached = false;
  return *this;
}
El& El::Paint(PaintFn fn, uint64_t content_key) {
  ui_->trees_[ui_->cur_].SetPainter(node(), std::move(fn));
  node().paint_keyed = true;
  node().paint_cached = false;
  node().paint_key = content_key;
  return *this;
}
El& El::PaintCached(PaintFn fn, uint64_t content_key) {
  Paint(std::move(fn), content_key);
  node().paint_cached = true;
  return *this;
}
El& El::ImageFit(gui::ImageFit fit) {
  node().fit = fit;
  return *this;
}
El& El::Pixelated(bool on) {
  node().pixelated = on;
  return *this;
}

El& El::FontFamily(std::string_view families) {
  node().text.family = ui_->Intern(ui_->families_, families);
  node().text.set |= kSetFamily;
  return *this;
}
El& El::FontSize(float px) {
  node().text.size = px;
  node().text.set |= kSetSize;
  return *this;
}
El& El::FontWeight(gui::FontWeight w) { return FontWeight(int(w)); }
El& El::FontWeight(int w) {
  node().text.weight = uint16_t(std::clamp(w, 100, 1000));
  node().text.set |= kSetWeight;
  return *this;
}
El& El::TextColor(Color c) {
  node().text.color = c;
  node().text.set |= kSetColor;
  return *this;
}
El& El::LineHeight(float px) {
  node().text.line_height = px;
  node().text.set |= kSetLineHeight;
  return *this;
}
El& El::LetterSpacing(float px) {
  node().text.letter_spacing = px;
  node().text.set |= kSetLetterSpacing;
  return *this;
}
El& El::Language(std::string_view tag) {
  node().text.language = ui_->Intern(ui_->languages_, tag);
  node().text.set |= kSetLanguage;
  return *this;
}
El& El::TextAlign(gui::TextAlign a) {
  node().text.align = a;
  return *this;
}
El& El::SingleLine(bool on) {
  if (on) {
    node().flags |= kFlagSingleLine;
  } else {
    node().flags &= ~kFlagSingleLine;
  }
  return *this;
}
El& El::TabularFigures(bool on) {
  Node& n = node();
  if (on) {
    n.text.features |= kFeatureTabularFigures;
  } else {
    n.text.features &= uint8_t(~kFeatureTabularFigures);
  }
  n.text.set |= kSetFeatures;
  return *this;
}
El& El::MaxLines(int n) {
  node().text.max_lines = uint8_t(std::clamp(n, 0, 255));
  return *this;
}

namespace {
void SetFlag(Node& n, uint32_t flag, bool on) {
  if (on) {
    n.flags |= flag;
  } else {
    n.flags &= ~flag;
  }
}
}  // namespace

El& El::Disabled(bool on) {
  SetFlag(node(), kFlagDisabled, on);
  return *this;
}
El& El::AutoDim(bool on) {
  SetFlag(node(), kFlagNoAutoDim, !on);
  return *this;
}
El& El::PassThrough(bool on) {
  SetFlag(node(), kFlagPassThrough, on);
  return *this;
}
El& El::Focusable(bool on) {
  SetFlag(node(), kFlagFocusable, on);
  return *this;
}
El& El::TabStop(bool on) {
  SetFlag(node(), kFlagTabStop, on);
  return *this;
}
El& El::FocusGroupColumn(bool on) {
  SetFlag(node(), kFlagFocusColumn, on);
  if (on) node().flags |= kFlagFocusGroup;
  return *this;
}
El& El::FocusGroupWrap(bool on) {
  SetFlag(node(), kFlagFocusWrap, on);
  return FocusGroup(on);
}
El& El::FocusGroup(bool on) {
  SetFlag(node(), kFlagFocusGroup, on);
  return *this;
}
El& El::Autofocus(bool on) {
  SetFlag(node(), kFlagAutofocus | kFlagFocusable, on);
  return *this;
}
El& El::RequestFocus() {
  node().flags |= kFlagFocusable;
  ui_->focus_.Request(Id());
  return *this;
}
El& El::FocusRing(const gui::FocusRing& ring) {
  node().ring = ring;
  node().flags &= ~kFlagNoFocusRing;
  return *this;
}
El& El::FocusRingOff() {
  node().flags |= kFlagNoFocusRing;
  return *this;
}
El& El::KeepsFocus(bool on) {
  SetFlag(node(), kFlagKeepsFocus, on);
  return *this;
}
El& El::ClaimsTab(bool on) {
  SetFlag(node(), kFlagClaimsTab, on);
  return *this;
}
El& El::Overlay(bool modal) {
  node().flags |= kFlagOverlay | (modal ? kFlagModal : 0u);
  node().layout.absolute = true;
  return *this;
}
El& El::DragRegion(bool on) {
  SetFlag(node(), kFlagDragRegion, on);
  return *this;
}
El& El::MaximizeButton(bool on) {
  SetFlag(node(), kFlagMaximizeButton, on);
  return *this;
}

namespace {
// Disabled here or by an ancestor built so far (ancestors are built before their children).
bool Inert(const Tree& t, uint32_t i) {
  for (; i != kNoNode; i = t.at(i).parent) {
    if (t.at(i).flags & kFlagDisabled) return true;
  }
  return false;
}
}  // namespace

bool El::Clicked() {
  node().flags |= kFlagClickable;
  return ui_->router_.Clicked(Id()) && !Inert(ui_->trees_[ui_->cur_], index_);
}
uint8_t El::ClickMods() { return Clicked() ? ui_->router_.click_mods() : uint8_t(kModNone); }

bool El::DoubleClicked() {
  node().flags |= kFlagClickable;
  return ui_->router_.DoubleClicked(Id()) && !Inert(ui_->trees_[ui_->cur_], index_);
}
bool El::SecondaryClicked() {
  node().flags |= kFlagClickable;
  return ui_->router_.SecondaryClicked(Id()) && !Inert(ui_->trees_[ui_->cur_], index_);
}
bool El::ContextRequested() const {
  return ui_->router_.ContextRequested(Id()) && !Inert(ui_->trees_[ui_->cur_], index_);
}
Point El::ContextPoint() const { return ui_->router_.context_at(); }
bool El::Hovered() const { return ui_->router_.Hovered(Id()); }
bool El::Pressed() const {
  return ui_->router_.Pressed(Id()) && !Inert(ui_->trees_[ui_->cur_], index_);
}
bool El::PointerHeld() const {
  return ui_->router_.HeldDown(Id()) || ui_->router_.PressBegan(Id());
}
bool El::Focused() const { return ui_->focus_.focused() == Id(); }
bool El::FocusVisible() const { return Focused() && ui_->focus_.visible(); }
bool El::FocusWithin() const { return ui_->focus_.Within(ui_->LastTree(), Id()); }
bool El::FocusLeft() const { return ui_->focus_.Left(Id()); }
bool El::Changed() const {
  return std::find(ui_->changed_.begin(), ui_->changed_.end(), Id()) != ui_->changed_.end();
}
bool El::Submitted() const {
  return std::find(ui_->submitted_.begin(), ui_->submitted_.end(), Id()) != ui_->submitted_.end();
}
bool El::Escaped() const { return ui_->router_.Escaped(Id()); }
std::span<const KeyPress> El::KeyPresses() const {
  if (!Focused()) return {};
  return ui_->router_.keys();
}
std::string_view El::TypedText() const {
  if (!Focused()) return {};
  return ui_->router_.text();
}
bool El::KeyPressed(KeyCode key, uint8_t mods) const {
  for (const KeyPress& k : KeyPresses()) {
    if (k.key == key && k.mods == mods) return true;
  }
  return false;
}
bool El::KeyPressedWithin(KeyCode key, uint8_t mods) const {
  if (!Focused() && !FocusWithin()) return false;
  for (const KeyPress& k : ui_->router_.keys()) {
    if (k.key == key && k.mods == mods) return true;
  }
  return false;
}
Point El::Wheel() {
  node().flags |= kFlagWheel;
  return ui_->router_.Wheel(Id());
}
Point El::ScrollOffset() const {
  const Node& n = node();
  return Point{n.scroll_x, n.scroll_y};
}
El& El::ScrollTo(Point offset) {
  ui_->SetScrollOffset(index_, Point{std::max(0.0f, offset.x), std::max(0.0f, offset.y)});
  return *this;
}
std::optional<Rect> El::Bounds() const { return ui_->BoundsOf(Id()); }

}  // namespace zuvi::gui
