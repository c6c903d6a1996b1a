// Test support for probes of the relay's stores: the relay on the parameter's store
// (probe_test_util.h) behind a HookedStore a test sets up, and statements run on the store's
// database beside it.
//
//   StartHooked([](Options& o) { ... }, [](testing::HookedStore& h) { h.lanes = ...; });
//   EXPECT_EQ(Sql("SELECT count(*) FROM chunk_reclaims"), 0);
//
// Thread safety: from the test's main thread.
#pragma once

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "internal/relayserver/hooked_store_test_util.h"
#include "internal/relayserver/probe_test_util.h"

namespace zuvi::relay::testing {

class StoreProbeTest : public ProbeTest {
 protected:
  // The relay on the parameter's store behind hooked_, with adjust's options and what hook set up
  // on it; keys k1 and k2.
  void StartHooked(const std::function<void(Options&)>& adjust,
                   const std::function<void(HookedStore&)>& hook = {}) {
    Options o;
    o.data_dir = dir_ / "data";
    o.clock = &clock_;
    if (adjust) adjust(o);
    ASSERT_TRUE(base::MkdirAll(o.data_dir.string(), 0700));
    auto inner =
        postgres_.empty() ? OpenSqliteStore(o.data_dir / "relay.db") : OpenPostgresStore(postgres_);
    ASSERT_TRUE(inner.has_value()) << inner.error().message();
    auto hooked = std::make_unique<HookedStore>(std::move(*inner));
    hooked_ = hooked.get();
    if (hook) hook(*hooked);
    auto s = Service::Start(o, std::move(hooked));
    ASSERT_TRUE(s.has_value()) << s.error().message();
    service_ = std::move(*s);
    for (const char* key : {"k1", "k2"}) {
      ASSERT_TRUE(store().AddKey(ctx_, relaycrypto::TokenHash(key), 0));
    }
  }

  // Runs script on the relay's database (the relay stopped, or only reading meanwhile); the
  // first column of its last answer's first row as a number, when it has one.
  int64_t Sql(const std::string& script) {
    if (GetParam() == "postgres") {
      PGconn* c = PQconnectdb(postgres_.c_str());
      PGresult* r = PQexec(c, script.c_str());
      const ExecStatusType st = PQresultStatus(r);
      EXPECT_TRUE(st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) << PQerrorMessage(c);
      const int64_t v =
          st == PGRES_TUPLES_OK && PQntuples(r) > 0 ? std::atoll(PQgetvalue(r, 0, 0)) : 0;
      PQclear(r);
      PQfinish(c);
      return v;
    }
    sqlite3* db = nullptr;
    const std::string path = (dir_ / "data" / "relay.db").string();
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    int64_t v = 0;
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(
                  db, script.c_str(),
                  [](void* out, int n, char** values, char**) {
                    if (n > 0 && values[0] != nullptr)
                      *static_cast<int64_t*>(out) = std::atoll(values[0]);
                    return 0;
                  },
                  &v, &err),
              SQLITE_OK)
        << (err != nullptr ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
    return v;
  }

  HookedStore* hooked_ = nullptr;
};

}  // namespace zuvi::relay::testing
