// History import: items of an older history brought in directly (no capture, processing, sync or
// storage budget), once per source record; the tag catalogue import; the list of known tags.
//
// Thread safety: the records are values. Every function may be called from any thread at once.
// ImportHistory reads the caller's streams with no lock held and takes the history lock only for
// the key check and the insert, so one key is never imported twice by one engine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "engine/content/content_types.h"
#include "engine/history/history.h"
#include "engine/history/history_gate.h"
#include "internal/store/store.h"

namespace zuvi::engine {

struct HistoryImportRequest {
  std::string source;     // 1 to 256 bytes
  std::string record_id;  // 1 to 256 bytes, the record's key within the source
  int64_t created_at_ms = 0;
  int64_t updated_at_ms = 0;
  std::vector<std::string> tags;
  // Only representations and files are read; their readers must outlive the call.
  ContentInput content;
};

struct HistoryImportResult {
  std::string history_id;
  bool already_imported = false;  // the record was imported before; nothing was stored
  bool operator==(const HistoryImportResult&) const = default;
};

class HistoryImporter {
 public:
  // Every reference must outlive the importer; migration_mode is the engine's, fixed at creation.
  HistoryImporter(store::Store& db, History& hist, HistoryGate& gate, bool migration_mode)
      : db_(db), hist_(hist), gate_(gate), migration_mode_(migration_mode) {}
  HistoryImporter(const HistoryImporter&) = delete;
  HistoryImporter& operator=(const HistoryImporter&) = delete;

  // The history ID recorded for (source, record_id), or nullopt when the record was never
  // imported; any lifecycle.
  base::Result<std::optional<std::string>> Lookup(const base::Context& ctx,
                                                  std::string_view source,
                                                  std::string_view record_id) const;
  // Migration mode only; a record imported before returns its ID with already_imported.
  base::Result<HistoryImportResult> Import(const base::Context& ctx,
                                           const HistoryImportRequest& req) const;
  // Migration mode only: adds the names to the tag catalogue.
  base::Status ImportTags(const base::Context& ctx, const std::vector<std::string>& tags) const;
  // Every catalogue name and item tag once, sorted by bytes, without "favorite".
  base::Result<std::vector<std::string>> ListTags(const base::Context& ctx) const;

 private:
  store::Store& db_;
  History& hist_;
  HistoryGate& gate_;
  const bool migration_mode_;
  // Imports committed since the last one that waited for the disk; guarded by hist_.mu().
  mutable int deferred_ = 0;
};

}  // namespace zuvi::engine

template <>
struct zuvi::base::json::Fields<zuvi::engine::HistoryImportResult> {
  using R = zuvi::engine::HistoryImportResult;
  static constexpr auto kList = FieldList{Field("history_id", &R::history_id),
                                          Field("already_imported", &R::already_imported)};
};
