// The rows a history entry has in the tables keyed by entry (tag assignments, built-in tags, file
// lists, representations), read in one ordered pass per table beside the walk over the entries.
// The old database may lack any index on those tables' entry columns: each pass is one query
// joined to the entries and sorted like the walk, so a walk costs a sort per table, never a scan
// per entry.
//
//   EntryTables tables = EntryTables::Open(ctx, tx, {...});
//   for (each live entry in created_at_ms, entry_id order) EntryRows rows = tables.Take(id, file);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "internal/sqldb/sqldb.h"

namespace zuvi::v1migration {

// One line of an entry's file list.
struct FileRow {
  int64_t index = 0;
  std::string kind;
  std::string blob;
  int64_t size = 0;
  bool size_known = false;
  std::string hash;
  std::vector<uint8_t> original;
  std::vector<uint8_t> relative;
  std::vector<uint8_t> root;
  bool directory = false;
  int64_t root_index = 0;
};

// One supported representation of an entry.
struct RepRow {
  std::string id;
  std::string event;
  std::string mime;  // canonical
  std::vector<uint8_t> ct;
  bool has_inline = false;
  std::string blob;
  int64_t size = 0;
};

// What one entry has in each table; a status is the error reading that table gives the entry.
struct EntryRows {
  base::Status assignment_status;
  std::optional<std::vector<uint8_t>> assignment;  // the encrypted tag list, when there is one
  base::Status builtin_status;                     // applies after builtin_ids are taken
  std::vector<std::string> builtin_ids;
  base::Status files_status;
  std::vector<FileRow> files;
  base::Status reps_status;
  std::vector<RepRow> reps;
};

// Rows of one query ordered like the walk's entries, with the entry ID in column 0.
class OrderedRows {
 public:
  OrderedRows() = default;
  explicit OrderedRows(base::Result<sqldb::Rows> rows);
  // Whether the query was made (a source without the table has none).
  bool present() const { return present_; }
  // Calls row(rows) for every row of entry id, consuming them all; false when the table could not
  // be read. Entries are asked for in the walk's order.
  template <typename F>
  bool Each(std::string_view id, F&& row) {
    if (!ok_) return false;
    while (has_row_ && rows_->Text(0) == id) {
      row(*rows_);
      Advance();
    }
    return ok_;
  }

 private:
  void Advance();

  std::optional<sqldb::Rows> rows_;
  bool present_ = false;
  bool ok_ = false;
  bool has_row_ = false;
};

class EntryTables {
 public:
  struct Options {
    bool assignments = false;   // history_tag_assignment exists
    bool builtin_tags = false;  // search_entry_tag exists
    std::string profile_id;
    int64_t max_inline_bytes = 0;
    int64_t max_tag_rows = 0;
    int64_t max_file_rows = 0;
    int64_t max_representations = 0;
    int64_t max_record_bytes = 0;
  };

  // Starts the passes; a query that fails makes every entry's read of that table fail.
  static EntryTables Open(const base::Context& ctx, sqldb::Tx& tx, Options options);

  // The rows of entry id; file rows only for a file-list entry.
  EntryRows Take(std::string_view id, bool file_list);

 private:
  EntryTables() = default;
  void TakeAssignment(std::string_view id, EntryRows& out);
  void TakeBuiltin(std::string_view id, EntryRows& out);
  void TakeFiles(std::string_view id, EntryRows& out);
  void TakeReps(std::string_view id, EntryRows& out);

  Options options_;
  OrderedRows assignments_;
  OrderedRows builtin_;
  OrderedRows files_;
  OrderedRows reps_;
};

}  // namespace zuvi::v1migration
