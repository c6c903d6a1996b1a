// The shared state of a pool, kept alive by the DB and by every Conn taken from it, so that a
// connection returned after Close still finds it. Private to the package.
//
// Thread safety: every field but options is guarded by mu.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "internal/sqldb/connection.h"
#include "internal/sqldb/options.h"

namespace zuvi::sqldb::internal {

struct PoolState {
  explicit PoolState(Options o) : options(std::move(o)) {}

  const Options options;
  mutable std::mutex mu;
  std::condition_variable cv;
  std::vector<std::unique_ptr<Connection>> idle;  // GUARDED_BY(mu)
  int open = 0;                                   // GUARDED_BY(mu); idle and in use
  int64_t opened_total = 0;                       // GUARDED_BY(mu)
  bool closed = false;                            // GUARDED_BY(mu)

  // Takes back a connection: kept idle when it is sound, the pool is open and has room, else
  // closed (outside the lock).
  void Put(std::unique_ptr<Connection> c);
};

}  // namespace zuvi::sqldb::internal
