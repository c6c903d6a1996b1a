// The errors of the SQLite access layer.
//
// A failed SQLite call becomes a base::Error whose message is
//   "sqlite: <SQLite's message> (<extended result code>)"
// for example "sqlite: UNIQUE constraint failed: t.id (2067)", carrying a SqliteError detail
// (recover it with err.As<sqldb::SqliteError>()) and, for the failures callers tell apart, one of
// the sentinel kinds below. A statement that finds the file damaged (SQLITE_CORRUPT,
// SQLITE_NOTADB) fails with the error of the file's DamageMark (damage.h), which names the file. A
// statement interrupted because its context ended returns the context's error (Is(base::kCanceled)
// or Is(base::kDeadlineExceeded)) wrapped with SQLite's text.
//
// Thread safety: errors are values (see base/error.h).
#pragma once

#include <string>

#include "base/error.h"
#include "internal/sqldb/damage.h"

namespace zuvi::sqldb {

// Any constraint violation (UNIQUE, NOT NULL, CHECK, FOREIGN KEY, ...).
inline const base::ErrorKind kErrConstraint{"sqlite: constraint failed"};
// The database was locked by another connection for longer than the busy time-out.
inline const base::ErrorKind kErrBusy{"sqlite: database is locked"};
// A write through a read-only or query-only connection.
inline const base::ErrorKind kErrReadOnly{"sqlite: attempt to write a readonly database"};
// The disk or the user's quota is full, a file may grow no more (SQLite's SQLITE_FULL, or an I/O
// error for ENOSPC, EDQUOT or EFBIG), or the connection's page ceiling (max_page_count) was
// reached.
inline const base::ErrorKind kErrFull{"sqlite: database or disk is full"};
// QueryRow and the single-value queries found no row.
inline const base::ErrorKind kErrNoRows{"sql: no rows in result set"};
// The pool was closed.
inline const base::ErrorKind kErrClosed{"sqldb: database is closed"};

class SqliteError final : public base::ErrorDetail {
 public:
  SqliteError(int code, int extended_code, std::string message, int system_errno = 0)
      : code(code),
        extended_code(extended_code),
        message(std::move(message)),
        system_errno(system_errno) {}

  int code;           // primary result code, e.g. SQLITE_CONSTRAINT (19)
  int extended_code;  // extended result code, e.g. SQLITE_CONSTRAINT_UNIQUE (2067)
  std::string message;
  int system_errno;  // the OS error behind an I/O error, 0 when unknown
};

}  // namespace zuvi::sqldb
