#include "gui/tree.h"

#include <algorithm>
#include <iterator>

#include "gui/image.h"

namespace zuvi::gui {

uint64_t HashBytes(std::string_view s, uint64_t seed) {
  // FNV-1a over the bytes, then a final avalanche so that short keys spread.
  uint64_t h = 0xcbf29ce484222325ull ^ seed;
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return h;
}

ElementId ChildId(ElementId parent, uint64_t key_hash) {
  uint64_t h = parent.value * 0x9e3779b97f4a7c15ull ^ (key_hash + 0x632be59bd9b4e019ull);
  h ^= h >> 31;
  h *= 0xbf58476d1ce4e5b9ull;
  h ^= h >> 29;
  return ElementId{h == 0 ? 1 : h};
}

void Tree::Clear() {
  nodes_.clear();
  arena_.clear();
  spans_.clear();
  stops_.clear();
  shadows_.clear();
  painters_.clear();
  images_.clear();
  access_.clear();
  index_.Clear();
  paint_order_.clear();
}

uint32_t Tree::Add(uint32_t parent, ElementId id, NodeKind kind) {
  uint32_t idx = uint32_t(nodes_.size());
  Node& n = nodes_.emplace_back();
  n.id = id;
  n.kind = kind;
  n.parent = parent;
  if (parent != kNoNode) {
    Node& p = nodes_[parent];
    if (p.last_child == kNoNode) {
      p.first_child = idx;
    } else {
      nodes_[p.last_child].next_sibling = idx;
    }
    p.last_child = idx;
    ++p.child_count;
  }
  index_.Insert(id.value, idx);  // a duplicate keeps the first: its state and input stay with it
  return idx;
}

uint32_t Tree::Find(ElementId id) const { return index_.Find(id.value); }

uint32_t Tree::FindKey(std::string_view key) const {
  for (uint32_t i = 0; i < nodes_.size(); ++i) {
    if (nodes_[i].key_len == key.size() && Key(nodes_[i]) == key) return i;
  }
  return kNoNode;
}

bool Tree::IsAncestor(uint32_t ancestor, uint32_t node) const {
  for (uint32_t i = node; i != kNoNode; i = nodes_[i].parent) {
    if (i == ancestor) return true;
  }
  return false;
}

uint32_t Tree::CopySubtree(const Tree& from, uint32_t node, uint32_t parent, uint32_t after) {
  const Node& src = from.at(node);
  uint32_t idx = uint32_t(nodes_.size());
  Node& n = nodes_.emplace_back(src);
  n.parent = parent;
  n.first_child = n.last_child = n.next_sibling = kNoNode;
  n.child_count = 0;
  n.text_len = n.key_len = n.span_count = n.stop_count = n.shadow_count = 0;
  n.text_hash = 0;
  n.painter = n.image = n.access = kNoNode;
  n.geo = NodeGeometry{};
  index_.Insert(n.id.value, idx);
  if (parent != kNoNode) {
    Node& p = nodes_[parent];
    if (after == kNoNode) {
      n.next_sibling = p.first_child;
      p.first_child = idx;
      if (p.last_child == kNoNode) p.last_child = idx;
    } else {
      n.next_sibling = nodes_[after].next_sibling;
      nodes_[after].next_sibling = idx;
      if (p.last_child == after) p.last_child = idx;
    }
    ++p.child_count;
  }
  // Re-take the reference after each arena write: nodes_ may grow below.
  if (src.text_len) SetText(nodes_[idx], from.Text(src));
  if (src.key_len) SetKey(nodes_[idx], from.Key(src));
  for (const Span& s : from.Spans(src)) AddSpan(nodes_[idx], s);
  if (src.stop_count) SetStops(nodes_[idx], from.Stops(src));
  for (const Shadow& s : from.Shadows(src)) AddShadow(nodes_[idx], s);
  if (src.painter != kNoNode) SetPainter(nodes_[idx], from.painters_[src.painter]);
  if (src.image != kNoNode) SetImage(nodes_[idx], from.images_[src.image]);
  if (const AccessRecord* a = from.Access(src)) {
    AccessRecord copy = *a;
    auto text = [&](uint32_t& begin, uint32_t len) {
      if (len) begin = AppendText(from.Arena(begin, len));
    };
    text(copy.name_begin, copy.name_len);
    text(copy.description_begin, copy.description_len);
    text(copy.value_text_begin, copy.value_text_len);
    MutableAccess(nodes_[idx]) = copy;
  }
  uint32_t last = kNoNode;
  for (uint32_t c = src.first_child; c != kNoNode; c = from.at(c).next_sibling) {
    last = CopySubtree(from, c, idx, last);
  }
  return idx;
}

AccessRecord& Tree::MutableAccess(Node& n) {
  if (n.access == kNoNode) {
    n.access = uint32_t(access_.size());
    access_.emplace_back();
  }
  return access_[n.access];
}

uint32_t Tree::AppendText(std::string_view s) {
  uint32_t off = uint32_t(arena_.size());
  arena_.append(s);
  return off;
}

void Tree::SetText(Node& n, std::string_view s) {
  n.text_begin = AppendText(s);
  n.text_len = uint32_t(s.size());
  n.text_hash = 0;
}

void Tree::AppendToText(Node& n, std::string_view s) {
  // Rich text is appended span by span right after the node is made, so its bytes stay contiguous.
  if (n.text_len == 0) {
    n.text_begin = uint32_t(arena_.size());
  } else if (n.text_begin + n.text_len != arena_.size()) {
    // Something else was appended since: move this text to the end first.
    std::string moved = arena_.substr(n.text_begin, n.text_len);
    n.text_begin = uint32_t(arena_.size());
    arena_.append(moved);
  }
  arena_.append(s);
  n.text_len += uint32_t(s.size());
  n.text_hash = 0;
}

void Tree::SetKey(Node& n, std::string_view s) {
  n.key_begin = AppendText(s);
  n.key_len = uint32_t(s.size());
}

void Tree::AddSpan(Node& n, Span span) {
  if (n.span_count == 0) {
    n.span_begin = uint32_t(spans_.size());
  } else if (n.span_begin + n.span_count != spans_.size()) {
    uint32_t begin = uint32_t(spans_.size());
    spans_.reserve(spans_.size() + n.span_count + 1);
    for (uint32_t i = 0; i < n.span_count; ++i) spans_.push_back(spans_[n.span_begin + i]);
    n.span_begin = begin;
  }
  spans_.push_back(span);
  ++n.span_count;
}

void Tree::SetStops(Node& n, std::span<const GradientStop> stops) {
  n.stop_begin = uint32_t(stops_.size());
  n.stop_count = uint32_t(stops.size());
  stops_.insert(stops_.end(), stops.begin(), stops.end());
}

void Tree::AddShadow(Node& n, const Shadow& s) {
  if (n.shadow_count == 0) {
    n.shadow_begin = uint32_t(shadows_.size());
  } else if (n.shadow_begin + n.shadow_count != shadows_.size()) {
    uint32_t begin = uint32_t(shadows_.size());
    shadows_.reserve(shadows_.size() + n.shadow_count + 1);
    for (uint32_t i = 0; i < n.shadow_count; ++i) shadows_.push_back(shadows_[n.shadow_begin + i]);
    n.shadow_begin = begin;
  }
  shadows_.push_back(s);
  ++n.shadow_count;
}

void Tree::SetPainter(Node& n, PaintFn fn) {
  n.painter = uint32_t(painters_.size());
  painters_.push_back(std::move(fn));
}

void Tree::SetImage(Node& n, std::shared_ptr<const Image> image) {
  n.image = uint32_t(images_.size());
  images_.push_back(std::move(image));
}

}  // namespace zuvi::gui
