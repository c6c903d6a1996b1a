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

}  // namespace zuvi::engine

template <>
struct zuvi::base::json::Fields<zuvi::engine::HistoryImportResult> {
  using R = zuvi::engine::HistoryImportResult;
  static constexpr auto kList = FieldList{Field("history_id", &R::history_id),
                                          Field("already_imported", &R::already_imported)};
};
