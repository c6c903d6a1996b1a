// What the engine core needs of the database store `zuvi.db`, as a seam: the SQLite store in
// production, an in-memory or fault-injecting one in tests.
//
// Thread safety: implementations must accept calls from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"

namespace zuvi::store {
class Store;
}

namespace zuvi::engine {

inline constexpr std::string_view kMetaIdentityPublic = "identity.public";
inline constexpr std::string_view kMetaDefaultName = "device.default_name";
inline constexpr std::string_view kMetaRuntimeGeneration = "identity.runtime_generation";

// What a history import recorded about the capacity it needed (zeros when none).
struct HistoryCapacity {
  int64_t max_items = 0;
  int64_t max_bytes = 0;
  int64_t max_stored_bytes = 0;
};

class Storage {
 public:
  virtual ~Storage() = default;
  // nullopt when the key was never written.
  virtual base::Result<std::optional<std::vector<uint8_t>>> Meta(std::string_view key) = 0;
  virtual base::Status SetMeta(std::string_view key, std::span<const uint8_t> value) = 0;
  // On stable storage when it returns.
  virtual base::Status SetMetaDurable(const base::Context& ctx, std::string_view key,
                                      std::span<const uint8_t> value) = 0;
  virtual base::Result<HistoryCapacity> ImportCapacity() = 0;
  // Marks every pending sync state interrupted.
  virtual base::Status InterruptPending(int64_t now_ms) = 0;
  // The database store itself, for the history, the file cache and the search index. Valid until
  // Close.
  virtual store::Store& Db() = 0;
  // No method may be called afterwards.
  virtual base::Status Close() = 0;
};

// Opens (creating and migrating) the database at db_path; clock must outlive the storage.
using StorageOpener =
    std::function<base::Result<std::unique_ptr<Storage>>(const std::string& db_path, base::Clock&)>;

// The SQLite store.
base::Result<std::unique_ptr<Storage>> OpenSqliteStorage(const std::string& db_path,
                                                         base::Clock& clock);

}  // namespace zuvi::engine
