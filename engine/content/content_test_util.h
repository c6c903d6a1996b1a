// Fakes for the content store's tests: a budget, a file cache, host file sources and input streams
// that misbehave in chosen ways.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/fs.h"
#include "base/io.h"
#include "engine/content/content_store.h"
#include "engine/engine_test_util.h"

namespace zuvi::engine::testing {

inline constexpr std::string_view kInstance = "0123456789abcdef";

// A fixed budget over the store's own reservation; ReserveStored never evicts.
class FakeBudget final : public StoredBudget {
 public:
  FakeBudget(ContentStore& store, int64_t budget) : store_(store), budget_(budget) {}
  bool TryReserveStored(int64_t n) override { return store_.TryReserve(n, budget_, others); }
  bool ReserveStored(int64_t n, bool) override {
    ++reserve_calls;
    return n <= budget_ && TryReserveStored(n);
  }
  int64_t others = 0;
  std::atomic<int> reserve_calls{0};

 private:
  ContentStore& store_;
  int64_t budget_;
};

// A cache whose entries are given by path; counts pins.
class FakeCache final : public CachePins {
 public:
  std::optional<std::string> Hold(std::string_view id) override {
    std::lock_guard lock(mu);
    auto it = paths.find(std::string(id));
    if (it == paths.end()) return std::nullopt;
    ++pins[it->first];
    return it->second;
  }
  std::optional<std::string> PinPath(std::string_view path) override {
    std::lock_guard lock(mu);
    for (const auto& [id, p] : paths) {
      if (p == path) {
        ++pins[id];
        return id;
      }
    }
    return std::nullopt;
  }
  void Release(std::span<const std::string> ids) override {
    std::lock_guard lock(mu);
    for (const std::string& id : ids) --pins[id];
  }
  void Reap() override { ++reaps; }
  int Pins(const std::string& id) {
    std::lock_guard lock(mu);
    return pins[id];
  }
  std::mutex mu;
  std::map<std::string, std::string> paths;  // id -> path
  std::map<std::string, int> pins;
  int reaps = 0;
};

// A stream over bytes that counts Close calls and may lack positional reads.
class CountingStream final : public ReadCloser {
 public:
  CountingStream(std::string bytes, std::atomic<int>* closes)
      : bytes_(std::move(bytes)), closes_(closes) {}
  base::Result<size_t> Read(std::span<uint8_t> buf) override {
    if (pos_ >= bytes_.size()) return base::Err(base::kErrEOF);
    const size_t n = std::min(buf.size(), bytes_.size() - pos_);
    std::memcpy(buf.data(), bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  base::Status Close() override {
    if (closes_ != nullptr) ++*closes_;
    return {};
  }

 private:
  std::string bytes_;
  size_t pos_ = 0;
  std::atomic<int>* closes_;
};

// A host file: bytes and meta, or an error on open.
class FakeSource : public PersistentFileSource {
 public:
  FakeSource(std::string bytes, std::string version, std::string ref = "host:file")
      : bytes(std::move(bytes)),
        meta{static_cast<int64_t>(this->bytes.size()), std::move(version)},
        ref(std::move(ref)) {}
  base::Result<OpenedFile> Open(const base::Context&) override {
    ++opens;
    if (open_error) return base::Err(*open_error);
    return OpenedFile{std::make_unique<CountingStream>(bytes, &closes), meta};
  }
  std::string PersistentRef() const override { return ref; }

  std::string bytes;
  FileMeta meta;
  std::string ref;
  std::optional<base::Error> open_error;
  std::atomic<int> opens{0};
  std::atomic<int> closes{0};
};

// A host folder (its listing is not read by these tests).
class FakeDirectory final : public DirectorySource {
 public:
  base::Result<OpenedFile> Open(const base::Context&) override {
    return OpenedFile{std::make_unique<CountingStream>("", nullptr), FileMeta{0, "dir-v1"}};
  }
  std::string PersistentRef() const override { return "host:dir"; }
  base::Result<DirectoryListing> ReadDirectory(const base::Context&) override {
    return base::Err(base::kErrUnsupported);
  }
};

// Yields its bytes, then a scripted tail: more bytes, an error, or empty reads forever.
class ScriptedReader final : public base::Reader {
 public:
  enum class Tail { kEOF, kError, kNeverEnds };
  ScriptedReader(std::string bytes, Tail tail = Tail::kEOF)
      : bytes_(std::move(bytes)), tail_(tail) {}
  base::Result<size_t> Read(std::span<uint8_t> buf) override {
    if (buf.empty()) return size_t{0};
    if (pos_ < bytes_.size()) {
      const size_t n = std::min(buf.size(), bytes_.size() - pos_);
      std::memcpy(buf.data(), bytes_.data() + pos_, n);
      pos_ += n;
      return n;
    }
    switch (tail_) {
      case Tail::kEOF:
        return base::Err(base::kErrEOF);
      case Tail::kError:
        return base::Err("connection reset");
      case Tail::kNeverEnds:
        return size_t{0};
    }
    return base::Err(base::kErrEOF);
  }

 private:
  std::string bytes_;
  size_t pos_ = 0;
  Tail tail_;
};

// The names directly inside dir (empty when it does not exist).
inline std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    out.push_back(e.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

inline std::string ReadAllOf(base::Reader& r) {
  auto all = base::ReadAll(r, 1 << 26);
  EXPECT_TRUE(all) << all.error().message();
  return all ? *all : std::string();
}

}  // namespace zuvi::engine::testing
