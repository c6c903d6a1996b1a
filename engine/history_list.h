// The history item operations of the engine: reading one item, paged listing with sealed cursors,
// updating tags and expiry, and deleting an item.
//
// Thread safety: every method may be called from any thread at once. GetItem and ListHistory take
// no history lock (each page is one read transaction of the store); UpdateItem and DeleteItem run
// their store write under the history lock and publish their change after releasing it.
#pragma once

#include <functional>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "engine/core.h"
#include "engine/history/history_items.h"
#include "engine/lifecycle.h"

namespace zuvi::engine {

// What the history operations ask of the received-file cache; both optional (an engine without a
// file cache leaves them empty: "cache:" parts then read unavailable and nothing is reaped).
struct HistoryFileCache {
  CachedFileAvailable available;
  // Lets the cache reap files no longer referenced, after records were deleted. Called with no
  // history lock held.
  std::function<void()> reap;
};

inline constexpr int kDefaultPageLimit = 50;
inline constexpr int kMaxPageLimit = 200;

class HistoryItemService {
 public:
  // core, life and the history object (core.hist) must outlive the service; the engine's file
  // cache (core.cache), when there is one, answers for "cache:" parts.
  HistoryItemService(Core& core, LifecycleController& life);
  HistoryItemService(const HistoryItemService&) = delete;
  HistoryItemService& operator=(const HistoryItemService&) = delete;

  // Replaces the file cache's answers (tests).
  void SetFileCache(HistoryFileCache cache) { cache_ = std::move(cache); }

  // The item at the current time (an expired item is not_found), with part availability.
  base::Result<HistoryItem> GetItem(const base::Context& ctx, std::string_view id);
  // One page, newest first. Errors: invalid_argument for a bad limit, filter or cursor;
  // resource_expired for a cursor of another instance; conflict for a cursor of another filter.
  base::Result<HistoryPage> ListHistory(const base::Context& ctx, const ListHistoryRequest& req);
  // Replaces tags and/or expiry when they differ; returns the item as stored (parts read
  // available false).
  base::Result<HistoryItem> UpdateItem(const base::Context& ctx, const UpdateItemRequest& req);
  // Deletes the item when its revision matches, releasing blobs no record names any more.
  base::Status DeleteItem(const base::Context& ctx, const DeleteItemRequest& req);

  // The stored record with part availability from the file cache.
  HistoryItem Convert(const store::HistoryItem& item) const;
  // The normalised page limit, or invalid_argument with message.
  static base::Result<int> PageLimit(int limit, std::string_view message);

 private:
  store::Store& Db() { return core_.storage->Db(); }

  Core& core_;
  LifecycleController& life_;
  HistoryFileCache cache_;
};

}  // namespace zuvi::engine
