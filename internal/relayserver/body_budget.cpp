#include "internal/relayserver/body_budget.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <utility>

namespace zuvi::relay {
namespace {

// What key holds in m (0 when absent).
size_t HeldBy(const std::unordered_map<std::string, size_t>& m, const std::string& key) {
  const auto it = m.find(key);
  return it == m.end() ? 0 : it->second;
}

// What the holders of held hold: each source, and each key of each source.
struct Holdings {
  std::map<std::string_view, size_t> sources;
  std::map<std::pair<std::string_view, std::string_view>, size_t> keys;

  explicit Holdings(const std::vector<HeldBody>& held) {
    for (const HeldBody& b : held) {
      sources[b.source] += b.bytes;
      keys[{b.source, b.owner}] += b.bytes;
    }
  }
  size_t Source(std::string_view s) const {
    const auto it = sources.find(s);
    return it == sources.end() ? 0 : it->second;
  }
  size_t Key(std::string_view s, std::string_view k) const {
    const auto it = keys.find({s, k});
    return it == keys.end() ? 0 : it->second;
  }
  // The sources holding some, with s among them.
  size_t SourcesWith(std::string_view s) const {
    const size_t holding = static_cast<size_t>(
        std::count_if(sources.begin(), sources.end(), [](const auto& e) { return e.second > 0; }));
    return holding + (Source(s) > 0 ? 0 : 1);
  }
  // The keys of source s holding some, with k among them.
  size_t KeysWith(std::string_view s, std::string_view k) const {
    size_t holding = 0;
    for (const auto& [at, bytes] : keys) holding += at.first == s && bytes > 0 ? 1 : 0;
    return holding + (Key(s, k) > 0 ? 0 : 1);
  }
};

// Cuts bodies of held for need bytes, each counted against holdings as it is chosen: each time,
// of the groups holding most past share (a group: what group_holds gives for a body, a source or a
// key of the newcomer's source), the key holding most, its slowest body; only bodies in_reach
// allows are looked at. The cuts, or none when they do not free need.
template <typename InReach, typename GroupHolds>
std::vector<size_t> CutFrom(const std::vector<HeldBody>& held, Holdings holdings, size_t need,
                            size_t share, const InReach& in_reach, const GroupHolds& group_holds) {
  std::vector<size_t> cuts;
  std::vector<bool> cut(held.size(), false);
  size_t freed = 0;
  while (freed < need) {
    std::optional<size_t> pick;
    const auto better = [&](size_t i, size_t j) {
      const HeldBody &a = held[i], &b = held[j];
      const size_t ga = group_holds(holdings, a), gb = group_holds(holdings, b);
      if (ga != gb) return ga > gb;
      const size_t ka = holdings.Key(a.source, a.owner), kb = holdings.Key(b.source, b.owner);
      if (ka != kb) return ka > kb;
      return a.rate < b.rate;
    };
    for (size_t i = 0; i < held.size(); ++i) {
      if (cut[i] || !held[i].cuttable || !in_reach(held[i])) continue;
      if (group_holds(holdings, held[i]) <= share) continue;
      if (!pick || better(i, *pick)) pick = i;
    }
    if (!pick) return {};
    const HeldBody& b = held[*pick];
    cut[*pick] = true;
    cuts.push_back(*pick);
    freed += b.bytes;
    holdings.sources[b.source] -= b.bytes;
    holdings.keys[{b.source, b.owner}] -= b.bytes;
  }
  return cuts;
}

}  // namespace

BodyBudget::Take BodyBudget::TryLocked(const std::string& owner, size_t bytes) {
  if (!owner.empty() && HeldBy(owners_, owner) + bytes > limits_.per_owner) return Take::kShare;
  if (held_ + bytes > limits_.total) return Take::kFull;
  held_ += bytes;
  if (!owner.empty()) owners_[owner] += bytes;
  return Take::kTaken;
}

BodyBudget::Take BodyBudget::Reserve(const std::string& owner, size_t bytes, int64_t wait_ms) {
  std::unique_lock lock(mu_);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    const Take got = TryLocked(owner, bytes);
    if (got != Take::kFull) return got;
    if (released_.wait_until(lock, until) == std::cv_status::timeout) {
      return TryLocked(owner, bytes);
    }
  }
}

void BodyBudget::Release(const std::string& owner, size_t bytes) {
  {
    std::lock_guard lock(mu_);
    held_ -= std::min(held_, bytes);
    if (const auto it = owners_.find(owner); !owner.empty() && it != owners_.end()) {
      it->second -= std::min(it->second, bytes);
      if (it->second == 0) owners_.erase(it);
    }
  }
  released_.notify_all();
}

size_t BodyBudget::held() const {
  std::lock_guard lock(mu_);
  return held_;
}

size_t BodyBudget::Shortfall(size_t bytes) const {
  std::lock_guard lock(mu_);
  return held_ + bytes > limits_.total ? held_ + bytes - limits_.total : 0;
}

std::vector<size_t> PlanRoom(std::string_view source, std::string_view owner, size_t bytes,
                             size_t need, size_t total, const std::vector<HeldBody>& held) {
  if (need == 0) return {};
  const Holdings holdings(held);
  // Between sources.
  const size_t source_share = total / holdings.SourcesWith(source);
  if (holdings.Source(source) + bytes <= source_share) {
    std::vector<size_t> cuts = CutFrom(
        held, holdings, need, source_share, [&](const HeldBody& b) { return b.source != source; },
        [](const Holdings& h, const HeldBody& b) { return h.Source(b.source); });
    if (!cuts.empty()) return cuts;
  }
  // Between the keys of the newcomer's source.
  const size_t key_share = (holdings.Source(source) + bytes) / holdings.KeysWith(source, owner);
  if (holdings.Key(source, owner) + bytes > key_share) return {};
  return CutFrom(
      held, holdings, need, key_share,
      [&](const HeldBody& b) { return b.source == source && b.owner != owner; },
      [](const Holdings& h, const HeldBody& b) { return h.Key(b.source, b.owner); });
}

}  // namespace zuvi::relay
