// Reading the rows of a query.
//
//   ZUVI_ASSIGN_OR_RETURN(sqldb::Rows rows, conn.Query(ctx, "SELECT id, name FROM t WHERE k = ?",
//   k)); while (rows.Next()) Use(rows.Int64(0), rows.Text(1)); ZUVI_RETURN_IF_ERROR(rows.Err());
//
// Thread safety: a Rows or Row is used by one thread at a time, the one that holds its connection.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "internal/sqldb/call.h"

struct sqlite3_stmt;

namespace zuvi::sqldb {

class Conn;

// Column accessors of the current row. Column indexes start at 0. Text and Blob views are valid
// until the next step, Close or destruction. NULL reads as 0, 0.0, empty text and empty bytes.
class Columns {
 public:
  int ColumnCount() const;
  // The column's name as the statement gives it; valid while the statement lives.
  std::string_view ColumnName(int i) const;
  bool IsNull(int i) const;
  int64_t Int64(int i) const;
  double Double(int i) const;
  std::string_view Text(int i) const;
  std::span<const uint8_t> Blob(int i) const;

 protected:
  Columns() = default;
  sqlite3_stmt* stmt_ = nullptr;
};

class Rows : public Columns {
 public:
  Rows() = default;
  Rows(Rows&& other) noexcept;
  Rows& operator=(Rows&& other) noexcept;
  Rows(const Rows&) = delete;
  Rows& operator=(const Rows&) = delete;
  ~Rows();

  // Moves to the next row: false at the end or on failure (then see Err). The statement's
  // context is checked before each step.
  bool Next();
  // The failure that ended the rows, success if they ended normally (or have not ended).
  base::Status Err() const;
  // Releases the statement (and a connection the rows own) early; returns Err().
  base::Status Close();

 private:
  friend class Executor;
  friend class Conn;
  friend class DB;
  friend class Row;
  Rows(internal::StmtLease lease, internal::CallScope scope, base::Context ctx);
  void Finish();

  internal::StmtLease lease_;
  internal::CallScope scope_;
  base::Context ctx_ = base::Context::Background();
  base::Status err_;
  bool done_ = false;
  // Set when the rows came from DB::Query: the connection is returned when the rows end.
  std::unique_ptr<Conn> owner_;
};

// The first row of a query (QueryRow). Its views are valid while the Row lives.
class Row : public Columns {
 public:
  Row(Row&& other) noexcept;
  Row& operator=(Row&& other) noexcept;

 private:
  friend class Executor;
  explicit Row(Rows rows);
  Rows rows_;
};

}  // namespace zuvi::sqldb
