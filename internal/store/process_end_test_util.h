// Test-only: SQL functions that end a forked child on the spot, as a kill would end it, at a
// chosen point of a store's work. Install them in the child (platform::ForkedChild) before the
// store opens; every connection opened afterwards has them:
//   zuvi_test_die()  ends the process at once (from a temporary trigger, inside a statement);
//   zuvi_test_arm()  makes the connection that runs it end the process once its next commit of
//                    the main database is in the log; zuvi_test_arm(n) once its n-th next one.
// The process ends with exit code 9.
#pragma once

#include <sqlite3.h>

#include <string_view>

#include "platform/forked_child.h"

namespace zuvi::store::testing {

inline void InstallProcessEnders(platform::ChildLink& link) {
  static platform::ChildLink* dying = nullptr;
  dying = &link;
  sqlite3_auto_extension(
      reinterpret_cast<void (*)()>(+[](sqlite3* db, char**, const sqlite3_api_routines*) -> int {
        const int rc = sqlite3_create_function(
            db, "zuvi_test_die", 0, SQLITE_UTF8, nullptr,
            [](sqlite3_context*, int, sqlite3_value**) { dying->Exit(9); }, nullptr, nullptr);
        if (rc != SQLITE_OK) return rc;
        return sqlite3_create_function(
            db, "zuvi_test_arm", -1, SQLITE_UTF8, nullptr,
            [](sqlite3_context* c, int argc, sqlite3_value** argv) {
              static int commits_left = 0;
              commits_left = argc > 0 ? sqlite3_value_int(argv[0]) : 1;
              sqlite3_wal_hook(
                  sqlite3_context_db_handle(c),
                  [](void*, sqlite3*, const char* name, int) -> int {
                    if (std::string_view(name) == "main" && --commits_left == 0) dying->Exit(9);
                    return SQLITE_OK;
                  },
                  nullptr);
            },
            nullptr, nullptr);
      }));
}

}  // namespace zuvi::store::testing
