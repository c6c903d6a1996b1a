// Replacing the engine settings under optimistic concurrency, and what a change re-applies at once
// (storage limit, history cleanup settings, the send context, the live apply ticket, peer states,
// the relay, cleanup and eviction).
//
// Thread safety: Update may be called from any thread; it takes the history lock (rank kHistory),
// then the engine lock `mu` (rank kEngine), and runs pushes, reconciliation, cleanup and eviction
// after releasing both. The updater has no lock of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "engine/core/settings.h"

namespace zuvi::engine {

class Clipboard;
class EventHub;
class FileCache;
class History;
class HistoryCleanup;
class SettingsGate;
class SettingsNeighbours;
class SettingsService;
class StorageBudget;

struct UpdateSettingsRequest {
  uint64_t expected_revision = 0;  // the settings revision the caller read
  Settings value;
  bool operator==(const UpdateSettingsRequest&) const = default;
};

// Gives every known backend the default policy and lets settings' entries replace theirs.
// invalid_argument "backend_policies: unknown sync backend" for an entry of another backend.
base::Status CompleteBackendPolicies(const std::vector<std::string>& known, Settings& settings);

// What the update uses, each of which must outlive the updater.
struct SettingsUpdaterDeps {
  SettingsService& settings;
  EventHub& events;
  History& hist;
  StorageBudget& budget;
  HistoryCleanup& cleanup;
  Clipboard& clipboard;
  SettingsGate& gate;
  SettingsNeighbours& neighbours;
  const std::vector<std::string>& known_backends;  // the sync backends fixed at creation
  int64_t max_stored_bytes = 0;                    // the resource policy's limit
};

class SettingsUpdater {
 public:
  explicit SettingsUpdater(SettingsUpdaterDeps deps) : d_(deps) {}
  SettingsUpdater(const SettingsUpdater&) = delete;
  SettingsUpdater& operator=(const SettingsUpdater&) = delete;

  // The received-file cache once it is open; a change cleans up and reaps only with it.
  void AttachCache(FileCache* cache) { cache_ = cache; }

  // The stored settings after the call (access key removed, has_access_key set when one is
  // stored). A value equal to the stored one changes nothing (no revision increase, no event).
  // Errors: the entry guard's; the validation error; invalid_argument "limits.max_total_bytes
  // exceeds the resource policy"; conflict "the settings changed; read them again";
  // invalid_argument "backend_policies: unknown sync backend". A failed call changes nothing.
  base::Result<SettingsState> Update(const base::Context& ctx, const UpdateSettingsRequest& req);

 private:
  // What the update leaves to do once both locks are released.
  struct After;
  base::Result<Settings> Normalize(Settings v) const;
  base::Result<SettingsState> Store(const UpdateSettingsRequest& req, Settings value, After* after);

  SettingsUpdaterDeps d_;
  FileCache* cache_ = nullptr;  // set once at creation, before the first call
};

}  // namespace zuvi::engine

template <>
struct zuvi::base::json::Fields<zuvi::engine::UpdateSettingsRequest> {
  using U = zuvi::engine::UpdateSettingsRequest;
  static constexpr auto kList = FieldList{Field("ExpectedRevision", &U::expected_revision, kString),
                                          Field("Value", &U::value)};
};
