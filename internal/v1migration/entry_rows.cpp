#include "internal/v1migration/entry_rows.h"

#include <utility>

#include "internal/v1migration/errors.h"
#include "internal/v1migration/source.h"

namespace zuvi::v1migration {

namespace {

std::vector<uint8_t> Copy(std::span<const uint8_t> b) { return {b.begin(), b.end()}; }

}  // namespace

OrderedRows::OrderedRows(base::Result<sqldb::Rows> rows) : present_(true) {
  if (!rows) return;
  rows_.emplace(std::move(*rows));
  ok_ = true;
  Advance();
}

void OrderedRows::Advance() {
  has_row_ = rows_->Next();
  if (!has_row_ && !rows_->Err()) ok_ = false;
}

EntryTables EntryTables::Open(const base::Context& ctx, sqldb::Tx& tx, Options options) {
  EntryTables t;
  t.options_ = std::move(options);
  // Every pass lists the rows of live entries sorted by the walk's key, then by the table's own
  // order within an entry.
  if (t.options_.assignments) {
    t.assignments_ = OrderedRows(
        tx.Query(ctx,
                 "SELECT e.entry_id,a.tags_ct FROM history_tag_assignment a "
                 "JOIN clipboard_entry e ON e.entry_id=a.entry_id WHERE e.deleted_at_ms IS NULL "
                 "ORDER BY e.created_at_ms,e.entry_id"));
  }
  if (t.options_.builtin_tags) {
    t.builtin_ = OrderedRows(tx.Query(ctx,
                                      "SELECT e.entry_id,t.tag_id FROM search_entry_tag t "
                                      "JOIN clipboard_entry e ON e.entry_id=t.entry_id "
                                      "WHERE e.deleted_at_ms IS NULL AND t.profile_id=? "
                                      "ORDER BY e.created_at_ms,e.entry_id",
                                      t.options_.profile_id));
  }
  t.files_ = OrderedRows(
      tx.Query(ctx,
               "SELECT e.entry_id,f.line_index,f.kind,f.blob_id,f.size_bytes,f.content_hash,"
               "f.original_text_ct,f.relative_path_ct,f.root_name_ct,f.kind_tag,f.root_index "
               "FROM entry_file_set f JOIN clipboard_entry e ON e.entry_id=f.entry_id "
               "WHERE e.deleted_at_ms IS NULL AND e.content_category='file' "
               "ORDER BY e.created_at_ms,e.entry_id,f.line_index"));
  t.reps_ = OrderedRows(
      tx.Query(ctx,
               "SELECT e.entry_id,r.id,r.event_id,r.mime_type,r.format_id,"
               "CASE WHEN length(CAST(r.inline_data AS BLOB))<=? THEN r.inline_data ELSE NULL END,"
               "r.blob_id,r.size_bytes FROM clipboard_snapshot_representation r "
               "JOIN clipboard_entry e ON r.event_id=e.event_id WHERE e.deleted_at_ms IS NULL "
               "ORDER BY e.created_at_ms,e.entry_id,r.id",
               t.options_.max_inline_bytes));
  return t;
}

EntryRows EntryTables::Take(std::string_view id, bool file_list) {
  EntryRows out;
  TakeAssignment(id, out);
  TakeBuiltin(id, out);
  if (file_list) TakeFiles(id, out);
  TakeReps(id, out);
  return out;
}

void EntryTables::TakeAssignment(std::string_view id, EntryRows& out) {
  if (!assignments_.present()) return;
  const bool ok = assignments_.Each(id, [&out](sqldb::Rows& q) {
    if (!out.assignment) out.assignment = Copy(q.Blob(1));  // the first row counts
  });
  if (!ok) out.assignment_status = base::Err(kErrTags);
}

void EntryTables::TakeBuiltin(std::string_view id, EntryRows& out) {
  if (!builtin_.present()) return;
  int64_t n = 0;
  const bool ok = builtin_.Each(id, [&](sqldb::Rows& q) {
    if (!out.builtin_status) return;
    if (q.IsNull(1) || ++n > options_.max_tag_rows) {
      out.builtin_status = base::Err(kErrTags);
      return;
    }
    out.builtin_ids.emplace_back(q.Text(1));
  });
  if (!ok && out.builtin_status) out.builtin_status = base::Err(kErrTags);
}

void EntryTables::TakeFiles(std::string_view id, EntryRows& out) {
  const bool ok = files_.Each(id, [&](sqldb::Rows& q) {
    if (!out.files_status) return;
    if (q.IsNull(1) || q.IsNull(2)) {
      out.files_status = base::Err(kErrSourceFormat);
      return;
    }
    if (static_cast<int64_t>(out.files.size()) >= options_.max_file_rows) {
      out.files_status = base::Err(kErrContentMissing);
      return;
    }
    FileRow r;
    r.index = q.Int64(1);
    r.kind = std::string(q.Text(2));
    r.blob = std::string(q.Text(3));
    r.size_known = !q.IsNull(4);
    r.size = q.Int64(4);
    r.hash = std::string(q.Text(5));
    r.original = Copy(q.Blob(6));
    r.relative = Copy(q.Blob(7));
    r.root = Copy(q.Blob(8));
    r.directory = q.Text(9) == "d";
    r.root_index = q.Int64(10);
    out.files.push_back(std::move(r));
  });
  if (!ok && out.files_status) out.files_status = base::Err(kErrSourceFormat);
  if (!out.files_status) out.files.clear();
}

void EntryTables::TakeReps(std::string_view id, EntryRows& out) {
  int64_t inline_total = 0;
  const bool ok = reps_.Each(id, [&](sqldb::Rows& q) {
    if (!out.reps_status) return;
    if (q.IsNull(1) || q.IsNull(2) || q.IsNull(4) || q.IsNull(7)) {
      out.reps_status = base::Err(kErrSourceFormat);
      return;
    }
    std::string mime = CanonicalMIME(q.Text(3), q.Text(4));
    if (mime.empty()) return;  // unsupported: never copied out of the row
    RepRow r;
    r.id = std::string(q.Text(1));
    r.event = std::string(q.Text(2));
    r.mime = std::move(mime);
    r.has_inline = !q.IsNull(5);
    r.ct = Copy(q.Blob(5));
    r.blob = std::string(q.Text(6));
    r.size = q.Int64(7);
    inline_total += static_cast<int64_t>(r.ct.size());
    out.reps.push_back(std::move(r));
    if (static_cast<int64_t>(out.reps.size()) > options_.max_representations ||
        inline_total > options_.max_record_bytes) {
      out.reps_status = base::Err(kErrContentMissing);
    }
  });
  if (!ok && out.reps_status) out.reps_status = base::Err(kErrSourceFormat);
  if (!out.reps_status) out.reps.clear();
}

}  // namespace zuvi::v1migration
