// Helpers for the history tests: a real store in a temporary data directory, item builders, a
// stream copier with the content store's exact-size rules and an open history gate.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/fs.h"
#include "base/io.h"
#include "engine/core/error.h"
#include "engine/engine_test_util.h"
#include "engine/history/history.h"
#include "engine/history/history_blobs.h"
#include "engine/history/history_gate.h"
#include "internal/store/store.h"

namespace zuvi::engine::testing {

// A gate that lets every call with a live context in and records the "history" changes.
class FakeHistoryGate final : public HistoryGate {
 public:
  base::Result<CallGuard> Enter(const base::Context& ctx, HistoryAccess) override {
    if (ctx.Done()) return base::Err(CtxErr(ctx.Err().error()));
    return CallGuard(nullptr);
  }
  void Changed(std::span<const std::string> ids) override {
    if (ids.empty()) return;
    std::lock_guard lock(mu_);
    changes_.emplace_back(ids.begin(), ids.end());
  }
  void Damaged() override {
    std::lock_guard lock(mu_);
    ++damaged_;
  }
  void DiskFull() override {
    std::lock_guard lock(mu_);
    ++disk_full_;
  }
  int DiskFullCount() {
    std::lock_guard lock(mu_);
    return disk_full_;
  }
  std::vector<std::vector<std::string>> Changes() {
    std::lock_guard lock(mu_);
    return changes_;
  }
  int DamagedCount() {
    std::lock_guard lock(mu_);
    return damaged_;
  }

 private:
  std::mutex mu_;
  std::vector<std::vector<std::string>> changes_;
  int damaged_ = 0;
  int disk_full_ = 0;
};

// A data directory with an open store.
class StoreDir {
 public:
  explicit StoreDir(base::Clock& clock) {
    auto st = store::Store::Open(tmp_.Sub("zuvi.db"), clock);
    EXPECT_TRUE(st) << st.error().message();
    if (st) st_ = std::move(*st);
  }
  ~StoreDir() {
    if (st_) (void)st_->Close();
  }
  const std::string& dir() const { return tmp_.path(); }
  std::string history_dir() const { return tmp_.Sub("history"); }
  store::Store& st() { return *st_; }

 private:
  TempDir tmp_;
  std::unique_ptr<store::Store> st_;
};

// A text item whose one part lives in the given blob (empty: inline), optionally tagged.
inline store::HistoryItem BlobItem(std::string id, int64_t created_ms, std::string blob,
                                   int64_t size, std::vector<std::string> tags = {}) {
  store::HistoryItem item;
  item.ID = std::move(id);
  item.Kind = "text";
  item.OriginKind = "local_system";
  item.CreatedMs = created_ms;
  item.UpdatedMs = created_ms;
  item.TotalBytes = size;
  item.Tags = std::move(tags);
  store::HistoryPart part;
  part.Kind = "rep";
  part.MIME = "text/plain";
  part.Size = size;
  if (blob.empty()) {
    part.Inline.assign(static_cast<size_t>(size), 'x');
  } else {
    part.Blob = std::move(blob);
  }
  item.Parts.push_back(std::move(part));
  item.SearchReady = true;
  return item;
}

// Writes a committed blob directory holding "data" with the given bytes.
inline void PutBlob(const std::string& history_dir, const std::string& name,
                    std::string_view bytes) {
  std::filesystem::create_directories(history_dir + "/" + name);
  ASSERT_TRUE(base::AtomicReplace(history_dir + "/" + name + "/data", bytes));
}

inline bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// Copies exactly size bytes and requires the end of src, as the content store's copier does; its
// source errors are invalid_argument.
inline base::Status ExactCopy(const base::Context&, const std::string& dest, base::Reader& src,
                              int64_t size) {
  ZUVI_ASSIGN_OR_RETURN(base::File f, base::CreateExclusive(dest, 0600));
  if (auto copied = base::CopyN(f, src, static_cast<uint64_t>(size)); !copied) {
    return Fail(codes::kInvalidArgument, "the input is shorter than its declared size");
  }
  uint8_t extra = 0;
  if (auto more = src.Read(std::span<uint8_t>(&extra, 1)); more) {
    return Fail(codes::kInvalidArgument, "the input is longer than its declared size");
  }
  return f.Close();
}

inline uint32_t ModeOf(const std::string& path) {
  base::Result<base::FileInfo> st = base::Stat(path);
  return st ? st->mode & 07777 : 0;
}

}  // namespace zuvi::engine::testing
