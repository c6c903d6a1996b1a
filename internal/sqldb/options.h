// How the pool opens and sets up each of its connections.
//
// Every connection the pool opens gets the same settings, in this order: busy time-out, journal
// mode, synchronous level, foreign keys, temp store, cache spill, page ceiling, query-only, and
// last the caller's own setup. A connection whose settings fail is closed and the error returned
// to the caller that asked for it.
//
// Thread safety: Options is a plain value.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

struct sqlite3;

namespace zuvi::sqldb {

class DamageMark;

enum class Synchronous : int { kOff = 0, kNormal = 1, kFull = 2, kExtra = 3 };
enum class TempStore : int { kDefault = 0, kFile = 1, kMemory = 2 };

struct Options {
  std::filesystem::path path;
  // Opens with mode=ro: nothing can be written through the connection.
  bool read_only = false;
  // Creates the file when missing (ignored when read_only).
  bool create = true;
  // How long a statement waits for a lock held by another connection.
  int64_t busy_timeout_ms = 5000;
  bool journal_mode_wal = false;
  bool foreign_keys = false;
  // PRAGMA query_only: the connection refuses every write.
  bool query_only = false;
  // Per-connection settings left at SQLite's defaults when unset.
  std::optional<Synchronous> synchronous;
  std::optional<TempStore> temp_store;
  std::optional<bool> cache_spill;
  // PRAGMA max_page_count; a write that needs more pages fails with kErrFull.
  std::optional<int64_t> max_page_count;
  // Connections open at once (idle and in use); 0 means no limit.
  int max_open = 0;
  // Idle connections kept for reuse; at most max_open when that is set.
  int max_idle = 2;
  // Prepared statements kept per connection.
  int statement_cache_size = 64;
  // Shared by the pools of one file (a writer's and a reader's), so that damage one of them finds
  // stops the other's writes too (see damage.h). Empty: the pool keeps a mark of its own.
  std::shared_ptr<DamageMark> damage;
  // Databases the setup attaches whose damage is their own (an index that can be made again from
  // the main file): a statement that finds damage while the main file is not marked first runs
  // the quick check of each, and damage found there (or in one already marked) sets that file's
  // mark instead of the main file's, whose writes go on.
  struct Attached {
    std::string schema;  // the name it is attached as (letters, digits and '_')
    std::shared_ptr<DamageMark> damage;
  };
  std::vector<Attached> attached;
  // Runs on each new connection after the settings above, on the opening thread (for example to
  // register a tokenizer, attach a database or create temporary triggers). It must not keep the
  // handle beyond the call.
  std::function<base::Status(sqlite3*)> setup;
};

}  // namespace zuvi::sqldb
