// The history item operations of the engine: reading one item, paged listing with sealed cursors,
// updating tags and expiry, and deleting an item or a batch of them.
//
// Thread safety: every method may be called from any thread at once. GetItem and ListHistory take
// no history lock (each page is one read transaction of the store); UpdateItem, DeleteItem and
// DeleteItems run their store write under the history lock and publish their change after releasing
// it.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "engine/history/history.h"
#include "engine/history/history_gate.h"
#include "engine/history/history_items.h"
#include "internal/store/store.h"

namespace zuvi::engine {

// What the history operations ask of the received-file cache; both optional (left empty, "cache:"
// parts read unavailable and nothing is reaped).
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
  // Every reference must outlive the service; instance_id is the engine's, sealed into cursors.
  // logger (may be null) gets the failures that do not fail a call.
  HistoryItemService(store::Store& db, History& hist, base::Clock& clock, std::string instance_id,
                     HistoryGate& gate, HistoryNeighbours& neighbours, HistoryFileCache cache,
                     base::Logger* logger = nullptr)
      : db_(db),
        hist_(hist),
        clock_(clock),
        instance_id_(std::move(instance_id)),
        gate_(gate),
        neighbours_(neighbours),
        cache_(std::move(cache)),
        logger_(logger) {}
  HistoryItemService(const HistoryItemService&) = delete;
  HistoryItemService& operator=(const HistoryItemService&) = delete;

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
  // Deletes the items in their order as DeleteItem would one by one, in one store commit, up to
  // the first item that changed: it and the items after it are left. Gives one outcome per item
  // up to that one (kConflict last when it stopped there). Every deleted item has what DeleteItem
  // gives one: its blobs released, its bytes taken off the history's, its "history" change, the
  // observers' "clipboard.deleted" notice and its audit trace ended. When the deleted content
  // could not be erased from the database files afterwards, "history.erase_incomplete" is logged
  // (the deletes stand; a later checkpoint erases it). Errors: invalid_argument for
  // an empty ID, a zero revision or more than kMaxDeleteBatch items (nothing is deleted).
  base::Result<std::vector<DeleteOutcome>> DeleteItems(const base::Context& ctx,
                                                       std::span<const DeleteItemRequest> items);

  // The stored record with part availability from the file cache.
  HistoryItem Convert(const store::HistoryItem& item) const;
  // The normalised page limit, or invalid_argument with message.
  static base::Result<int> PageLimit(int limit, std::string_view message);

 private:
  store::Store& Db() { return db_; }

  store::Store& db_;
  History& hist_;
  base::Clock& clock_;
  const std::string instance_id_;
  HistoryGate& gate_;
  HistoryNeighbours& neighbours_;
  const HistoryFileCache cache_;
  base::Logger* const logger_;
};

}  // namespace zuvi::engine
