// The SQLite store's schema: its tables, created when missing, and what a database made by an
// earlier relay gains (columns, indexes, the mailboxes' holdings computed once).
//
// Thread safety: a plain function, run as the store opens.
#pragma once

#include "base/error.h"
#include "internal/sqldb/sqldb.h"

namespace zuvi::relay {

// Creates what db lacks of the schema.
base::Status CreateSqliteSchema(sqldb::DB& db);

}  // namespace zuvi::relay
