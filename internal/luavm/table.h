// LTable: the Lua table, with a dense array part for the keys 1 .. kArrayKeyLimit-1 and one
// hash part for every other key, kept in insertion order as well, which gives `Next` a stable
// order. The hash part's nodes hold key and value side by side, so that a string key is found
// with one probe into one array.
//
// Thread safety: as every runtime object, used by one thread at a time. The raw operations never
// consult the metatable and raise no error; nil and NaN keys are rejected by callers.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "internal/luavm/value.h"

namespace zuvi::luavm {

inline constexpr int64_t kArrayKeyLimit = int64_t{1} << 26;
inline constexpr int kMetaChainLimit = 100;

// An integral number in 1 .. kArrayKeyLimit-1 as its index, else 0.
inline int64_t ArrayIndexOf(double d) {
  if (!(d >= 1 && d < static_cast<double>(kArrayKeyLimit))) return 0;
  int64_t i = static_cast<int64_t>(d);
  return static_cast<double>(i) == d ? i : 0;
}

// Bytes that tables on this thread grew by since the last call, handed over once: the collector
// adds them to its count (a table's storage grows without a new object being made). A thread
// runs one state at a time; growth another state left behind only makes a collection come
// sooner, which counts every live byte afresh.
namespace table_internal {
inline thread_local size_t growth = 0;
}  // namespace table_internal
inline size_t TakeTableGrowth() { return std::exchange(table_internal::growth, 0); }

struct LTable final : GcObject {
  LTable(int acap, int hcap);
  ~LTable() override;
  LTable(const LTable&) = delete;
  LTable& operator=(const LTable&) = delete;

  LValue Metatable;

  void RawSet(const LValue& key, const LValue& value);
  void RawSetInt(int64_t n, const LValue& value) {
    if (static_cast<uint64_t>(n - 1) < array_.size()) {
      LValue& slot = array_[static_cast<size_t>(n - 1)];
      array_used_ += static_cast<int32_t>(!value.IsNil()) - static_cast<int32_t>(!slot.IsNil());
      slot = value;
      return;
    }
    RawSetIntOutside(n, value);
  }
  void RawSetString(LString* key, const LValue& value) {
    // An existing string key is found by identity (strings are interned).
    if (LValue* slot = FindStringSlot(key)) {
      *slot = value;
      return;
    }
    RawSetH(LValue::String(key), value);
  }
  // The hash part, whatever the key (numbers included).
  void RawSetH(const LValue& key, const LValue& value);

  LValue RawGet(const LValue& key) const {
    if (key.IsString()) return RawGetString(key.AsString());
    if (key.IsNumber()) {
      if (int64_t k = ArrayIndexOf(key.AsNumber())) return RawGetInt(k);
    }
    return RawGetH(key);
  }
  LValue RawGetInt(int64_t n) const {
    if (static_cast<uint64_t>(n - 1) < array_.size()) return array_[static_cast<size_t>(n - 1)];
    // Keys past the array's end live in the hash part when the array part was too sparse to
    // take them; the key just past the end never does (it is appended).
    if (!hash_numbers_ || n <= static_cast<int64_t>(array_.size()) + 1) return kNil;
    return RawGetH(LValue::Number(static_cast<double>(n)));
  }
  LValue RawGetString(const LString* key) const {
    const LValue* slot = FindStringSlot(key);
    return slot != nullptr ? *slot : kNil;
  }
  LValue RawGetH(const LValue& key) const;
  // The value slot of a string key present in the hash part (its value may be nil), or null. Valid
  // until the table is next written to.
  LValue* FindStringSlot(const LString* key) {
    return const_cast<LValue*>(std::as_const(*this).FindStringSlot(key));
  }
  const LValue* FindStringSlot(const LString* key) const {
    // The empty table's one node has a nil key, which ends the probe at once.
    for (uint32_t i = key->hash & mask_;; i = (i + 1) & mask_) {
      const Node& n = nodes_[i];
      if (n.key.IsString()) {
        if (n.key.AsString() == key) return &n.value;
      } else if (n.key.IsNil()) {
        return nullptr;
      }
    }
  }

  // Highest non-nil position of the array part; 0 when none. With skipped, the nil slots passed
  // over to find it are counted there (the work a caller may charge).
  int64_t Len(int64_t* skipped = nullptr) const;
  int64_t MaxN() const { return Len(); }
  void Append(const LValue& value);
  void Insert(int64_t pos, const LValue& value);
  LValue Remove(int64_t pos);

  // Every non-nil entry: the array part ascending, then the hash part in insertion order.
  void ForEach(const std::function<void(const LValue&, const LValue&)>& fn) const;
  // The entry after key (nil starts); false when the traversal has ended. With skipped, the empty
  // slots passed over are counted there.
  bool Next(const LValue& key, LValue* out_key, LValue* out_value,
            int64_t* skipped = nullptr) const;

  std::vector<LValue>& array() { return array_; }
  const std::vector<LValue>& array() const { return array_; }

  // For the collector.
  template <typename F>
  void VisitAll(F&& f) const {
    f(Metatable);
    for (const LValue& v : array_) f(v);
    for (int32_t at : order_) {
      f(nodes_[at].key);
      f(nodes_[at].value);
    }
  }
  size_t ApproxBytes() const {
    return sizeof(*this) + array_.capacity() * sizeof(LValue) + NodeCount() * sizeof(Node) +
           order_.capacity() * sizeof(int32_t) + position_.capacity() * sizeof(int32_t);
  }

 private:
  friend class GrowthNote;
  // One slot of the hash part: open addressing with linear probing. A key stays in its node once
  // set (a deleted key keeps it with a nil value, and its place in the insertion order) until a
  // rehash, which keeps it too; a nil key marks a node never used, which ends a probe.
  struct Node {
    LValue key;
    LValue value;
  };

  static uint32_t HashOf(const LValue& key);
  size_t NodeCount() const { return nodes_ == EmptyNode() ? 0 : size_t{mask_} + 1; }
  static Node* EmptyNode();
  // The node holding key, or -1.
  int32_t Find(const LValue& key) const;
  // Rebuilds the hash part with capacity nodes (a power of two), in insertion order.
  void Rehash(size_t capacity);
  void ArraySet(int64_t k, const LValue& value);
  // RawSetInt for a key outside the array part's current length.
  void RawSetIntOutside(int64_t n, const LValue& value);
  // Moves the keys that now follow the array's end out of the hash part, so that the array part
  // stays the run 1..n and the hash part never holds n+1.
  void AdoptFollowingKeys();

  std::vector<LValue> array_;
  // The hash part's nodes (mask_ + 1 of them, owned), or the shared empty node.
  Node* nodes_;
  uint32_t mask_ = 0;
  // Non-nil slots of array_: the array part grows past a gap only while it stays over half full.
  // (Narrow so that a table keeps its allocation size class.)
  int32_t array_used_ = 0;
  // Every node ever used, in insertion order; position_ gives a node's place in it.
  std::vector<int32_t> order_;
  std::vector<int32_t> position_;
  // Whether a number key was ever put in the hash part; if not, integer paths skip it.
  bool hash_numbers_ = false;
};

}  // namespace zuvi::luavm
