// Using a stored history item again: rebuilding its content object from the stored record and
// blobs, handing a lease on it to a host, and rolling back a received item that was just stored.
//
// Thread safety: any thread, any number of calls at once. Rebuilding holds the history lock
// throughout (deletions wait; once a blob is held, a later deletion only dooms it) and takes the
// content store lock inside it, briefly, to register the object. No host hook runs under either
// lock.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "engine/content/content_store.h"
#include "engine/content/content_types.h"
#include "engine/history/history.h"
#include "engine/history/history_gate.h"
#include "internal/store/records.h"

namespace zuvi::engine {

// The source of a stored host file reference the host can no longer resolve: every Open fails with
// the file-does-not-exist error.
class MissingSource final : public FileSource {
 public:
  base::Result<OpenedFile> Open(const base::Context& ctx) override;
};

class HistoryContentLoader {
 public:
  // Every reference must outlive the loader; the content store's file cache and file reference
  // resolver are read at each call.
  HistoryContentLoader(store::Store& db, History& hist, ContentStore& content, base::Clock& clock,
                       HistoryGate& gate)
      : db_(db), hist_(hist), content_(content), clock_(clock), gate_(gate) {}
  HistoryContentLoader(const HistoryContentLoader&) = delete;
  HistoryContentLoader& operator=(const HistoryContentLoader&) = delete;

  // Rebuilds the content of a stored item (blob holds and cache pins are taken under the history
  // lock; host file references are resolved after it is released) as a registered content object
  // with one reference, owned by the caller (drop it with ContentStore::Unref or hand it to a
  // lease). With refuse_sync_blocked an item whose synchronisation is blocked gives sync_disabled
  // "history synchronization is prohibited". Errors: not_found "no such history item";
  // resource_expired "cached file content is unavailable", "the stored content is gone", "the
  // stored content is damaged", "the stored image is damaged"; invalid_argument "invalid stored
  // directory roots"; unavailable "the history database failed" (retryable). On failure nothing
  // stays pinned, held or registered.
  // The first form serves background work; the second is for a request: its read of the stored
  // item stops when the caller's context ends, failing with the context's error.
  base::Result<std::shared_ptr<ContentObj>> Load(std::string_view history_id,
                                                 bool refuse_sync_blocked) const;
  base::Result<std::shared_ptr<ContentObj>> Load(const base::Context& ctx,
                                                 std::string_view history_id,
                                                 bool refuse_sync_blocked) const;

  // Load for a request that reads one part: the object holds only the item's part number part
  // (0-based), built as Load builds it (descriptor ID "p" and its 1-based number, the same checks
  // of the item and of that part's stored bytes), with that part's size as its total. The store
  // reads the item's row and that part's row alone, and only that part's blob is held or its
  // cache entry pinned, so the cost does not grow with the item's part count. Errors: those of
  // Load, and not_found "no such part" when the item has no part of that number.
  base::Result<std::shared_ptr<ContentObj>> LoadPart(const base::Context& ctx,
                                                     std::string_view history_id, size_t part,
                                                     bool refuse_sync_blocked) const;

  // RetainHistoryContent (for_send false) and RetainHistoryForSend (true): the history gate
  // refuses while starting or stopping (invalid_state "the engine is not in a state that allows
  // this"), then a lease on the rebuilt content.
  base::Result<ContentHandle> Retain(const base::Context& ctx, std::string_view history_id,
                                     bool for_send) const;
  // The same for one part (LoadPart): RetainHistoryPart.
  base::Result<ContentHandle> RetainPart(const base::Context& ctx, std::string_view history_id,
                                         size_t part, bool for_send) const;

  // Deletes a received item that was just stored, with its receive-deduplication entry, and
  // publishes a "history" change when the item went. Errors are not reported.
  void RollbackReceived(std::string_view history_id, const store::DedupKey& key) const;

 private:
  // Load, with the caller's context when ctx is set; with part set, LoadPart (ctx set).
  base::Result<std::shared_ptr<ContentObj>> LoadItem(const base::Context* ctx,
                                                     std::string_view history_id,
                                                     std::optional<size_t> part,
                                                     bool refuse_sync_blocked) const;
  // The stored item (with only its part number part when set) with the errors Load gives.
  // REQUIRES: the history lock held.
  base::Result<store::HistoryItem> ReadItem(const base::Context* ctx, std::string_view history_id,
                                            std::optional<size_t> part) const;

  store::Store& db_;
  History& hist_;
  ContentStore& content_;
  base::Clock& clock_;
  HistoryGate& gate_;
};

}  // namespace zuvi::engine
