// Test support: a connection of the test's own to a store's PostgreSQL database, for what the
// store's interface does not show: a transaction held open, and the server's view of who waits on
// a lock.
//
//   PgSession holder(conninfo);
//   holder.Exec("BEGIN");
//   holder.Exec("SELECT 1 FROM transfers WHERE row_id = 1 FOR UPDATE");
//
// Thread safety: one thread at a time.
#pragma once

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace zuvi::relay {

class PgSession {
 public:
  explicit PgSession(const std::string& conninfo) : c_(PQconnectdb(conninfo.c_str()), PQfinish) {}
  bool ok() const { return PQstatus(c_.get()) == CONNECTION_OK; }
  // Runs sql; its first column of the first row, or "" when it has none; an error fails the test.
  std::string Exec(const std::string& sql) {
    std::unique_ptr<PGresult, decltype(&PQclear)> r(PQexec(c_.get(), sql.c_str()), PQclear);
    const ExecStatusType st = PQresultStatus(r.get());
    EXPECT_TRUE(st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK)
        << sql << ": " << PQerrorMessage(c_.get());
    if (st != PGRES_TUPLES_OK || PQntuples(r.get()) == 0) return {};
    return PQgetvalue(r.get(), 0, 0);
  }
  // Statements of this database's other connections that wait on a lock.
  int LockWaiters() {
    return std::atoi(Exec("SELECT count(*) FROM pg_stat_activity WHERE datname ="
                          " current_database() AND wait_event_type = 'Lock'")
                         .c_str());
  }

 private:
  std::unique_ptr<PGconn, decltype(&PQfinish)> c_;
};

}  // namespace zuvi::relay
