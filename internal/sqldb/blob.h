// Incremental reads of one stored TEXT or BLOB value, for callers that need a part of a large
// value (the front of a long text) without loading it whole:
//
//   ZUVI_ASSIGN_OR_RETURN(sqldb::BlobReader r,
//                         sqldb::BlobReader::Open(ctx, conn, "docs", "body", rowid));
//   std::array<char, 4096> buf;
//   ZUVI_ASSIGN_OR_RETURN(size_t n, r.ReadAt(0, buf));
//
// The table and column are Sql texts (literals), like every statement text of the package. The
// reader sees the row as the connection's current transaction does; outside one, each read sees
// the latest committed value.
//
// Errors: Open fails with kErrNoRows when the table has no row with that rowid, and with
// SQLite's own error for a value that is neither text nor a blob (NULL, a number) or a table or
// column that does not exist. A read fails with kErrBlobChanged once the row was updated or deleted
// through the same connection after the reader was opened (or moved); the reader then reads
// nothing more. A reader made on a context that is already done fails at
// once with the context's error, and so does each read once the context has ended.
//
// Ownership and thread safety: a BlobReader belongs to the thread that holds its Conn and must be
// destroyed before that Conn (or its Tx) ends; destroying it closes the SQLite handle on every
// path, also after a failure.
#pragma once

#include <cstdint>
#include <span>

#include "base/context.h"
#include "base/error.h"
#include "internal/sqldb/sqldb.h"

struct sqlite3_blob;

namespace zuvi::sqldb {

// The row under a BlobReader was changed or deleted since the reader was opened.
inline const base::ErrorKind kErrBlobChanged{"sqldb: the row changed under the blob reader"};

class BlobReader {
 public:
  // A reader of column of table's row rowid in the main database.
  static base::Result<BlobReader> Open(const base::Context& ctx, Conn& conn, const Sql& table,
                                       const Sql& column, int64_t rowid);
  BlobReader(BlobReader&& other) noexcept;
  BlobReader& operator=(BlobReader&& other) noexcept;
  BlobReader(const BlobReader&) = delete;
  BlobReader& operator=(const BlobReader&) = delete;
  ~BlobReader();

  // The value's size in bytes.
  int64_t size() const { return size_; }
  // Reads min(out.size(), size() - offset) bytes from offset into out and returns how many (0 at
  // or past the end).
  base::Result<size_t> ReadAt(int64_t offset, std::span<char> out);
  // Moves the reader to another row of the same table and column, cheaper than a new Open.
  // Fails like Open; after a failure (as after a change) the reader reads nothing and cannot be
  // moved again: open a new one.
  base::Status Reopen(int64_t rowid);

 private:
  BlobReader(const base::Context& ctx, Conn& conn, sqlite3_blob* blob, int64_t rowid);
  base::Error RowErr(int rc, int64_t rowid) const;

  base::Context ctx_;
  Conn* conn_ = nullptr;
  sqlite3_blob* blob_ = nullptr;
  int64_t rowid_ = 0;
  int64_t size_ = 0;
  bool usable_ = false;
};

}  // namespace zuvi::sqldb
