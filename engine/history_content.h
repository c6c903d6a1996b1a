// Using a stored history item again: rebuilding its content object from the stored record and
// blobs, handing a lease on it to a host, and rolling back a received item that was just stored.
//
// Thread safety: any thread. Rebuilding holds the history lock throughout (deletions wait; once a
// blob is held, a later deletion only dooms it) and takes the content store lock inside it,
// briefly, to register the object. No host hook runs under either lock.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "engine/content/content_store.h"
#include "engine/content/content_types.h"
#include "engine/core.h"
#include "engine/lifecycle.h"
#include "internal/store/records.h"

namespace zuvi::engine {

// The source of a stored host file reference the host can no longer resolve: every Open fails with
// the file-does-not-exist error.
class MissingSource final : public FileSource {
 public:
  base::Result<OpenedFile> Open(const base::Context& ctx) override;
};

// Rebuilds the content of a stored item (blob holds and cache pins are taken under the history
// lock; host file references are resolved after it is released) as a registered content object with
// one reference, owned by the caller (drop it with ContentStore::Unref or hand it to a lease). With
// refuse_sync_blocked an item whose synchronisation is blocked gives sync_disabled "history
// synchronization is prohibited". Errors: not_found "no such history item"; resource_expired
// "cached file content is unavailable", "the stored content is gone", "the stored content is
// damaged", "the stored image is damaged"; invalid_argument "invalid stored directory roots";
// unavailable "the history database failed" (retryable). On failure nothing stays pinned, held or
// registered.
base::Result<std::shared_ptr<ContentObj>> LoadHistoryContentFor(Core& core,
                                                                std::string_view history_id,
                                                                bool refuse_sync_blocked);

// RetainHistoryContent (for_send false) and RetainHistoryForSend (true), after the entry guard:
// the history gate refuses while starting or stopping (invalid_state "the engine is not in a state
// that allows this"), then a lease on the rebuilt content.
base::Result<ContentHandle> RetainHistoryContentFor(Core& core, LifecycleController& life,
                                                    const base::Context& ctx,
                                                    std::string_view history_id, bool for_send);

// Deletes a received item that was just stored, with its receive-deduplication entry, and
// publishes a "history" change when the item went. Errors are not reported.
void RollbackReceivedHistory(Core& core, std::string_view history_id, const store::DedupKey& key);

}  // namespace zuvi::engine
