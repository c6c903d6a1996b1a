#include "internal/luavm/table.h"

#include <bit>
#include <utility>

namespace zuvi::luavm {

namespace {
// The array part's first reservation.
constexpr int64_t kMinArray = 32;
}  // namespace

// Notes what a table's storage grew by over the note's life.
class GrowthNote {
 public:
  explicit GrowthNote(const LTable* t) : t_(t), before_(t->ApproxBytes()) {}
  ~GrowthNote() {
    size_t after = t_->ApproxBytes();
    if (after > before_) table_internal::growth += after - before_;
  }
  GrowthNote(const GrowthNote&) = delete;
  GrowthNote& operator=(const GrowthNote&) = delete;

 private:
  const LTable* t_;
  size_t before_;
};

LTable::LTable(int acap, int hcap) : nodes_(EmptyNode()) {
  gc_type = LValueType::kTable;
  if (acap > 0) array_.reserve(static_cast<size_t>(acap));
  if (hcap > 0) {
    order_.reserve(static_cast<size_t>(hcap));
    Rehash(std::bit_ceil(static_cast<size_t>(hcap) * 2));
  }
}

LTable::~LTable() {
  if (nodes_ != EmptyNode()) delete[] nodes_;
}

LTable::Node* LTable::EmptyNode() {
  // Never written: a probe ends at its nil key, and a first key replaces it with real nodes.
  static Node empty;
  return &empty;
}

uint32_t LTable::HashOf(const LValue& key) {
  switch (key.Type()) {
    case LValueType::kNumber: {
      double d = key.AsNumber();
      if (d == 0) d = 0;  // -0 and 0 are one key
      uint64_t bits = std::bit_cast<uint64_t>(d);
      bits ^= bits >> 29;
      bits *= 0xbf58476d1ce4e5b9ull;
      return static_cast<uint32_t>(bits ^ (bits >> 32));
    }
    case LValueType::kBool:
      return key.AsBoolRaw() ? 0x9e3779b9u : 0x7f4a7c15u;
    case LValueType::kString:
      return key.AsString()->hash;
    default: {
      uint64_t p = reinterpret_cast<uintptr_t>(key.AsObject());
      p = (p >> 4) * 0x9e3779b97f4a7c15ull;
      return static_cast<uint32_t>(p >> 32);
    }
  }
}

int32_t LTable::Find(const LValue& key) const {
  for (uint32_t i = HashOf(key) & mask_;; i = (i + 1) & mask_) {
    const Node& n = nodes_[i];
    if (n.key.IsNil()) return -1;
    if (n.key == key) return static_cast<int32_t>(i);
  }
}

void LTable::Rehash(size_t capacity) {
  Node* old = nodes_;
  nodes_ = new Node[capacity];
  mask_ = static_cast<uint32_t>(capacity - 1);
  position_.assign(capacity, -1);
  for (size_t pos = 0; pos < order_.size(); ++pos) {
    Node& from = old[order_[pos]];
    uint32_t i = HashOf(from.key) & mask_;
    while (!nodes_[i].key.IsNil()) i = (i + 1) & mask_;
    nodes_[i] = from;
    order_[pos] = static_cast<int32_t>(i);
    position_[i] = static_cast<int32_t>(pos);
  }
  if (old != EmptyNode()) delete[] old;
}

void LTable::ArraySet(int64_t k, const LValue& value) {
  size_t n = array_.size();
  if (static_cast<size_t>(k) <= n) {
    LValue& slot = array_[static_cast<size_t>(k - 1)];
    array_used_ += static_cast<int32_t>(!value.IsNil()) - static_cast<int32_t>(!slot.IsNil());
    slot = value;
    return;
  }
  if (static_cast<size_t>(k) > n + 1 && k > kMinArray && (int64_t{array_used_} + 1) * 2 <= k) {
    // A write past a gap: taken into the array only while the array stays over half full, as a
    // rehash would (or within the first reservation, which costs nothing more); otherwise one
    // write to a huge index would allocate a huge array.
    RawSetH(LValue::Number(static_cast<double>(k)), value);
    return;
  }
  GrowthNote note(this);
  if (array_.capacity() == 0) array_.reserve(kMinArray);
  if (hash_numbers_) {
    // Keys of the new range that sit in the hash part move with it; k's own entry is replaced.
    for (size_t i = n + 1; i <= static_cast<size_t>(k); ++i) {
      int32_t at = Find(LValue::Number(static_cast<double>(i)));
      if (at < 0) continue;
      LValue& held = nodes_[at].value;
      if (i < static_cast<size_t>(k) && !held.IsNil()) {
        array_.resize(i - 1);
        array_.push_back(held);
        ++array_used_;
      }
      held = kNil;
    }
  }
  array_.resize(static_cast<size_t>(k - 1));
  array_.push_back(value);
  if (value.IsNil()) return;
  ++array_used_;
  AdoptFollowingKeys();
}

void LTable::AdoptFollowingKeys() {
  if (!hash_numbers_) return;
  for (;;) {
    int32_t at = Find(LValue::Number(static_cast<double>(array_.size() + 1)));
    if (at < 0 || nodes_[at].value.IsNil()) return;
    array_.push_back(nodes_[at].value);
    nodes_[at].value = kNil;
    ++array_used_;
  }
}

void LTable::RawSet(const LValue& key, const LValue& value) {
  if (key.IsNumber()) {
    if (int64_t k = ArrayIndexOf(key.AsNumber())) {
      ArraySet(k, value);
      return;
    }
  }
  RawSetH(key, value);
}

void LTable::RawSetIntOutside(int64_t n, const LValue& value) {
  if (n > 0 && n < kArrayKeyLimit) {
    ArraySet(n, value);
    return;
  }
  RawSetH(LValue::Number(static_cast<double>(n)), value);
}

void LTable::RawSetH(const LValue& key, const LValue& value) {
  int32_t at = Find(key);
  if (at >= 0) {
    nodes_[at].value = value;
    return;
  }
  if (value.IsNil()) return;
  GrowthNote note(this);
  LValue stored = key;
  if (key.IsNumber()) {
    if (key.AsNumber() == 0) stored = LValue::Number(0);
    hash_numbers_ = true;
  }
  // At most half the nodes are used, so that a probe for a missing key ends soon.
  if ((order_.size() + 1) * 2 > NodeCount()) Rehash(std::max<size_t>(4, NodeCount() * 2));
  uint32_t i = HashOf(stored) & mask_;
  while (!nodes_[i].key.IsNil()) i = (i + 1) & mask_;
  nodes_[i] = Node{stored, value};
  position_[i] = static_cast<int32_t>(order_.size());
  order_.push_back(static_cast<int32_t>(i));
}

LValue LTable::RawGetH(const LValue& key) const {
  int32_t at = Find(key);
  return at < 0 ? kNil : nodes_[at].value;
}

int64_t LTable::Len(int64_t* skipped) const {
  size_t i = array_.size();
  while (i > 0 && array_[i - 1].IsNil()) --i;
  if (skipped != nullptr) *skipped = static_cast<int64_t>(array_.size() - i);
  return static_cast<int64_t>(i);
}

void LTable::Append(const LValue& value) {
  if (value.IsNil()) return;
  GrowthNote note(this);
  if (array_.capacity() == 0) array_.reserve(32);
  ++array_used_;
  if (array_.empty() || !array_.back().IsNil()) {
    array_.push_back(value);
    AdoptFollowingKeys();
    return;
  }
  array_[static_cast<size_t>(Len())] = value;
}

void LTable::Insert(int64_t pos, const LValue& value) {
  if (array_.capacity() == 0) array_.reserve(32);
  int64_t n = static_cast<int64_t>(array_.size());
  if (pos > n) {
    RawSetInt(pos, value);
    return;
  }
  if (pos < 1) {
    RawSet(LValue::Number(static_cast<double>(pos)), value);
    return;
  }
  GrowthNote note(this);
  if (!value.IsNil()) ++array_used_;
  array_.insert(array_.begin() + (pos - 1), value);
  AdoptFollowingKeys();
}

LValue LTable::Remove(int64_t pos) {
  int64_t n = static_cast<int64_t>(array_.size());
  if (n == 0 || pos - 1 >= n) return kNil;
  LValue v;
  if (pos == n || pos < 1) {
    v = array_.back();
    array_.pop_back();
  } else {
    v = array_[static_cast<size_t>(pos - 1)];
    array_.erase(array_.begin() + (pos - 1));
  }
  if (!v.IsNil()) --array_used_;
  return v;
}

void LTable::ForEach(const std::function<void(const LValue&, const LValue&)>& fn) const {
  for (size_t i = 0; i < array_.size(); ++i) {
    if (!array_[i].IsNil()) fn(LValue::Number(static_cast<double>(i + 1)), array_[i]);
  }
  for (int32_t at : order_) {
    const Node& n = nodes_[at];
    if (!n.value.IsNil()) fn(n.key, n.value);
  }
}

bool LTable::Next(const LValue& key, LValue* out_key, LValue* out_value, int64_t* skipped) const {
  int64_t passed = 0;
  struct Count {
    int64_t* out;
    const int64_t& n;
    ~Count() {
      if (out != nullptr) *out = n;
    }
  } count{skipped, passed};
  bool start = key.IsNil();
  size_t from = 0;  // first place in the insertion order to look at
  if (start || (key.IsNumber() && key.AsNumber() != 0)) {
    double d = start ? 0 : key.AsNumber();
    int64_t i = -1;
    if (d >= 0 && d < static_cast<double>(kArrayKeyLimit) &&
        static_cast<double>(static_cast<int64_t>(d)) == d) {
      i = static_cast<int64_t>(d);
    }
    if (i >= 0) {
      for (size_t j = static_cast<size_t>(i); j < array_.size(); ++j, ++passed) {
        if (!array_[j].IsNil()) {
          *out_key = LValue::Number(static_cast<double>(j + 1));
          *out_value = array_[j];
          return true;
        }
      }
      if (static_cast<size_t>(i) <= array_.size()) {
        from = 0;
        goto scan;
      }
    }
  }
  {
    int32_t at = Find(key);
    // A key the table does not hold resumes after the first entry.
    from = at < 0 ? 1 : static_cast<size_t>(position_[at]) + 1;
  }
scan:
  for (size_t j = from; j < order_.size(); ++j, ++passed) {
    const Node& n = nodes_[order_[j]];
    if (!n.value.IsNil()) {
      *out_key = n.key;
      *out_value = n.value;
      return true;
    }
  }
  return false;
}

}  // namespace zuvi::luavm
