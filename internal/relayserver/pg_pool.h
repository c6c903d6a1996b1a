// The PostgreSQL store's connections: at most a given number open, each used by one call at a
// time, and what becomes of one a call left behind. A statement cut short at its deadline runs on
// in its backend (PostgreSQL notices a closed connection only when it answers), holding its locks
// and doing its work, so its connection goes to a worker that asks the server to cancel it
// (pg_cancel_backend, from a connection of the worker's own) and only then closes it: while it is
// open the backend keeps its process ID, so the cancel reaches no other. A server that does not
// answer is asked again each second, and once more as the pool goes.
//
// Thread safety: Take may be called from many threads at once; a Lease belongs to its holder.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "internal/relayserver/background_worker.h"
#include "internal/relayserver/pg_exec.h"

namespace zuvi::relay {

class PgPool {
 public:
  PgPool(std::string conninfo, size_t max_connections);
  ~PgPool();
  PgPool(const PgPool&) = delete;
  PgPool& operator=(const PgPool&) = delete;

  // A connection for one call; back to the pool when it goes.
  class Lease {
   public:
    Lease(PgPool* pool, PgConn conn) : pool_(pool), conn_(std::move(conn)) {}
    Lease(Lease&&) = default;
    ~Lease() {
      if (conn_) pool_->Give(std::move(conn_));
    }
    PGconn* get() const { return conn_.get(); }

   private:
    PgPool* pool_;
    PgConn conn_;
  };

  // An idle connection, or a new one while fewer than the most are open; waits for one to come
  // back otherwise, within ctx.
  base::Result<Lease> Take(const base::Context& ctx);

  // Closes every idle connection: after one was found dropped by the server (a restart), the
  // others opened before are most likely gone too.
  void DropIdle();

 private:
  // An idle connection is kept; one the server dropped, or one a call left in a transaction, is
  // closed, so the next call opens a new one; one whose statement was cut short is cancelled.
  void Give(PgConn c);
  // Asks the server to cancel the statements of the connections cut short so far, then closes
  // them; true when more came meanwhile.
  base::Result<bool> CancelCut(const base::Context& ctx);

  const std::string conninfo_;
  const size_t max_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<PgConn> idle_;             // GUARDED_BY(mu_)
  size_t open_ = 0;                      // GUARDED_BY(mu_): idle and leased
  std::vector<PgConn> cut_;              // GUARDED_BY(mu_): statements cut short, to cancel
  PgConn canceller_{nullptr, PQfinish};  // used by CancelCut alone
  std::unique_ptr<BackgroundWorker> cancels_;
};

}  // namespace zuvi::relay
