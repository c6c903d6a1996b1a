#include "internal/v1migration/source.h"

#include <algorithm>

#include "base/json.h"
#include "base/text.h"
#include "internal/blake3/blake3.h"
#include "internal/v1migration/blob.h"
#include "internal/v1migration/encoding.h"
#include "internal/v1migration/entry_rows.h"
#include "internal/v1migration/errors.h"
#include "internal/v1migration/labels/labels.h"

namespace zuvi::v1migration {

namespace json = base::json;

void Record::Close() {
  for (Part& p : parts) p.data.Clear();
  parts.clear();
}

base::Result<std::unique_ptr<Source>> Source::Open(const base::Context& ctx, std::string_view root,
                                                   std::string_view service,
                                                   std::span<const uint8_t> passphrase,
                                                   const CredentialReader& reader, Limits limits) {
  ZUVI_RETURN_IF_ERROR(ctx.Err());
  auto crypto = Unlock(root, service, passphrase, reader);
  if (ctx.Done()) return base::Err(ctx.Err().error());
  if (!crypto) return base::Err(crypto.error());

  std::unique_ptr<Source> src(new Source());
  src->root_ = std::string(root);
  src->crypto_ = std::move(*crypto);
  src->limits_ = limits;
  sqldb::Options options;
  options.path = src->crypto_.database;
  options.read_only = true;
  options.create = false;
  options.busy_timeout_ms = 5000;
  options.query_only = true;
  options.max_open = 1;
  options.max_idle = 1;
  auto db = sqldb::DB::Open(std::move(options));
  if (!db) return base::Err(kErrSourceFormat);  // src's keys are wiped as it goes
  src->db_ = std::move(*db);
  auto tx = src->db_->Begin(ctx);
  if (!tx) return base::Err(kErrSourceFormat);
  src->tx_.emplace(std::move(*tx));
  if (auto st = src->LoadTags(ctx); !st) return base::Err(st.error());
  return src;
}

Source::~Source() { (void)Close(); }

base::Status Source::Close() {
  if (closed_) return {};
  closed_ = true;
  crypto_.Close();
  if (tx_) {
    (void)tx_->Rollback();
    tx_.reset();
  }
  base::Status st;
  if (db_) {
    st = db_->Close();
    db_.reset();
  }
  return st;
}

std::vector<std::string> Source::TagNames() const {
  std::vector<std::string> out;
  out.reserve(tags_.size());
  for (const auto& [id, name] : tags_) out.push_back(name);
  return out;
}

base::Result<bool> Source::HasTable(const base::Context& ctx, std::string_view name) {
  auto n = tx_->QueryInt64(ctx, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name=?",
                           name);
  if (!n) return base::Err(kErrSourceFormat);
  return *n > 0;
}

base::Status Source::LoadTags(const base::Context& ctx) {
  ZUVI_ASSIGN_OR_RETURN(assignments_, HasTable(ctx, "history_tag_assignment"));
  ZUVI_ASSIGN_OR_RETURN(builtin_tags_, HasTable(ctx, "search_entry_tag"));
  auto fav = tx_->QueryInt64(
      ctx, "SELECT count(*) FROM pragma_table_info('clipboard_entry') WHERE name='is_favorited'");
  if (!fav) return base::Err(kErrSourceFormat);
  favorite_column_ = *fav > 0;
  ZUVI_ASSIGN_OR_RETURN(bool has_tags, HasTable(ctx, "history_tag"));
  if (!has_tags) return {};

  struct Row {
    std::string id;
    std::vector<uint8_t> ct;
  };
  std::vector<Row> rows;
  {
    auto q = tx_->Query(ctx, "SELECT tag_id,payload_ct FROM history_tag");
    if (!q) return base::Err(kErrSourceFormat);
    while (q->Next()) {
      if (q->IsNull(0)) return base::Err(kErrSourceFormat);
      auto b = q->Blob(1);
      rows.push_back({std::string(q->Text(0)), std::vector<uint8_t>(b.begin(), b.end())});
    }
    if (!q->Err()) return base::Err(kErrSourceFormat);
  }
  for (const Row& row : rows) {
    std::vector<uint8_t> aad;
    AppendBytes(aad, labels::kHistoryTag);
    AppendBytes(aad, row.id);
    ZUVI_ASSIGN_OR_RETURN(SecretBytes plain, crypto_.Open(row.ct, aad));
    auto doc = ParseJSON(plain.span());
    plain.Clear();
    if (!doc || doc->kind() != json::Value::Kind::kObject) return base::Err(kErrSourceFormat);
    const json::Value* name = doc->Find("name");
    if (name == nullptr || name->kind() != json::Value::Kind::kString ||
        name->string_value().empty() || name->string_value().starts_with("builtin:")) {
      return base::Err(kErrSourceFormat);
    }
    tags_[row.id] = name->string_value();
  }
  return {};
}

base::Result<int64_t> Source::Count(const base::Context& ctx) {
  auto n = tx_->QueryInt64(ctx, "SELECT count(*) FROM clipboard_entry WHERE deleted_at_ms IS NULL");
  if (!n) return base::Err(kErrSourceFormat);
  return *n;
}

base::Result<int64_t> Source::CountCreatedBy(const base::Context& ctx, int64_t cutoff_ms) {
  auto n = tx_->QueryInt64(
      ctx,
      "SELECT count(*) FROM clipboard_entry WHERE deleted_at_ms IS NULL AND created_at_ms <= ?",
      cutoff_ms);
  if (!n) return base::Err(kErrSourceFormat);
  return *n;
}

namespace {

struct EntryRow {
  std::string id;
  int64_t created = 0;
  int64_t updated = 0;
  std::string category;
  bool favorite = false;
};

}  // namespace

base::Status Source::Walk(const base::Context& ctx, const WalkFn& fn) {
  // One ordered pass over the entries and one over each table keyed by entry, merged as they go:
  // the old database may have no index that would make a lookup per entry cheap.
  auto q = favorite_column_
               ? tx_->Query(ctx,
                            "SELECT entry_id,created_at_ms,active_time_ms,content_category,"
                            "is_favorited FROM clipboard_entry WHERE deleted_at_ms IS NULL "
                            "ORDER BY created_at_ms,entry_id")
               : tx_->Query(ctx,
                            "SELECT entry_id,created_at_ms,active_time_ms,content_category,0 "
                            "FROM clipboard_entry WHERE deleted_at_ms IS NULL "
                            "ORDER BY created_at_ms,entry_id");
  if (!q) {
    if (ctx.Done()) return ctx.Err();
    return base::Err(kErrSourceFormat);
  }
  EntryTables tables = EntryTables::Open(ctx, *tx_,
                                         {.assignments = assignments_,
                                          .builtin_tags = builtin_tags_,
                                          .profile_id = crypto_.profile_id,
                                          .max_inline_bytes = limits_.max_inline_bytes,
                                          .max_tag_rows = limits_.max_tag_rows,
                                          .max_file_rows = limits_.max_file_rows,
                                          .max_representations = limits_.max_representations,
                                          .max_record_bytes = limits_.max_record_bytes});
  for (;;) {
    // A page of entries is read and checked before any of them is handed out.
    std::vector<EntryRow> page;
    while (static_cast<int64_t>(page.size()) < limits_.page_size && q->Next()) {
      for (int i = 0; i < 5; ++i) {
        if (q->IsNull(i)) return base::Err(kErrSourceFormat);
      }
      EntryRow row;
      row.id = std::string(q->Text(0));
      row.created = q->Int64(1);
      row.updated = std::max(row.created, q->Int64(2));
      row.category = std::string(q->Text(3));
      row.favorite = q->Int64(4) != 0;
      page.push_back(std::move(row));
    }
    if (!q->Err()) {
      if (ctx.Done()) return ctx.Err();
      return base::Err(kErrSourceFormat);
    }
    if (page.empty()) return {};
    for (const EntryRow& row : page) {
      ZUVI_RETURN_IF_ERROR(ctx.Err());
      Record rec;
      rec.id = row.id;
      rec.created_at_ms = row.created;
      rec.updated_at_ms = row.updated;
      if (row.favorite) rec.tags.push_back("favorite");
      const bool file_list = row.category == "file";
      const base::Status read = ReadRecord(ctx, rec, row.category, tables.Take(row.id, file_list));
      const base::Status st = fn(rec, read);
      rec.Close();
      if (!st) return st;
    }
  }
}

base::Result<SecretBytes> Source::Blob(const base::Context& ctx, std::string_view blob_id) {
  if (!ValidBlobID(blob_id)) return base::Err(kErrSourceFormat);
  std::string path;
  if (crypto_.v3) {
    path = crypto_.blob_root + "/" + std::string(blob_id);
  } else {
    auto stored = tx_->QueryText(ctx, "SELECT storage_path FROM blob WHERE blob_id=?", blob_id);
    if (!stored) {
      if (stored.error().Is(sqldb::kErrNoRows)) return base::Err(kErrContentMissing);
      return base::Err(kErrSourceFormat);
    }
    path = *stored;
  }
  SecretBytes plain;
  {
    ZUVI_ASSIGN_OR_RETURN(SecretBytes file, ReadBounded(path, limits_.max_blob_file_bytes));
    ZUVI_ASSIGN_OR_RETURN(plain, DecodeBlob(crypto_, blob_id, file.span(), limits_.max_blob_bytes));
  }
  std::string hash;
  int64_t size = 0;
  {
    auto row =
        tx_->QueryRow(ctx, "SELECT content_hash,size_bytes FROM blob WHERE blob_id=?", blob_id);
    if (!row || row->IsNull(0) || row->IsNull(1)) return base::Err(kErrSourceFormat);
    hash = std::string(row->Text(0));
    size = row->Int64(1);
  }
  const blake3::Digest digest = blake3::Sum(plain.span());
  if (static_cast<int64_t>(plain.size()) != size || !MatchesContentHash(hash, digest)) {
    return base::Err(kErrContentMissing);
  }
  return plain;
}

base::Result<std::string> Source::OpenFileColumn(std::span<const uint8_t> column,
                                                 std::string_view aad) {
  SecretBytes plain;
  if (crypto_.v3) {
    ZUVI_ASSIGN_OR_RETURN(plain, crypto_.Open(column, AsBytes(aad)));
  } else {
    if (column.size() < 45 ||
        std::string_view(reinterpret_cast<const char*>(column.data()), 4) != "QXFS" ||
        column[4] != 1) {
      return base::Err(kErrSourceFormat);
    }
    ZUVI_ASSIGN_OR_RETURN(
        SecretBytes key,
        Derive(crypto_.master.span(), AsBytes(labels::kFileSetSalt), AsBytes(labels::kFileSet)));
    ZUVI_ASSIGN_OR_RETURN(plain, OpenRaw(key.span(), column.subspan(5, kNonceSize),
                                         column.subspan(29), AsBytes(aad)));
  }
  if (!base::ValidUTF8(plain.view())) return base::Err(kErrSourceFormat);
  // File names are not key material; they leave the wiping buffer as text.
  return std::string(plain.view());
}

}  // namespace zuvi::v1migration
