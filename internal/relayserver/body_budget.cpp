#include "internal/relayserver/body_budget.h"

#include <algorithm>
#include <chrono>

namespace zuvi::relay {
namespace {

// What key holds in m (0 when absent).
size_t HeldBy(const std::unordered_map<std::string, size_t>& m, const std::string& key) {
  const auto it = m.find(key);
  return it == m.end() ? 0 : it->second;
}

void GiveBack(std::unordered_map<std::string, size_t>& m, const std::string& key, size_t bytes) {
  const auto it = m.find(key);
  if (it == m.end()) return;
  it->second -= std::min(it->second, bytes);
  if (it->second == 0) m.erase(it);
}

}  // namespace

BodyBudget::Take BodyBudget::TryLocked(const std::string& source, const std::string& owner,
                                       size_t bytes) {
  if (HeldBy(sources_, source) + bytes > limits_.per_source ||
      (!owner.empty() && HeldBy(owners_, owner) + bytes > limits_.per_owner)) {
    return Take::kShare;
  }
  if (held_ + bytes > limits_.total) return Take::kFull;
  held_ += bytes;
  sources_[source] += bytes;
  if (!owner.empty()) owners_[owner] += bytes;
  return Take::kTaken;
}

BodyBudget::Take BodyBudget::Reserve(const std::string& source, const std::string& owner,
                                     size_t bytes, int64_t wait_ms) {
  std::unique_lock lock(mu_);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    const Take got = TryLocked(source, owner, bytes);
    if (got != Take::kFull) return got;
    if (released_.wait_until(lock, until) == std::cv_status::timeout) {
      return TryLocked(source, owner, bytes);
    }
  }
}

void BodyBudget::Release(const std::string& source, const std::string& owner, size_t bytes) {
  {
    std::lock_guard lock(mu_);
    held_ -= std::min(held_, bytes);
    GiveBack(sources_, source, bytes);
    if (!owner.empty()) GiveBack(owners_, owner, bytes);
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

// Sources and owners share one map: an access key's hash never reads as an address.
bool BodyBudget::Bar(const std::string& source, const std::string& owner, int64_t now_ns,
                     int64_t wait_ns) {
  std::lock_guard lock(mu_);
  std::erase_if(barred_, [now_ns](const auto& e) { return e.second <= now_ns; });
  const bool fresh = !barred_.contains(source);
  barred_[source] = now_ns + wait_ns;
  if (!owner.empty()) barred_[owner] = now_ns + wait_ns;
  return fresh;
}

int64_t BodyBudget::BarredFor(const std::string& source, const std::string& owner,
                              int64_t now_ns) const {
  std::lock_guard lock(mu_);
  int64_t until = 0;
  for (const std::string* who : {&source, &owner}) {
    if (who->empty()) continue;
    if (const auto it = barred_.find(*who); it != barred_.end())
      until = std::max(until, it->second);
  }
  return std::max<int64_t>(0, until - now_ns);
}

}  // namespace zuvi::relay
