// Per-call plumbing shared by Rows, Conn and Tx: a leased prepared statement and the registration
// of a call's context on its connection. Not for use outside the package.
//
// Thread safety: used by the one thread that holds the connection.
#pragma once

#include <cstdint>
#include <memory>

#include "base/context.h"

struct sqlite3_stmt;

namespace zuvi::sqldb::internal {

class Connection;
struct InterruptGuard;
struct CachedStatement;

// A prepared statement taken from a connection; destroying it resets the statement, clears its
// bindings and gives it back to the connection's cache (or finalizes an uncached one).
class StmtLease {
 public:
  StmtLease() = default;
  StmtLease(Connection* conn, sqlite3_stmt* stmt, CachedStatement* cached)
      : conn_(conn), stmt_(stmt), cached_(cached) {}
  StmtLease(StmtLease&& other) noexcept;
  StmtLease& operator=(StmtLease&& other) noexcept;
  StmtLease(const StmtLease&) = delete;
  StmtLease& operator=(const StmtLease&) = delete;
  ~StmtLease() { Release(); }

  sqlite3_stmt* get() const { return stmt_; }
  Connection* conn() const { return conn_; }
  void Release();

 private:
  Connection* conn_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  CachedStatement* cached_ = nullptr;
};

// While alive, the end of ctx interrupts the connection's running statement. A callback that fires
// after the scope ended finds its token gone and leaves the connection alone.
class CallScope {
 public:
  CallScope() = default;
  CallScope(const std::shared_ptr<InterruptGuard>& guard, const base::Context& ctx);
  CallScope(CallScope&& other) noexcept = default;
  CallScope& operator=(CallScope&& other) noexcept;
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;
  ~CallScope() { End(); }

  void End();

 private:
  std::shared_ptr<InterruptGuard> guard_;
  uint64_t token_ = 0;
  base::CallbackHandle handle_;
};

}  // namespace zuvi::sqldb::internal
