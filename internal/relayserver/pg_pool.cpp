#include "internal/relayserver/pg_pool.h"

#include <cstdio>
#include <utility>

namespace zuvi::relay {
namespace {

// What the canceller's connecting and its statement may take.
constexpr int64_t kCancelWaitMs = 2000;

}  // namespace

PgPool::PgPool(std::string conninfo, size_t max_connections)
    : conninfo_(std::move(conninfo)), max_(max_connections) {
  cancels_ = std::make_unique<BackgroundWorker>(
      "cancel statements cut at their deadline",
      [this](const base::Context& ctx) { return CancelCut(ctx); });
}

// The statements cut as the pool's users stopped (the store's reclaimer) are cancelled too.
PgPool::~PgPool() {
  cancels_.reset();
  if (base::Result<bool> last = CancelCut(base::Context::Background()); !last) {
    std::fprintf(stderr, "zuvi-relay: cannot cancel statements cut at their deadline: %s\n",
                 last.error().message().c_str());
  }
}

base::Result<PgPool::Lease> PgPool::Take(const base::Context& ctx) {
  std::unique_lock lock(mu_);
  if (!ctx.Wait(lock, cv_, [&] { return !idle_.empty() || open_ < max_; })) {
    return base::Err(ctx.Err().error());
  }
  if (!idle_.empty()) {
    PgConn c = std::move(idle_.back());
    idle_.pop_back();
    return Lease(this, std::move(c));
  }
  ++open_;
  lock.unlock();
  base::Result<PgConn> c = PgConnect(ctx, conninfo_);
  if (!c) {
    lock.lock();
    --open_;
    cv_.notify_one();
    return base::Err(c.error());
  }
  return Lease(this, std::move(*c));
}

void PgPool::DropIdle() {
  std::lock_guard lock(mu_);
  open_ -= idle_.size();
  idle_.clear();
  cv_.notify_all();
}

void PgPool::Give(PgConn c) {
  bool cut = false;
  {
    std::lock_guard lock(mu_);
    const bool up = PQstatus(c.get()) == CONNECTION_OK;
    if (up && PQtransactionStatus(c.get()) == PQTRANS_IDLE) {
      idle_.push_back(std::move(c));
    } else {
      --open_;
      cut = up && PQtransactionStatus(c.get()) == PQTRANS_ACTIVE;
      if (cut) cut_.push_back(std::move(c));
    }
    cv_.notify_one();
  }
  if (cut) cancels_->Wake();
}

base::Result<bool> PgPool::CancelCut(const base::Context& ctx) {
  std::vector<PgConn> cut;
  {
    std::lock_guard lock(mu_);
    cut.swap(cut_);
  }
  if (cut.empty()) return false;
  std::string pids = "{";
  for (const PgConn& c : cut) {
    if (pids.size() > 1) pids += ",";
    pids += std::to_string(PQbackendPID(c.get()));
  }
  pids += "}";
  auto [asking, done] = base::WithTimeout(ctx, kCancelWaitMs);
  base::Status asked = [&]() -> base::Status {
    if (!canceller_) {
      ZUVI_ASSIGN_OR_RETURN(canceller_, PgConnect(asking, conninfo_));
    }
    auto r = PgExec(asking, canceller_.get(),
                    "SELECT pg_cancel_backend(pid) FROM unnest($1::int[]) AS pid", {pids});
    if (!r) return base::Err(std::move(r).error());
    return {};
  }();
  done();
  if (asked) return false;  // the connections close as they go
  // Not asked (the server does not answer, or the canceller's connection broke): its connection
  // goes, and the cut ones wait for the next pass.
  canceller_.reset();
  std::lock_guard lock(mu_);
  for (PgConn& c : cut) cut_.push_back(std::move(c));
  return base::Err(base::Wrap(std::move(asked).error(), "relay store: the server was not asked"));
}

}  // namespace zuvi::relay
