// A map from request ID to T for the requests in flight on a connection, kept as a vector sorted by
// ID. The IDs of one side only grow, so an entry is added at the end, and the few in flight are
// found by binary search: once the vector has grown, adding and removing allocate nothing, where a
// node-based map allocates and frees a node for every request.
//
// The members that Conn uses are named and behave as std::map's, except that adding or removing
// an entry invalidates every iterator.
//
// Thread safety: none; the owner's lock guards it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace zuvi::plugin::rpc {

template <typename T>
class IdMap {
 public:
  using Entry = std::pair<uint64_t, T>;
  using iterator = typename std::vector<Entry>::iterator;
  using const_iterator = typename std::vector<Entry>::const_iterator;

  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  iterator find(uint64_t id) { return Found(LowerBound(entries_, id), entries_, id); }
  const_iterator find(uint64_t id) const { return Found(LowerBound(entries_, id), entries_, id); }

  // Adds id with value unless id is present (which keeps its value); true when added.
  bool emplace(uint64_t id, T value) {
    if (entries_.empty() || entries_.back().first < id) {
      entries_.emplace_back(id, std::move(value));
      return true;
    }
    auto it = LowerBound(entries_, id);
    if (it->first == id) return false;
    entries_.emplace(it, id, std::move(value));
    return true;
  }

  iterator erase(iterator it) { return entries_.erase(it); }
  // Removes id; the number of entries removed (0 or 1).
  size_t erase(uint64_t id) {
    auto it = find(id);
    if (it == entries_.end()) return 0;
    entries_.erase(it);
    return 1;
  }

 private:
  template <typename V>
  static auto LowerBound(V& entries, uint64_t id) {
    return std::lower_bound(entries.begin(), entries.end(), id,
                            [](const Entry& e, uint64_t key) { return e.first < key; });
  }
  template <typename It, typename V>
  static It Found(It it, V& entries, uint64_t id) {
    return it != entries.end() && it->first == id ? it : entries.end();
  }

  std::vector<Entry> entries_;
};

}  // namespace zuvi::plugin::rpc
