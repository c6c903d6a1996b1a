#include "internal/luavm/table.h"

#include <bit>
#include <utility>

namespace zuvi::luavm {

namespace {
// The array part's first reservation.
constexpr int64_t kMinArray = 32;

thread_local size_t table_growth = 0;
}  // namespace

size_t TakeTableGrowth() { return std::exchange(table_growth, 0); }

// Notes what a table's storage grew by over the note's life.
class GrowthNote {
 public:
  explicit GrowthNote(const LTable* t) : t_(t), before_(t->ApproxBytes()) {}
  ~GrowthNote() {
    size_t after = t_->ApproxBytes();
    if (after > before_) table_growth += after - before_;
  }
  GrowthNote(const GrowthNote&) = delete;
  GrowthNote& operator=(const GrowthNote&) = delete;

 private:
  const LTable* t_;
  size_t before_;
};

LTable::LTable(int acap, int hcap) {
  gc_type = LValueType::kTable;
  if (acap > 0) array_.reserve(static_cast<size_t>(acap));
  if (hcap > 0) {
    entries_.reserve(static_cast<size_t>(hcap));
    Rehash(std::bit_ceil(static_cast<size_t>(hcap) * 2));
  }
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

int32_t LTable::Find(const LValue& key, uint32_t hash) const {
  if (index_.empty()) return -1;
  size_t mask = index_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    int32_t at = index_[i];
    if (at < 0) return -1;
    const Entry& e = entries_[static_cast<size_t>(at)];
    if (e.hash == hash && e.key == key) return at;
  }
}

void LTable::Rehash(size_t capacity) {
  index_.assign(capacity, -1);
  size_t mask = capacity - 1;
  for (size_t n = 0; n < entries_.size(); ++n) {
    size_t i = entries_[n].hash & mask;
    while (index_[i] >= 0) i = (i + 1) & mask;
    index_[i] = static_cast<int32_t>(n);
  }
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
      LValue key = LValue::Number(static_cast<double>(i));
      int32_t at = Find(key, HashOf(key));
      if (at < 0) continue;
      LValue& held = entries_[static_cast<size_t>(at)].value;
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
    LValue key = LValue::Number(static_cast<double>(array_.size() + 1));
    int32_t at = Find(key, HashOf(key));
    if (at < 0 || entries_[static_cast<size_t>(at)].value.IsNil()) return;
    array_.push_back(entries_[static_cast<size_t>(at)].value);
    entries_[static_cast<size_t>(at)].value = kNil;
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
  uint32_t hash = HashOf(key);
  int32_t at = Find(key, hash);
  if (at >= 0) {
    entries_[static_cast<size_t>(at)].value = value;
    return;
  }
  if (value.IsNil()) return;
  GrowthNote note(this);
  LValue stored = key;
  if (key.IsNumber()) {
    if (key.AsNumber() == 0) stored = LValue::Number(0);
    hash_numbers_ = true;
  }
  entries_.push_back(Entry{stored, value, hash});
  if (entries_.size() * 2 > index_.size()) {
    Rehash(std::max<size_t>(64, index_.size() * 2));
  } else {
    size_t mask = index_.size() - 1;
    size_t i = hash & mask;
    while (index_[i] >= 0) i = (i + 1) & mask;
    index_[i] = static_cast<int32_t>(entries_.size() - 1);
  }
}

LValue LTable::RawGetH(const LValue& key) const {
  int32_t at = Find(key, HashOf(key));
  return at < 0 ? kNil : entries_[static_cast<size_t>(at)].value;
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
  for (const Entry& e : entries_) {
    if (!e.value.IsNil()) fn(e.key, e.value);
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
  size_t from = 0;  // first entries_ position to look at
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
    int32_t at = Find(key, HashOf(key));
    // A key the table does not hold resumes after the first entry.
    from = at < 0 ? 1 : static_cast<size_t>(at) + 1;
  }
scan:
  for (size_t j = from; j < entries_.size(); ++j, ++passed) {
    if (!entries_[j].value.IsNil()) {
      *out_key = entries_[j].key;
      *out_value = entries_[j].value;
      return true;
    }
  }
  return false;
}

}  // namespace zuvi::luavm
