// BlobReader: incremental reads of one stored value through sqlite3_blob_open.
#include "internal/sqldb/blob.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "internal/sqldb/connection.h"

namespace zuvi::sqldb {

namespace {

// SQLite's message for a rowid that is not in the table.
constexpr std::string_view kNoSuchRowid = "no such rowid";

}  // namespace

base::Result<BlobReader> BlobReader::Open(const base::Context& ctx, Conn& conn, const Sql& table,
                                          const Sql& column, int64_t rowid) {
  ZUVI_RETURN_IF_ERROR(ctx.Err());
  if (!conn.c_) return base::Err(kErrClosed);
  // Joined Sql texts and literals alike end in a NUL once copied.
  const std::string t(table.text());
  const std::string c(column.text());
  sqlite3_blob* blob = nullptr;
  const int rc =
      sqlite3_blob_open(conn.c_->db(), "main", t.c_str(), c.c_str(), rowid, /*flags=*/0, &blob);
  BlobReader r(ctx, conn, blob, rowid);
  if (rc != SQLITE_OK) return base::Err(r.RowErr(rc, rowid));
  r.usable_ = true;
  r.size_ = sqlite3_blob_bytes(blob);
  return r;
}

BlobReader::BlobReader(const base::Context& ctx, Conn& conn, sqlite3_blob* blob, int64_t rowid)
    : ctx_(ctx), conn_(&conn), blob_(blob), rowid_(rowid) {}

BlobReader::BlobReader(BlobReader&& other) noexcept
    : ctx_(other.ctx_),
      conn_(other.conn_),
      blob_(std::exchange(other.blob_, nullptr)),
      rowid_(other.rowid_),
      size_(other.size_),
      usable_(std::exchange(other.usable_, false)) {}

BlobReader& BlobReader::operator=(BlobReader&& other) noexcept {
  if (this != &other) {
    if (blob_ != nullptr) sqlite3_blob_close(blob_);
    ctx_ = other.ctx_;
    conn_ = other.conn_;
    blob_ = std::exchange(other.blob_, nullptr);
    rowid_ = other.rowid_;
    size_ = other.size_;
    usable_ = std::exchange(other.usable_, false);
  }
  return *this;
}

BlobReader::~BlobReader() {
  // Closing never fails for a read-only handle; an aborted one is freed all the same.
  if (blob_ != nullptr) sqlite3_blob_close(blob_);
}

base::Error BlobReader::RowErr(int rc, int64_t rowid) const {
  sqlite3* db = conn_->c_->db();
  const std::string_view message = sqlite3_errmsg(db);
  if ((rc & 0xff) == SQLITE_ERROR && message.starts_with(kNoSuchRowid)) {
    return base::Error(kErrNoRows, fmt::format("sqldb: no row {} to read from", rowid));
  }
  if ((rc & 0xff) == SQLITE_ABORT) {
    return base::Error(kErrBlobChanged, fmt::format("sqldb: row {} changed while read", rowid));
  }
  return conn_->c_->ErrorFor(rc, ctx_);
}

base::Result<size_t> BlobReader::ReadAt(int64_t offset, std::span<char> out) {
  ZUVI_RETURN_IF_ERROR(ctx_.Err());
  if (!usable_) return base::Err(kErrBlobChanged, "sqldb: the blob reader has no row");
  if (offset < 0) return base::Err("sqldb: negative blob offset");
  if (offset >= size_ || out.empty()) return size_t{0};
  // sqlite3_blob_read takes an int count; a value is at most SQLITE_MAX_LENGTH bytes.
  const int64_t n = std::min<int64_t>(static_cast<int64_t>(out.size()), size_ - offset);
  const int rc =
      sqlite3_blob_read(blob_, out.data(), static_cast<int>(n), static_cast<int>(offset));
  if (rc != SQLITE_OK) return base::Err(RowErr(rc, rowid_));
  return static_cast<size_t>(n);
}

base::Status BlobReader::Reopen(int64_t rowid) {
  ZUVI_RETURN_IF_ERROR(ctx_.Err());
  if (blob_ == nullptr) return base::Err(kErrBlobChanged, "sqldb: the blob reader has no row");
  usable_ = false;
  size_ = 0;
  rowid_ = rowid;
  const int rc = sqlite3_blob_reopen(blob_, rowid);
  if (rc != SQLITE_OK) return base::Err(RowErr(rc, rowid));
  usable_ = true;
  size_ = sqlite3_blob_bytes(blob_);
  return {};
}

}  // namespace zuvi::sqldb
