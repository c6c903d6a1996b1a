// Helpers of the LAN-direct tests: an in-memory source of files and request-counting clients.
#pragma once

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/landirect/landirect.h"

namespace zuvi::landirect::testutil {

inline constexpr std::string_view kTransferID = "0123456789abcdef0123456789abcdef";
inline constexpr std::string_view kToken = "c2VjcmV0LXRva2VuLW9mLXRoaXJ0eS10d28tYnl0ZXM";

// Deterministic content of n bytes, different per seed.
inline std::string Content(size_t n, unsigned seed) {
  std::string s(n, '\0');
  char* out = s.data();  // tests ask for many megabytes: no call per byte in unoptimised trees
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    out[i] = static_cast<char>(x >> 24);
  }
  return s;
}

// Files held in memory; a file may be made to fail Verify or to shrink while it is read.
class MemorySource {
 public:
  void AddDir(uint32_t id, std::string path) {
    entries_.push_back({id, std::move(path), 0, 1, 0755, true});
  }
  void AddFile(uint32_t id, std::string path, std::string content) {
    entries_.push_back(
        {id, std::move(path), static_cast<int64_t>(content.size()), 1000 + id, 0644, false});
    std::lock_guard lock(mu_);
    data_[id] = std::move(content);
  }
  void SetChanged(uint32_t id, bool changed) {
    std::lock_guard lock(mu_);
    changed_[id] = changed;
  }
  void Truncate(uint32_t id, size_t n) {
    std::lock_guard lock(mu_);
    data_[id].resize(n);
  }
  const std::vector<Entry>& entries() const { return entries_; }
  int64_t TotalBytes() const {
    int64_t t = 0;
    for (const Entry& e : entries_) t += e.Size;
    return t;
  }
  int64_t FileCount() const {
    int64_t n = 0;
    for (const Entry& e : entries_) n += e.Directory ? 0 : 1;
    return n;
  }
  std::string Data(uint32_t id) {
    std::lock_guard lock(mu_);
    return data_[id];
  }

  Source MakeSource() {
    Source s;
    s.Entries = entries_;
    s.Open = [this](const base::Context&,
                    uint32_t id) -> base::Result<std::unique_ptr<ReadAtCloser>> {
      return std::unique_ptr<ReadAtCloser>(new Reader(this, id));
    };
    s.Verify = [this](const base::Context&, uint32_t id) -> base::Status {
      std::lock_guard lock(mu_);
      if (changed_[id]) return base::Err("changed");
      return {};
    };
    s.VerifiedProgress = [this](int64_t v) { last_progress = v; };
    s.Activity = [this] { ++activity; };
    return s;
  }

  std::atomic<int64_t> last_progress{-1};
  std::atomic<int> activity{0};

 private:
  class Reader final : public ReadAtCloser {
   public:
    Reader(MemorySource* s, uint32_t id) : s_(s), id_(id) {}
    base::Result<size_t> ReadAt(std::span<uint8_t> buf, int64_t offset) override {
      std::lock_guard lock(s_->mu_);
      const std::string& d = s_->data_[id_];
      if (offset >= static_cast<int64_t>(d.size())) return size_t{0};
      size_t n = std::min(buf.size(), d.size() - static_cast<size_t>(offset));
      std::memcpy(buf.data(), d.data() + offset, n);
      return n;
    }
    void Close() override {}

   private:
    MemorySource* s_;
    uint32_t id_;
  };

  std::vector<Entry> entries_;
  std::mutex mu_;
  std::map<uint32_t, std::string> data_;
  std::map<uint32_t, bool> changed_;
};

// Passes requests to an inner client, counting them by method and failing on demand.
class CountingClient final : public HTTPClient {
 public:
  explicit CountingClient(HTTPClient* inner) : inner_(inner) {}
  base::Result<Response> Do(Request req) override {
    const int n = ++total;
    if (req.method == "GET" && req.path.find("/chunks/") != std::string::npos) ++chunk_gets;
    if (req.method == "HEAD") ++heads;
    if (req.method == "POST") ++batches;
    if (fail_after >= 0 && n > fail_after) return base::Err("connection lost");
    return inner_->Do(std::move(req));
  }
  std::atomic<int> total{0}, chunk_gets{0}, heads{0}, batches{0};
  int fail_after = -1;

 private:
  HTTPClient* inner_;
};

}  // namespace zuvi::landirect::testutil
