// The element tree of one frame: nodes in build (pre-order) order with their style, flags, text and
// the geometry the layout gave them. A window keeps two trees: the one being built and the last
// finished one, against which input is hit-tested and whose bounds views may read.
//
// Thread safety: a Tree belongs to the UI thread of its window.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gui/access.h"
#include "gui/geometry.h"
#include "gui/id_index.h"
#include "gui/style.h"

namespace zuvi::gui {

class Image;
class Painter;

// Identity hashing.
uint64_t HashBytes(std::string_view s, uint64_t seed);
// The hash a text is known by in layout and paint signatures (never 0).
inline uint64_t TextHashOf(std::string_view s) {
  const uint64_t h = HashBytes(s, 3);
  return h == 0 ? 1 : h;
}

// Identity of an element across frames: a hash of its parent's identity and its key (a literal
// key, an item ID, or its position among unkeyed siblings).
struct ElementId {
  uint64_t value = 0;
  explicit operator bool() const { return value != 0; }
  friend bool operator==(const ElementId&, const ElementId&) = default;
};

struct ElementIdHash {
  size_t operator()(ElementId id) const { return size_t(id.value); }
};

inline constexpr uint32_t kNoNode = 0xffffffffu;

enum class NodeKind : uint8_t { kBox, kText, kImage };

enum NodeFlag : uint32_t {
  kFlagClickable = 1u << 0,
  kFlagFocusable = 1u << 1,
  kFlagPassThrough = 1u << 2,  // hit-testing skips the element (its children still count)
  kFlagDisabled = 1u << 3,
  kFlagNoAutoDim = 1u << 4,
  kFlagOverlay = 1u << 5,  // placed against the window, painted above the content
  kFlagModal = 1u << 6,    // an overlay that keeps Tab inside itself
  kFlagFocusGroup = 1u << 7,
  kFlagAutofocus = 1u << 8,
  kFlagScrollX = 1u << 9,
  kFlagScrollY = 1u << 10,
  kFlagClip = 1u << 11,
  kFlagDragRegion = 1u << 12,
  kFlagMaximizeButton = 1u << 13,
  kFlagNoFocusRing = 1u << 14,
  kFlagSingleLine = 1u << 15,
  kFlagWheel = 1u << 16,        // asked for wheel deltas
  kFlagNoEscape = 1u << 17,     // an overlay that never takes Escape (tooltips)
  kFlagTabStop = 1u << 18,      // the member of its focus group that Tab enters at
  kFlagFocusWrap = 1u << 19,    // a focus group whose arrows wrap from the last member to the first
  kFlagKeepsFocus = 1u << 20,   // a press on or inside it leaves the keyboard focus where it was
  kFlagClaimsTab = 1u << 21,    // while focused, Tab and Shift+Tab are its keys, not focus moves
  kFlagFocusColumn = 1u << 22,  // a focus group moved by Up/Down, Home/End; Left/Right stay keys
  kFlagAccessHidden = 1u << 23,  // it and its subtree are left out of the accessible tree
  kFlagTakesText = 1u << 24,     // a text field: typed keys are its input
};

// Which inheritable text properties an element sets itself.
enum TextSet : uint8_t {
  kSetFamily = 1 << 0,
  kSetSize = 1 << 1,
  kSetWeight = 1 << 2,
  kSetColor = 1 << 3,
  kSetLineHeight = 1 << 4,
  kSetLetterSpacing = 1 << 5,
  kSetLanguage = 1 << 6,
  kSetFeatures = 1 << 7,
};

// OpenType features asked of the fonts.
enum FontFeature : uint8_t {
  kFeatureTabularFigures = 1 << 0,  // "tnum": every digit as wide as the others
};

struct TextProps {
  uint16_t family = 0;    // index in the window's family table
  uint16_t language = 0;  // index in the window's language table
  uint16_t weight = 400;
  uint8_t set = 0;        // TextSet bits this element sets
  uint8_t max_lines = 0;  // 0: no limit
  uint8_t features = 0;   // FontFeature bits
  TextAlign align = TextAlign::kStart;
  float size = 14;
  float line_height = 0;  // 0: the primary font's natural height
  float letter_spacing = 0;
  Color color = Color::Rgb(0x000000);
};

struct Span {
  uint32_t begin = 0;  // byte offsets in the element's text
  uint32_t end = 0;
  SpanStyle style;
};

// What the layout and painting computed for a node.
struct NodeGeometry {
  float x = 0, y = 0;  // border box relative to the parent's border box
  float w = 0, h = 0;
  float baseline = -1;                 // from the top of the border box; negative: none
  float content_w = 0, content_h = 0;  // extent of the children (scroll containers)
  Rect window;   // border box in window coordinates, before this node's own transform
  Rect screen;   // as painted: after every transform, in window coordinates
  Rect clip;     // the clip in force for hit-testing (window coordinates)
  Rect visual;   // everything the node paints (shadows, ring), window coordinates, clipped
  Rect subtree;  // union of visual over the node and its descendants
  // Where its painter puts ink, window coordinates: its visual rectangle, unless its keyed
  // picture was seen painted.
  InkRects paint_ink;
  uint64_t signature = 0;  // what the node paints; a change repaints its visual rectangle
  // What it paints wherever it is: the signature without the place and the clip.
  uint64_t content_signature = 0;
  float opacity = 1;       // accumulated over ancestors
};

struct Node {
  ElementId id;
  NodeKind kind = NodeKind::kBox;
  uint32_t flags = 0;
  uint32_t parent = kNoNode;
  uint32_t first_child = kNoNode;
  uint32_t last_child = kNoNode;
  uint32_t next_sibling = kNoNode;
  uint32_t child_count = 0;
  uint32_t unkeyed_children = 0;
  int32_t z = 0;
  uint32_t key_begin = 0, key_len = 0;  // literal key text in the tree's arena
  uint32_t text_begin = 0, text_len = 0;
  // The text's hash once a reader asked for it (TextHash); 0 until then.
  mutable uint64_t text_hash = 0;
  uint32_t span_begin = 0, span_count = 0;
  uint32_t stop_begin = 0, stop_count = 0;
  uint32_t shadow_begin = 0, shadow_count = 0;
  uint32_t painter = kNoNode;  // index in painters
  uint32_t image = kNoNode;    // index in images
  uint32_t image_frame = 0;    // the animation frame shown
  uint32_t access = kNoNode;   // index in the accessibility records
  // Set by a keyed Paint: the painter draws the same picture while paint_key holds.
  bool paint_keyed = false;
  bool paint_cached = false;  // and that picture is kept (PaintCached)
  uint64_t paint_key = 0;
  ImageFit fit = ImageFit::kContain;
  bool pixelated = false;      // a raster picture is scaled without smoothing
  float gradient_angle = 180;  // degrees, CSS convention (180 = top to bottom)
  float opacity = 1;
  float blur = 0;  // standard deviation of the blur of its painted subtree, logical pixels
  float scroll_x = 0, scroll_y = 0;  // offsets applied to the children
  LayoutStyle layout;
  TextProps text;
  Color background;
  Corners radius;
  float border_width = 0;
  Color border_color;
  Transform transform;
  FocusRing ring;
  NodeGeometry geo;
};

using PaintFn = std::function<void(Painter&, Size)>;

class Tree {
 public:
  Tree() = default;
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  // Forgets every node; keeps the storage for the next frame.
  void Clear();

  uint32_t size() const { return uint32_t(nodes_.size()); }
  bool empty() const { return nodes_.empty(); }
  Node& at(uint32_t i) { return nodes_[i]; }
  const Node& at(uint32_t i) const { return nodes_[i]; }
  std::span<Node> nodes() { return nodes_; }
  std::span<const Node> nodes() const { return nodes_; }

  // Appends a node under parent (kNoNode: the root). Returns its index.
  uint32_t Add(uint32_t parent, ElementId id, NodeKind kind);
  // Index of the node with the id, or kNoNode.
  uint32_t Find(ElementId id) const;
  // The first node (in build order) whose literal key equals key, or kNoNode.
  uint32_t FindKey(std::string_view key) const;
  bool IsAncestor(uint32_t ancestor, uint32_t node) const;
  // Copies the subtree of `from` at node under parent, placed right after the child `after`
  // (kNoNode: as the first child): styles, texts, spans, stops, shadows, painters and images,
  // with fresh geometry. Returns the copy's index; its nodes follow it in index order.
  uint32_t CopySubtree(const Tree& from, uint32_t node, uint32_t parent, uint32_t after);

  std::string_view Text(const Node& n) const {
    return std::string_view(arena_).substr(n.text_begin, n.text_len);
  }
  // The hash of the node's text (as Hasher adds a text), computed once per node and text: the
  // layout, the text engine and the renderer all key on it every frame.
  uint64_t TextHash(const Node& n) const {
    if (n.text_hash == 0) n.text_hash = TextHashOf(Text(n));
    return n.text_hash;
  }
  std::string_view Key(const Node& n) const {
    return std::string_view(arena_).substr(n.key_begin, n.key_len);
  }
  std::span<const Span> Spans(const Node& n) const {
    return std::span<const Span>(spans_).subspan(n.span_begin, n.span_count);
  }
  std::span<const GradientStop> Stops(const Node& n) const {
    return std::span<const GradientStop>(stops_).subspan(n.stop_begin, n.stop_count);
  }
  std::span<const Shadow> Shadows(const Node& n) const {
    return std::span<const Shadow>(shadows_).subspan(n.shadow_begin, n.shadow_count);
  }
  // The node's shadows, writable (transitions animate them in place). Valid until the next
  // AddShadow or Clear.
  std::span<Shadow> MutableShadows(const Node& n) {
    return std::span<Shadow>(shadows_).subspan(n.shadow_begin, n.shadow_count);
  }
  const PaintFn* Painter(const Node& n) const {
    return n.painter == kNoNode ? nullptr : &painters_[n.painter];
  }
  const Image* ImageOf(const Node& n) const {
    return n.image == kNoNode ? nullptr : images_[n.image].get();
  }
  // The node's accessibility record; nullptr when it sets none.
  const AccessRecord* Access(const Node& n) const {
    return n.access == kNoNode ? nullptr : &access_[n.access];
  }
  std::string_view Arena(uint32_t begin, uint32_t len) const {
    return std::string_view(arena_).substr(begin, len);
  }

  // Arena writers used while building. Return offsets into the arena.
  uint32_t AppendText(std::string_view s);
  void SetText(Node& n, std::string_view s);
  void AppendToText(Node& n, std::string_view s);
  void SetKey(Node& n, std::string_view s);
  void AddSpan(Node& n, Span span);
  void SetStops(Node& n, std::span<const GradientStop> stops);
  void AddShadow(Node& n, const Shadow& s);
  void SetPainter(Node& n, PaintFn fn);
  void SetImage(Node& n, std::shared_ptr<const Image> image);
  // The node's accessibility record, made on first use.
  AccessRecord& MutableAccess(Node& n);

  // Paint order of the finished frame (z-sorted, overlays last); filled by the renderer's prepare
  // step and used for hit-testing in reverse.
  std::vector<uint32_t>& paint_order() { return paint_order_; }
  const std::vector<uint32_t>& paint_order() const { return paint_order_; }

 private:
  std::vector<Node> nodes_;
  std::string arena_;
  std::vector<Span> spans_;
  std::vector<GradientStop> stops_;
  std::vector<Shadow> shadows_;
  std::vector<PaintFn> painters_;
  std::vector<std::shared_ptr<const Image>> images_;
  std::vector<AccessRecord> access_;
  IdIndex index_;
  std::vector<uint32_t> paint_order_;
};

// Identity hashing: a child's id from its parent's and its key's hash.
ElementId ChildId(ElementId parent, uint64_t key_hash);

}  // namespace zuvi::gui
