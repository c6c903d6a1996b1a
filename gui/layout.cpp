#include "gui/layout.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <unordered_map>
#include <vector>

#include "gui/hasher.h"
#include "gui/id_index.h"
#include "gui/image.h"

namespace zuvi::gui {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

bool Def(float v) { return !std::isnan(v); }
bool Finite(float v) { return std::isfinite(v); }

float Resolve(Length l, float base) {
  switch (l.unit) {
    case Length::Unit::kPx:
      return l.value;
    case Length::Unit::kPercent:
      return Finite(base) ? base * l.value / 100.0f : kNaN;
    default:
      return kNaN;
  }
}

float Clamp(float v, float lo, float hi) {
  if (Def(hi)) v = std::min(v, hi);
  if (Def(lo)) v = std::max(v, lo);
  return v;
}

// baseline: -1 for none; NaN while not measured (see Engine::Layout).
struct Result {
  float w = 0, h = 0, baseline = -1;
};

// A measurement request: the bits of its fixed and available sizes. An available size only counts
// where the size on that axis is not fixed, so requests that differ in it alone share an answer.
struct MeasureKey {
  uint32_t bits[4];
  friend bool operator==(const MeasureKey&, const MeasureKey&) = default;
};

uint32_t Bits(float v) { return std::isnan(v) ? 0x7fc00000u : std::bit_cast<uint32_t>(v); }

// The width limit a text leaf is measured with: its fixed width, else the available one, less the
// padding; negative when unbounded.
float TextLimit(const Node& n, float fw, float aw) {
  float pad = n.layout.padding.Horizontal();
  if (Def(fw)) return std::max(0.0f, fw - pad);
  return Finite(aw) ? std::max(0.0f, aw - pad) : -1.0f;
}

MeasureKey KeyOf(const Node& n, float fw, float fh, float aw, float ah) {
  if (n.kind == NodeKind::kText) {
    // Only the width limit reaches the text.
    return MeasureKey{{Bits(fw), Bits(fh), Def(fw) ? 0u : Bits(TextLimit(n, fw, aw)), 0u}};
  }
  if (n.kind != NodeKind::kBox || n.first_child == kNoNode) {
    return MeasureKey{{Bits(fw), Bits(fh), 0u, 0u}};  // sized by its style or its picture
  }
  return MeasureKey{{Bits(fw), Bits(fh), Def(fw) ? 0u : Bits(aw), Def(fh) ? 0u : Bits(ah)}};
}

// Every node's measurements within one layout. A nested flex container asks its children for
// their size under several constraints, and each of those asks again of its own children: answered
// once per node and constraint, the work no longer doubles with each level of nesting.
class MeasureCache {
 public:
  explicit MeasureCache(size_t nodes) { Reset(nodes); }

  // Empties the cache for a tree of that many nodes, keeping the memory it has when it is enough
  // (a window's trees are about the same size every frame).
  void Reset(size_t nodes) {
    count_.assign(nodes, 0);
    if (slots_.size() < nodes * kInline) slots_.resize(nodes * kInline);
    more_.clear();
  }

  const Result* Find(uint32_t node, const MeasureKey& key) const {
    const Slot* slots = &slots_[size_t(node) * kInline];
    for (int s = 0, n = std::min<int>(count_[node], kInline); s < n; ++s) {
      if (slots[s].key == key) return &slots[s].result;
    }
    if (count_[node] <= kInline) return nullptr;
    auto it = more_.find(Entry{node, key});
    return it == more_.end() ? nullptr : &it->second;
  }
  // Replaces an answer to the same request (one whose baseline was left open).
  void Store(uint32_t node, const MeasureKey& key, const Result& r) {
    uint8_t& count = count_[node];
    Slot* slots = &slots_[size_t(node) * kInline];
    for (int s = 0, n = std::min<int>(count, kInline); s < n; ++s) {
      if (slots[s].key == key) {
        slots[s].result = r;
        return;
      }
    }
    if (count < kInline) {
      slots_[size_t(node) * kInline + count] = Slot{key, r};
      ++count;
      return;
    }
    count = kInline + 1;  // the rest are in the map
    more_.insert_or_assign(Entry{node, key}, r);
  }

 private:
  // Most nodes are asked under a few constraints only: those stay beside each other.
  static constexpr int kInline = 8;
  struct Slot {
    MeasureKey key;
    Result result;
  };
  struct Entry {
    uint32_t node;
    MeasureKey key;
    friend bool operator==(const Entry&, const Entry&) = default;
  };
  struct EntryHash {
    size_t operator()(const Entry& e) const {
      uint64_t h = e.node * 0x9e3779b97f4a7c15ull;
      for (uint32_t b : e.key.bits) h = (h ^ b) * 0x100000001b3ull;
      return size_t(h ^ (h >> 29));
    }
  };
  std::vector<uint8_t> count_;  // per node: slots in use, kInline + 1 once it overflowed
  std::vector<Slot> slots_;
  std::unordered_map<Entry, Result, EntryHash> more_;
};

struct Item {
  uint32_t node = kNoNode;
  float min_main = 0, max_main = kNaN, min_cross = 0, max_cross = kNaN;
  float size_cross = kNaN;  // the style's cross size, resolved
  float m_main0 = 0, m_main1 = 0, m_cross0 = 0, m_cross1 = 0;
  float base = 0, hyp = 0, target = 0;
  float cross = 0, baseline = -1;
  float cross_asked = kNaN, room_asked = 0;  // the cross size and room it was measured in
  float main_pos = 0, cross_pos = 0;
  Align align = Align::kStretch;
  bool frozen = false;
  bool stretch = false;
};

struct Line {
  size_t begin = 0, end = 0;
  float cross = 0, above = 0, pos = 0;
};

// The width (or height) an item's content is laid out in across the line: the room the container
// offers, held within the item's own minimum and maximum. The item ends within those bounds, so
// content measured in the whole room would wrap to other lines than it is laid out with there.
float CrossRoom(const Item& it, float avail_cross) {
  return Clamp(avail_cross - it.m_cross0 - it.m_cross1, it.min_cross, it.max_cross);
}

// What a node's layout depends on of itself: its kind, flags and layout style, a text's content
// and font, a picture's size, and how many children it has. (Colours, transforms, clips and
// scroll offsets move no box.)
uint64_t OwnLayoutInputs(const Tree& t, const Node& n) {
  Hasher h;
  const LayoutStyle& l = n.layout;
  h.Add(n.kind), h.Add(n.flags), h.Add(n.child_count);
  h.Add(l.direction), h.Add(l.wrap), h.Add(l.align_items), h.Add(l.align_self);
  h.Add(l.align_content), h.Add(l.justify), h.Add(l.absolute);
  h.Add(l.row_gap), h.Add(l.column_gap), h.Add(l.grow), h.Add(l.shrink);
  for (const Length& len : {l.basis, l.width, l.height, l.min_width, l.min_height, l.max_width,
                            l.max_height, l.left, l.top, l.right, l.bottom}) {
    h.Add(len);
  }
  h.Add(l.padding), h.Add(l.margin);
  if (n.kind == NodeKind::kText) {
    const TextProps& p = n.text;
    h.Add(p.family), h.Add(p.language), h.Add(p.weight), h.Add(p.max_lines), h.Add(p.align);
    h.Add(p.features), h.Add(p.size), h.Add(p.line_height), h.Add(p.letter_spacing);
    h.Add(t.TextHash(n));
    for (const Span& sp : t.Spans(n)) h.Add(sp);
  }
  if (const Image* img = t.ImageOf(n)) h.Add(img->width()), h.Add(img->height());
  return h.value();
}

}  // namespace

// The last layout of a window, by node index.
struct LayoutMemory::State {
  struct Laid {
    ElementId id;
    uint64_t inputs = 0;  // the subtree's (SubtreeInputs)
    uint32_t first_child = kNoNode, next_sibling = kNoNode;
    bool committed = false;  // placed in the room below
    uint32_t room_w = 0, room_h = 0;
    float x = 0, y = 0, w = 0, h = 0, baseline = -1, content_w = 0, content_h = 0;
  };
  std::vector<Laid> nodes;
  IdIndex by_id;
  std::unique_ptr<MeasureCache> measures;
  float root_w = kNaN, root_h = kNaN;
  // Of the latest layout, by node: kept from the one before.
  std::vector<uint8_t> kept;
  uint32_t laid_out = 0;
};

namespace {

class Engine {
 public:
  // spare: a state no longer read whose memory the engine takes over (may be null).
  Engine(Tree& tree, TextMeasurer& m, const LayoutMemory::State* last, LayoutMemory::State* spare);

  Result Layout(uint32_t i, float fw, float fh, float aw, float ah, bool commit);
  // The measurement of node i with its baseline measured too.
  Result WithBaseline(uint32_t i, float fw, float fh, float aw, float ah);
  // What the next layout keeps of this one, into memory (the spare the engine was given, or a
  // new state).
  void Remember(LayoutMemory::State& memory);

 private:
  Result Leaf(Node& n, float fw, float fh, float aw);
  // Raises the minimum width of the row's wrapping texts in pool_[first, last) to their widest
  // word where the line has room for it beside what the other items need at least.
  void KeepWordsWhole(size_t first, size_t last, float room, float gap, bool wrap);
  void Absolute(uint32_t i, float w, float h, bool overlay);
  // Gives node i (matched with last_'s node `from`) and its subtree the boxes of the last layout.
  Result Keep(uint32_t i, uint32_t from);

  Tree& t_;
  TextMeasurer& m_;
  MeasureCache cache_;
  const LayoutMemory::State* last_;
  std::vector<uint64_t> inputs_;  // per node: its subtree's layout inputs
  std::vector<uint32_t> match_;   // per node: the last layout's node of that id and inputs
  std::vector<uint8_t> kept_;
  std::vector<LayoutMemory::State::Laid> laid_;  // per node: identity and room of the commit
  uint32_t laid_out_ = 0;
  bool want_baseline_ = false;  // the next Layout call is asked for its node's baseline
  // Items of every open container, stacked; a deque keeps references valid while it grows.
  std::deque<Item> pool_;
};

Engine::Engine(Tree& tree, TextMeasurer& m, const LayoutMemory::State* last,
               LayoutMemory::State* spare)
    : t_(tree), m_(m), cache_(spare && spare->measures ? 0 : tree.size()), last_(last) {
  const uint32_t n = tree.size();
  if (spare) {
    // The buffers of two frames ago: a frame allocates nothing here once they have grown.
    if (spare->measures) {
      cache_ = std::move(*spare->measures);
      cache_.Reset(n);
    }
    laid_ = std::move(spare->nodes);
    kept_ = std::move(spare->kept);
  }
  inputs_.assign(n, 0);
  laid_.assign(n, {});
  kept_.assign(n, 0);
  // Children come after their parent in index order: bottom-up in reverse.
  for (uint32_t i = n; i-- > 0;) {
    const Node& node = tree.at(i);
    Hasher h;
    h.Add(OwnLayoutInputs(tree, node));
    for (uint32_t c = node.first_child; c != kNoNode; c = tree.at(c).next_sibling) {
      h.Add(inputs_[c]);
    }
    inputs_[i] = h.value();
  }
  match_.assign(n, kNoNode);
  if (!last_) return;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t then = last_->by_id.Find(tree.at(i).id.value);
    if (then != IdIndex::kNone && last_->nodes[then].inputs == inputs_[i]) match_[i] = then;
  }
}

Result Engine::Keep(uint32_t i, uint32_t from) {
  // The subtrees are alike node for node: the same inputs take in their structure.
  struct Pair {
    uint32_t now, then;
  };
  std::vector<Pair> stack{{i, from}};
  while (!stack.empty()) {
    auto [now, then] = stack.back();
    stack.pop_back();
    const LayoutMemory::State::Laid& l = last_->nodes[then];
    Node& n = t_.at(now);
    if (now != i) {
      n.geo.x = l.x;
      n.geo.y = l.y;
    }
    n.geo.w = l.w;
    n.geo.h = l.h;
    n.geo.baseline = l.baseline;
    n.geo.content_w = l.content_w;
    n.geo.content_h = l.content_h;
    n.scroll_x = std::clamp(n.scroll_x, 0.0f, std::max(0.0f, l.content_w - l.w));
    n.scroll_y = std::clamp(n.scroll_y, 0.0f, std::max(0.0f, l.content_h - l.h));
    laid_[now].committed = l.committed;
    laid_[now].room_w = l.room_w;
    laid_[now].room_h = l.room_h;
    kept_[now] = 1;
    for (uint32_t a = n.first_child, b = l.first_child; a != kNoNode && b != kNoNode;
         a = t_.at(a).next_sibling, b = last_->nodes[b].next_sibling) {
      stack.push_back({a, b});
    }
  }
  const LayoutMemory::State::Laid& l = last_->nodes[from];
  return Result{l.w, l.h, l.baseline};
}

void Engine::Remember(LayoutMemory::State& memory) {
  const uint32_t n = t_.size();
  IdIndex& by_id = memory.by_id;
  by_id.Clear();
  for (uint32_t i = 0; i < n; ++i) {
    const Node& node = t_.at(i);
    LayoutMemory::State::Laid& l = laid_[i];
    l.id = node.id;
    l.inputs = inputs_[i];
    l.first_child = node.first_child;
    l.next_sibling = node.next_sibling;
    l.x = node.geo.x;
    l.y = node.geo.y;
    l.w = node.geo.w;
    l.h = node.geo.h;
    l.baseline = node.geo.baseline;
    l.content_w = node.geo.content_w;
    l.content_h = node.geo.content_h;
    by_id.Insert(node.id.value, i);
  }
  memory.nodes = std::move(laid_);
  if (memory.measures) {
    *memory.measures = std::move(cache_);
  } else {
    memory.measures = std::make_unique<MeasureCache>(std::move(cache_));
  }
  memory.kept = std::move(kept_);
  memory.laid_out = laid_out_;
}

Result Engine::Leaf(Node& n, float fw, float fh, float aw) {
  const Insets& pad = n.layout.padding;
  Result r;
  if (n.kind == NodeKind::kText) {
    TextMetrics tm = m_.Measure(t_, n, TextLimit(n, fw, aw));
    r.w = Def(fw) ? fw : tm.width + pad.Horizontal();
    r.h = Def(fh) ? fh : tm.height + pad.Vertical();
    r.baseline = pad.top + tm.baseline;
    return r;
  }
  float iw = 0, ih = 0;
  if (const Image* img = t_.ImageOf(n)) {
    iw = float(img->width());
    ih = float(img->height());
  }
  if (Def(fw) && !Def(fh)) {
    r.w = fw;
    r.h = iw > 0 ? fw * ih / iw : 0;
  } else if (Def(fh) && !Def(fw)) {
    r.h = fh;
    r.w = ih > 0 ? fh * iw / ih : 0;
  } else {
    r.w = Def(fw) ? fw : iw + pad.Horizontal();
    r.h = Def(fh) ? fh : ih + pad.Vertical();
  }
  return r;
}

void Engine::KeepWordsWhole(size_t first, size_t last, float room, float gap, bool wrap) {
  if (last <= first || !Finite(room)) return;
  // What the items need at least: a shrinking item its minimum, any other its size.
  auto least = [&](const Item& it) {
    const float own = t_.at(it.node).layout.shrink > 0 ? it.min_main : it.hyp;
    return own + it.m_main0 + it.m_main1;
  };
  float need = gap * float(last - first - 1);
  for (size_t k = first; k < last; ++k) need += least(pool_[k]);
  for (size_t k = first; k < last; ++k) {
    Item& it = pool_[k];
    const Node& cn = t_.at(it.node);
    const LayoutStyle& cl = cn.layout;
    if (cn.kind != NodeKind::kText || (cn.flags & kFlagSingleLine) || cl.shrink <= 0) continue;
    if (cl.width.unit != Length::Unit::kAuto || cl.basis.unit != Length::Unit::kAuto) continue;
    const float longest = m_.LongestWordWidth(t_, cn);
    const float word = longest + cl.padding.Horizontal();
    if (longest <= 0 || word <= it.min_main) continue;
    // A wrapping line can give the text a line of its own; a single line only what the others
    // leave. A word wider than that breaks.
    const float margins = it.m_main0 + it.m_main1;
    const float others = need - least(it);
    float at_least = std::min(word, (wrap ? room : room - others) - margins);
    if (Def(it.max_main)) at_least = std::min(at_least, it.max_main);
    if (at_least <= it.min_main) continue;
    need += at_least - it.min_main;
    it.min_main = at_least;
    it.hyp = std::max(it.hyp, at_least);
  }
}

Result Engine::WithBaseline(uint32_t i, float fw, float fh, float aw, float ah) {
  want_baseline_ = true;
  return Layout(i, fw, fh, aw, ah, false);
}

Result Engine::Layout(uint32_t i, float fw, float fh, float aw, float ah, bool commit) {
  const bool want_baseline = want_baseline_;
  want_baseline_ = false;
  Node& n = t_.at(i);
  // A measurement depends only on the node's subtree and the request; the commit pass lays the
  // node out again to place its children, which then answer from the cache.
  const MeasureKey key = KeyOf(n, fw, fh, aw, ah);
  const uint32_t then = match_[i];
  if (commit && then != kNoNode) {
    // Built as it was and placed in the room it had: its boxes are those of the last layout.
    const LayoutMemory::State::Laid& l = last_->nodes[then];
    if (l.committed && l.room_w == Bits(fw) && l.room_h == Bits(fh)) return Keep(i, then);
  }
  if (commit) {
    laid_[i].committed = true;
    laid_[i].room_w = Bits(fw);
    laid_[i].room_h = Bits(fh);
    ++laid_out_;
  }
  if (!commit) {
    auto usable = [&](const Result* r) {
      return r != nullptr && !(want_baseline && std::isnan(r->baseline));
    };
    if (const Result* known = cache_.Find(i, key); usable(known)) return *known;
    if (then != kNoNode) {
      if (const Result* known = last_->measures->Find(then, key); usable(known)) {
        cache_.Store(i, key, *known);
        return *known;
      }
    }
    const bool box = n.kind == NodeKind::kBox && n.first_child != kNoNode;
    if (box && Def(fw) && Def(fh) && !want_baseline) {
      // A box of fixed width and height measures as that. Its content is laid out when it is
      // placed, and its baseline only when asked for: a content-sized ancestor measured first
      // would otherwise lay out every text in it at sizes it is never drawn at.
      const Result fixed{fw, fh, kNaN};
      cache_.Store(i, key, fixed);
      return fixed;
    }
    if (box && !Def(fh) && Finite(ah)) {
      // A content-sized box that fits in the height it is offered is laid out just as with no
      // limit: its children all fit in theirs too, so nothing is clamped or shrunk. Asked again
      // under each ancestor's height, it answers from the one unbounded measurement.
      want_baseline_ = want_baseline;
      const Result open = Layout(i, fw, fh, aw, kInf, false);
      if (open.h <= ah) {
        cache_.Store(i, key, open);
        return open;
      }
    }
  }
  if (n.kind != NodeKind::kBox || n.first_child == kNoNode) {
    Result r;
    if (n.kind == NodeKind::kText && Def(fh)) {
      // A text's fixed height only replaces the height it measures: one measurement serves both.
      r = Layout(i, fw, kNaN, aw, ah, false);
      r.h = fh;
    } else if (const Result* known = commit ? cache_.Find(i, key) : nullptr) {
      r = *known;
    } else {
      r = n.kind == NodeKind::kBox ? Result{Def(fw) ? fw : n.layout.padding.Horizontal(),
                                            Def(fh) ? fh : n.layout.padding.Vertical(), -1}
                                   : Leaf(n, fw, fh, aw);
    }
    if (commit) {
      n.geo.w = r.w;
      n.geo.h = r.h;
      n.geo.baseline = r.baseline;
      n.geo.content_w = r.w;
      n.geo.content_h = r.h;
    } else {
      cache_.Store(i, key, r);
    }
    return r;
  }

  const LayoutStyle L = n.layout;  // copied: child layouts may not move it, but keep it simple
  const bool row = L.direction == Direction::kRow;
  const bool scroll_main = row ? (n.flags & kFlagScrollX) : (n.flags & kFlagScrollY);
  const bool scroll_cross = row ? (n.flags & kFlagScrollY) : (n.flags & kFlagScrollX);
  const Insets& pad = L.padding;
  float inner_w = Def(fw) ? std::max(0.0f, fw - pad.Horizontal()) : kNaN;
  float inner_h = Def(fh) ? std::max(0.0f, fh - pad.Vertical()) : kNaN;
  float avail_w =
      Def(inner_w) ? inner_w : (Finite(aw) ? std::max(0.0f, aw - pad.Horizontal()) : kInf);
  float avail_h =
      Def(inner_h) ? inner_h : (Finite(ah) ? std::max(0.0f, ah - pad.Vertical()) : kInf);
  float main_inner = row ? inner_w : inner_h;
  float cross_inner = row ? inner_h : inner_w;
  float avail_main = row ? avail_w : avail_h;
  float avail_cross = row ? avail_h : avail_w;
  float base_w = inner_w, base_h = inner_h;  // percentage bases
  if (scroll_main) {
    // The scrolled axis is unbounded for the content.
    main_inner = kNaN;
    avail_main = kInf;
    (row ? base_w : base_h) = kNaN;
  }
  if (scroll_cross) {
    cross_inner = kNaN;
    avail_cross = kInf;
  }
  const float gap_main = row ? L.column_gap : L.row_gap;
  const float gap_cross = row ? L.row_gap : L.column_gap;

  // First the items and their hypothetical main sizes.
  const size_t first = pool_.size();
  for (uint32_t c = n.first_child; c != kNoNode; c = t_.at(c).next_sibling) {
    const Node& cn = t_.at(c);
    if (cn.layout.absolute || (cn.flags & kFlagOverlay)) continue;
    const LayoutStyle& cl = cn.layout;
    Item it;
    it.node = c;
    float w = Resolve(cl.width, base_w), h = Resolve(cl.height, base_h);
    float min_w = Resolve(cl.min_width, base_w), max_w = Resolve(cl.max_width, base_w);
    float min_h = Resolve(cl.min_height, base_h), max_h = Resolve(cl.max_height, base_h);
    it.min_main = row ? min_w : min_h;
    it.max_main = row ? max_w : max_h;
    it.min_cross = row ? min_h : min_w;
    it.max_cross = row ? max_h : max_w;
    it.size_cross = row ? h : w;
    it.m_main0 = row ? cl.margin.left : cl.margin.top;
    it.m_main1 = row ? cl.margin.right : cl.margin.bottom;
    it.m_cross0 = row ? cl.margin.top : cl.margin.left;
    it.m_cross1 = row ? cl.margin.bottom : cl.margin.right;
    it.align = cl.align_self == Align::kAuto ? L.align_items : cl.align_self;
    if (it.align == Align::kBaseline && !row) it.align = Align::kStart;
    it.stretch = it.align == Align::kStretch && !Def(it.size_cross);
    float cross_fixed =
        Def(it.size_cross) ? Clamp(it.size_cross, it.min_cross, it.max_cross) : kNaN;
    if (it.stretch && !L.wrap && Def(cross_inner)) {
      cross_fixed = Clamp(cross_inner - it.m_cross0 - it.m_cross1, it.min_cross, it.max_cross);
    }
    it.cross = cross_fixed;  // provisional, for the content measurement below
    float b = Resolve(cl.basis, main_inner);
    if (!Def(b)) b = row ? w : h;
    if (!Def(b)) {
      float am = avail_main - it.m_main0 - it.m_main1;
      float ac = CrossRoom(it, avail_cross);
      Result r = row ? Layout(c, kNaN, cross_fixed, am, ac, false)
                     : Layout(c, cross_fixed, kNaN, ac, am, false);
      b = row ? r.w : r.h;
    }
    it.base = b;
    it.hyp = Clamp(b, it.min_main, it.max_main);
    pool_.push_back(it);
  }
  const size_t last = pool_.size();
  auto items = [&](size_t k) -> Item& { return pool_[k]; };
  if (row) KeepWordsWhole(first, last, Def(main_inner) ? main_inner : avail_main, gap_main, L.wrap);

  // Then the items broken into lines along the main axis.
  std::vector<Line> lines;
  {
    float limit = Def(main_inner) ? main_inner : avail_main;
    Line line{first, first};
    float used = 0;
    for (size_t k = first; k < last; ++k) {
      float outer = items(k).hyp + items(k).m_main0 + items(k).m_main1;
      if (L.wrap && line.end > line.begin && used + gap_main + outer > limit + 0.01f) {
        lines.push_back(line);
        line = Line{k, k};
        used = 0;
      }
      used += (line.end > line.begin ? gap_main : 0) + outer;
      line.end = k + 1;
    }
    lines.push_back(line);
  }

  // The main size in use, and each line's flexible lengths resolved.
  float used_main = main_inner;
  if (!Def(used_main)) {
    used_main = 0;
    for (const Line& ln : lines) {
      float sum = 0;
      for (size_t k = ln.begin; k < ln.end; ++k) {
        sum += items(k).hyp + items(k).m_main0 + items(k).m_main1;
      }
      sum += gap_main * float(ln.end > ln.begin ? ln.end - ln.begin - 1 : 0);
      used_main = std::max(used_main, sum);
    }
    if (Finite(avail_main)) used_main = std::min(used_main, avail_main);
  }
  for (const Line& ln : lines) {
    float outer_hyp = 0, margins = 0;
    for (size_t k = ln.begin; k < ln.end; ++k) {
      outer_hyp += items(k).hyp;
      margins += items(k).m_main0 + items(k).m_main1;
    }
    float gaps = gap_main * float(ln.end > ln.begin ? ln.end - ln.begin - 1 : 0);
    bool growing = used_main - outer_hyp - margins - gaps > 0;
    for (size_t k = ln.begin; k < ln.end; ++k) {
      Item& it = items(k);
      const LayoutStyle& cl = t_.at(it.node).layout;
      float factor = growing ? cl.grow : cl.shrink;
      it.target = it.hyp;
      it.frozen = factor <= 0 || (growing && it.base > it.hyp) || (!growing && it.base < it.hyp);
    }
    for (int round = 0; round < 8; ++round) {
      float remaining = used_main - gaps - margins;
      float factors = 0;
      bool any = false;
      for (size_t k = ln.begin; k < ln.end; ++k) {
        Item& it = items(k);
        const LayoutStyle& cl = t_.at(it.node).layout;
        if (it.frozen) {
          remaining -= it.target;
        } else {
          any = true;
          remaining -= it.base;
          factors += growing ? cl.grow : cl.shrink * it.base;
        }
      }
      if (!any) break;
      float total_violation = 0;
      for (size_t k = ln.begin; k < ln.end; ++k) {
        Item& it = items(k);
        if (it.frozen) continue;
        const LayoutStyle& cl = t_.at(it.node).layout;
        float share;
        if (growing) {
          float g = cl.grow;
          share = factors > 0 ? remaining * g / std::max(factors, 1.0f) : 0;
          if (factors < 1 && factors > 0) share = remaining * g;  // fractions take their part only
        } else {
          share = factors > 0 ? remaining * (cl.shrink * it.base) / factors : 0;
        }
        float target = it.base + share;
        float clamped = Clamp(target, it.min_main, it.max_main);
        clamped = std::max(clamped, 0.0f);
        total_violation += clamped - target;
        it.target = clamped;
        it.cross_pos = clamped - target;  // scratch: this item's violation
      }
      bool done = std::abs(total_violation) < 0.001f;
      for (size_t k = ln.begin; k < ln.end; ++k) {
        Item& it = items(k);
        if (it.frozen) continue;
        float v = it.cross_pos;
        if (done || (total_violation > 0 && v > 0) || (total_violation < 0 && v < 0)) {
          it.frozen = true;
        }
        it.cross_pos = 0;
      }
      if (done) break;
    }
  }

  // The items' cross sizes and each line's cross size.
  for (Line& ln : lines) {
    float max_outer = 0, above = 0, below = 0;
    for (size_t k = ln.begin; k < ln.end; ++k) {
      Item& it = items(k);
      float mc = it.m_cross0 + it.m_cross1;
      float cross_fixed = it.cross;  // definite from style or single-line stretch, else NaN
      float ac = Def(cross_fixed) ? cross_fixed : CrossRoom(it, avail_cross);
      if (row && it.align == Align::kBaseline) want_baseline_ = true;
      Result r = row ? Layout(it.node, it.target, cross_fixed, it.target, ac, false)
                     : Layout(it.node, cross_fixed, it.target, ac, it.target, false);
      it.cross =
          Def(cross_fixed) ? cross_fixed : Clamp(row ? r.h : r.w, it.min_cross, it.max_cross);
      it.baseline = row ? r.baseline : -1;
      it.cross_asked = cross_fixed;
      it.room_asked = ac;
      max_outer = std::max(max_outer, it.cross + mc);
      if (it.align == Align::kBaseline) {
        float b = it.baseline >= 0 ? it.baseline : it.cross;
        above = std::max(above, b + it.m_cross0);
        below = std::max(below, it.cross - b + it.m_cross1);
      }
    }
    ln.above = above;
    ln.cross = std::max(max_outer, above + below);
  }
  float lines_cross = 0;
  for (const Line& ln : lines) lines_cross += ln.cross;
  lines_cross += gap_cross * float(lines.size() - 1);
  float used_cross;
  if (Def(cross_inner)) {
    used_cross = cross_inner;
    if (!L.wrap) lines[0].cross = cross_inner;
  } else {
    used_cross = lines_cross;
    if (Finite(avail_cross) && L.wrap) used_cross = std::max(used_cross, 0.0f);
  }
  // Line placement (align-content).
  {
    float free = used_cross - lines_cross;
    float pos = 0, between = gap_cross;
    if (L.wrap && Def(cross_inner) && lines.size() > 0) {
      size_t count = lines.size();
      switch (L.align_content) {
        case AlignContent::kCenter:
          pos = free / 2;
          break;
        case AlignContent::kEnd:
          pos = free;
          break;
        case AlignContent::kSpaceBetween:
          if (count > 1 && free > 0) between += free / float(count - 1);
          break;
        case AlignContent::kStretch:
          if (free > 0) {
            for (Line& ln : lines) ln.cross += free / float(count);
          }
          break;
        default:
          break;
      }
    }
    for (Line& ln : lines) {
      ln.pos = pos;
      pos += ln.cross + between;
    }
  }

  // Last, stretched items, then every item's position.
  float content_main = 0;
  for (const Line& ln : lines) {
    size_t count = ln.end - ln.begin;
    float sum = 0;
    for (size_t k = ln.begin; k < ln.end; ++k) {
      Item& it = items(k);
      if (it.stretch) {
        it.cross = Clamp(ln.cross - it.m_cross0 - it.m_cross1, it.min_cross, it.max_cross);
        it.cross = std::max(it.cross, 0.0f);
      }
      sum += it.target + it.m_main0 + it.m_main1;
    }
    sum += gap_main * float(count > 0 ? count - 1 : 0);
    float free = used_main - sum;
    float offset = 0, between = gap_main;
    Justify j = L.justify;
    if (free < 0 && (j == Justify::kSpaceBetween)) j = Justify::kStart;
    if (free < 0 && (j == Justify::kSpaceAround || j == Justify::kSpaceEvenly)) {
      j = Justify::kCenter;
    }
    switch (j) {
      case Justify::kEnd:
        offset = free;
        break;
      case Justify::kCenter:
        offset = free / 2;
        break;
      case Justify::kSpaceBetween:
        if (count > 1) between += free / float(count - 1);
        break;
      case Justify::kSpaceAround:
        offset = free / float(count) / 2;
        between += free / float(count);
        break;
      case Justify::kSpaceEvenly:
        offset = free / float(count + 1);
        between += free / float(count + 1);
        break;
      default:
        break;
    }
    float pos = offset;
    for (size_t k = ln.begin; k < ln.end; ++k) {
      Item& it = items(k);
      it.main_pos = pos + it.m_main0;
      pos += it.m_main0 + it.target + it.m_main1 + between;
      float room = ln.cross - it.cross - it.m_cross0 - it.m_cross1;
      float cp;
      switch (it.align) {
        case Align::kCenter:
          cp = it.m_cross0 + room / 2;
          break;
        case Align::kEnd:
          cp = it.m_cross0 + room;
          break;
        case Align::kBaseline:
          cp = ln.above - (it.baseline >= 0 ? it.baseline : it.cross);
          break;
        default:
          cp = it.m_cross0;
          break;
      }
      it.cross_pos = ln.pos + cp;
    }
    content_main = std::max(content_main, pos - between + (count ? 0 : between));
  }

  Result r;
  float own_main = row ? (Def(fw) ? fw - pad.Horizontal() : used_main)
                       : (Def(fh) ? fh - pad.Vertical() : used_main);
  float own_cross = row ? (Def(fh) ? fh - pad.Vertical() : used_cross)
                        : (Def(fw) ? fw - pad.Horizontal() : used_cross);
  if (scroll_main && !(row ? Def(fw) : Def(fh))) {
    own_main =
        Finite(row ? aw : ah)
            ? std::min(used_main, (row ? aw : ah) - (row ? pad.Horizontal() : pad.Vertical()))
            : used_main;
  }
  r.w = Def(fw) ? fw : (row ? own_main : own_cross) + pad.Horizontal();
  r.h = Def(fh) ? fh : (row ? own_cross : own_main) + pad.Vertical();
  // Measured only when placed or asked for; else left open (NaN) where a child left its own open.
  const bool need_baseline = commit || want_baseline;
  for (size_t k = first; k < last; ++k) {
    const Item& it = items(k);
    float y = row ? it.cross_pos : it.main_pos;
    float b = row ? it.baseline : -1;
    if (row && std::isnan(b) && need_baseline) {
      b = WithBaseline(it.node, it.target, it.cross_asked, it.target, it.room_asked).baseline;
    }
    if (!row) {
      // A column's baseline is its first child's.
      want_baseline_ = need_baseline;
      Result cr = Layout(it.node, it.cross, it.target, it.cross, it.target, false);
      b = cr.baseline;
    }
    if (std::isnan(b)) {
      r.baseline = kNaN;
      break;
    }
    if (b >= 0) {
      r.baseline = pad.top + y + b;
      break;
    }
  }

  if (commit) {
    float cw = 0, ch = 0;
    for (size_t k = first; k < last; ++k) {
      Item it = items(k);  // copy: the pool may grow under the recursion
      float x = row ? it.main_pos : it.cross_pos;
      float y = row ? it.cross_pos : it.main_pos;
      float w = row ? it.target : it.cross;
      float h = row ? it.cross : it.target;
      Node& cn = t_.at(it.node);
      cn.geo.x = pad.left + x;
      cn.geo.y = pad.top + y;
      Layout(it.node, w, h, w, h, true);
      cw = std::max(cw, pad.left + x + w + (row ? it.m_main1 : it.m_cross1));
      ch = std::max(ch, pad.top + y + h + (row ? it.m_cross1 : it.m_main1));
    }
    Node& self = t_.at(i);
    self.geo.w = r.w;
    self.geo.h = r.h;
    self.geo.baseline = r.baseline;
    self.geo.content_w = std::max(r.w, cw + pad.right);
    self.geo.content_h = std::max(r.h, ch + pad.bottom);
    // An offset set by the view is kept within the content.
    self.scroll_x = std::clamp(self.scroll_x, 0.0f, std::max(0.0f, self.geo.content_w - r.w));
    self.scroll_y = std::clamp(self.scroll_y, 0.0f, std::max(0.0f, self.geo.content_h - r.h));
    for (uint32_t c = self.first_child; c != kNoNode; c = t_.at(c).next_sibling) {
      const Node& cn = t_.at(c);
      if (cn.flags & kFlagOverlay) {
        // Against the window: the root's own size, known before its layout finishes (an overlay
        // nested deeper is placed while the root is still being laid out).
        const Node& root = t_.at(0);
        Absolute(c, Resolve(root.layout.width, 0), Resolve(root.layout.height, 0), true);
      } else if (cn.layout.absolute) {
        Absolute(c, r.w, r.h, false);
      }
    }
  } else {
    cache_.Store(i, key, r);
  }
  pool_.resize(first);
  return r;
}

void Engine::Absolute(uint32_t c, float w, float h, bool overlay) {
  const LayoutStyle cl = t_.at(c).layout;
  const Insets& m = cl.margin;
  float l = Resolve(cl.left, w), r = Resolve(cl.right, w);
  float tp = Resolve(cl.top, h), b = Resolve(cl.bottom, h);
  float cw = Resolve(cl.width, w), ch = Resolve(cl.height, h);
  if (!Def(cw) && Def(l) && Def(r)) cw = std::max(0.0f, w - l - r - m.Horizontal());
  if (!Def(ch) && Def(tp) && Def(b)) ch = std::max(0.0f, h - tp - b - m.Vertical());
  if (Def(cw)) cw = Clamp(cw, Resolve(cl.min_width, w), Resolve(cl.max_width, w));
  if (Def(ch)) ch = Clamp(ch, Resolve(cl.min_height, h), Resolve(cl.max_height, h));
  if (!Def(cw) || !Def(ch)) {
    // Held within the element's own bounds, as an item's room across its line is. An overlay's
    // offset is where its placement put it last frame, so it is measured against the whole
    // window: measured against the room right of and below that offset, one near the right edge
    // would wrap and one near the bottom would be squeezed, and then be placed by that size
    // (never flipped to the side with room) from then on.
    const bool from_left = Def(l) && !overlay, from_top = Def(tp) && !overlay;
    float aw = Clamp(w - (from_left ? l : 0) - (Def(r) ? r : 0) - m.Horizontal(),
                     Resolve(cl.min_width, w), Resolve(cl.max_width, w));
    float ah = Clamp(h - (from_top ? tp : 0) - (Def(b) ? b : 0) - m.Vertical(),
                     Resolve(cl.min_height, h), Resolve(cl.max_height, h));
    Result res = Layout(c, cw, ch, std::max(0.0f, aw), std::max(0.0f, ah), false);
    if (!Def(cw)) cw = Clamp(res.w, Resolve(cl.min_width, w), Resolve(cl.max_width, w));
    if (!Def(ch)) ch = Clamp(res.h, Resolve(cl.min_height, h), Resolve(cl.max_height, h));
  }
  const Insets& pad = overlay ? Insets{} : t_.at(t_.at(c).parent).layout.padding;
  float x = Def(l) ? l + m.left : (Def(r) ? w - r - cw - m.right : pad.left + m.left);
  float y = Def(tp) ? tp + m.top : (Def(b) ? h - b - ch - m.bottom : pad.top + m.top);
  Node& cn = t_.at(c);
  cn.geo.x = x;
  cn.geo.y = y;
  Layout(c, cw, ch, cw, ch, true);
}

void ResolveText(Tree& tree) {
  for (uint32_t i = 1; i < tree.size(); ++i) {
    Node& n = tree.at(i);
    const TextProps& p = tree.at(n.parent).text;
    TextProps& s = n.text;
    if (!(s.set & kSetFamily)) s.family = p.family;
    if (!(s.set & kSetLanguage)) s.language = p.language;
    if (!(s.set & kSetWeight)) s.weight = p.weight;
    if (!(s.set & kSetSize)) s.size = p.size;
    if (!(s.set & kSetColor)) s.color = p.color;
    if (!(s.set & kSetLineHeight)) s.line_height = p.line_height;
    if (!(s.set & kSetLetterSpacing)) s.letter_spacing = p.letter_spacing;
    if (!(s.set & kSetFeatures)) s.features = p.features;
  }
}

void PlaceInWindow(Tree& tree) {
  for (uint32_t i = 0; i < tree.size(); ++i) {
    Node& n = tree.at(i);
    if (n.parent == kNoNode || (n.flags & kFlagOverlay)) {
      n.geo.window = Rect{n.geo.x, n.geo.y, n.geo.w, n.geo.h};
      continue;
    }
    const Node& p = tree.at(n.parent);
    n.geo.window = Rect{p.geo.window.x + n.geo.x - p.scroll_x,
                        p.geo.window.y + n.geo.y - p.scroll_y, n.geo.w, n.geo.h};
  }
}

}  // namespace

LayoutMemory::LayoutMemory() = default;
LayoutMemory::~LayoutMemory() = default;

void LayoutMemory::Forget() { state_.reset(); }

uint32_t LayoutMemory::laid_out() const { return state_ ? state_->laid_out : 0; }

bool LayoutMemory::Kept(uint32_t node) const {
  return state_ && node < state_->kept.size() && state_->kept[node] != 0;
}

void LayoutTree(Tree& tree, TextMeasurer& measurer, LayoutMemory* memory) {
  if (tree.empty()) {
    if (memory) memory->Forget();
    return;
  }
  ResolveText(tree);
  Node& root = tree.at(0);
  float w = root.layout.width.value, h = root.layout.height.value;
  // Overlays are placed against the root: a new window size lays everything out afresh.
  LayoutMemory::State* last = memory ? memory->state_.get() : nullptr;
  if (last && (Bits(last->root_w) != Bits(w) || Bits(last->root_h) != Bits(h))) last = nullptr;
  LayoutMemory::State* spare = memory ? memory->spare_.get() : nullptr;
  Engine engine(tree, measurer, last, spare);
  root.geo.x = 0;
  root.geo.y = 0;
  engine.Layout(0, w, h, w, h, true);
  PlaceInWindow(tree);
  if (!memory) return;
  // This layout's state replaces the last one, which becomes the spare of the next layout.
  std::unique_ptr<LayoutMemory::State> next = std::move(memory->spare_);
  if (!next) next = std::make_unique<LayoutMemory::State>();
  engine.Remember(*next);
  next->root_w = w;
  next->root_h = h;
  memory->spare_ = std::move(memory->state_);
  memory->state_ = std::move(next);
}

}  // namespace zuvi::gui
