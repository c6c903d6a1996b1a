#include "engine/history/history.h"

#include <algorithm>
#include <filesystem>

#include "base/fs.h"
#include "base/io.h"
#include "base/random.h"
#include "base/rooted_dir.h"
#include "engine/history/search_documents.h"
#include "internal/store/store.h"

namespace zuvi::engine {

// ---- History ----

base::Result<std::unique_ptr<History>> History::Open(const std::string& data_dir, store::Store& st,
                                                     int64_t max_bytes) {
  // The private history directory.
  const std::string dir = (std::filesystem::path(data_dir) / kHistoryDirName).string();
  ZUVI_RETURN_IF_ERROR(base::EnsurePrivateDir(dir));

  // A damaged database is only read: what a step cannot read or write because of the damage is
  // left undone, so that the history still shows what is readable and nothing is lost.
  const auto damaged = [&st](const base::Error& err) {
    return err.Is(store::kErrDamaged) && st.Damage().has_value();
  };

  // The cursor key, made once per data directory (for this run only while the file is damaged).
  base::Result<std::optional<store::Bytes>> stored = st.Meta(kMetaHistoryCursorKey);
  if (!stored && !damaged(stored.error())) return base::Err(std::move(stored).error());
  std::string key;
  if (stored && *stored && !(*stored)->empty()) {
    key.assign(reinterpret_cast<const char*>((*stored)->data()), (*stored)->size());
  } else {
    key = base::RandomHex(32);
    if (base::Status set = st.SetMeta(kMetaHistoryCursorKey, base::AsBytes(key));
        !set && !damaged(set.error())) {
      return base::Err(std::move(set).error());
    }
  }

  // Everything no record names goes (interrupted writes, orphaned blobs, strays). Not from a
  // damaged file: a record it cannot read may still name a blob that a recovery brings back.
  if (!st.Damage()) {
    base::Result<std::set<std::string>> referenced = st.ReferencedBlobs();
    if (!referenced && !damaged(referenced.error())) {
      return base::Err(std::move(referenced).error());
    }
    if (referenced) {
      if (auto root = base::RootedDir::Open(dir)) {
        if (auto entries = root->ReadDirBeneath()) {
          for (const base::DirEntry& entry : *entries) {
            if (!referenced->contains(entry.name)) (void)root->RemoveAllBeneath(entry.name);
          }
        }
      }
    }
  }

  // The history object.
  std::unique_ptr<History> hist(new History(dir, std::move(key), max_bytes));

  // Items whose documents could not be indexed get another chance, unless nothing can be written.
  if (!st.Damage()) {
    base::Status repaired = RepairSearch(st, dir, hist->SearchBudget());
    if (!repaired && !damaged(repaired.error())) return base::Err(std::move(repaired).error());
  }

  // The owned bytes; a failed read leaves 0.
  (void)hist->RefreshBytes(st);
  return hist;
}

base::Status History::RefreshBytes(store::Store& st) {
  auto totals = st.HistoryTotals();
  bytes_stale_ = !totals;
  if (!totals) return base::Err(std::move(totals).error());
  bytes_.store(totals->Bytes, std::memory_order_relaxed);
  return {};
}

base::Status History::AddItemBytes(store::Store& st, int64_t seq) {
  if (bytes_stale_) return RefreshBytes(st);
  auto share = st.HistoryItemBytes(seq);
  if (!share) return RefreshBytes(st);
  bytes_.fetch_add(*share, std::memory_order_relaxed);
  return {};
}

base::Status History::DropItemBytes(store::Store& st, int64_t share) {
  return AdjustBytes(st, -share);
}

base::Status History::AdjustBytes(store::Store& st, int64_t delta) {
  if (bytes_stale_) return RefreshBytes(st);
  const int64_t now = bytes_.load(std::memory_order_relaxed) + delta;
  bytes_.store(now > 0 ? now : 0, std::memory_order_relaxed);
  return {};
}

int64_t History::SearchBudget() const { return std::min(max_bytes_, kMaxSearchBudget); }

std::string History::BlobDir(std::string_view blob) const { return dir_ + "/" + std::string(blob); }

std::string History::BlobPath(std::string_view blob, std::string_view file_name) const {
  return dir_ + "/" + std::string(blob) + "/" + std::string(file_name);
}

void History::DropUnreferenced(store::Store& st, std::span<const std::string> names) {
  std::vector<std::string> gone;
  gone.reserve(names.size());
  for (const std::string& name : names) {
    if (name.empty()) continue;
    auto in_use = st.BlobInUse(name);
    // A failed question keeps the blob; the next open removes it if it is really unreferenced.
    if (in_use && !*in_use) gone.push_back(name);
  }
  blobs_.Drop(gone);
}

}  // namespace zuvi::engine
