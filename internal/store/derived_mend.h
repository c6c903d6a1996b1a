// A damaged zuvi.db whose lost pages all lie in what the store derives from the items or sets
// again (the indexes, the full-text index, the search tables, the order rows, the revision, the
// totals, the clock's reading and marks): those trees are made anew from the items and the file
// rewritten, so that it is sound again and the store goes on writing, without a recovery by hand.
//
// The damaged trees are found by a walk of every page of the file (SQLite's dbstat, which names
// the tree of each page it cannot read). A tree that holds anything else (the items, their
// parts, tags, sync state, search documents, devices and the rest) keeps the file marked damaged,
// as it was.
//
// Thread safety: runs on the caller's connection (REQUIRES: its lease held, no transaction open).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "internal/sqldb/damage.h"
#include "internal/store/conn.h"

namespace zuvi::store::internal {

// What a mend made again.
struct Mended {
  std::string trees;  // their names; empty when nothing was made again
  // The search documents were among them: every item is to be derived again, and the short-term
  // index with them.
  bool documents = false;
};

// Mends the file marked damaged by damage when every damaged tree is a derived one: takes the
// mark off, drops the damaged trees from the schema, creates them again from their definitions,
// fills them from the items (the revision's row at now_ms), rewrites the file without the lost
// pages and checks it. Gives what was made again (nothing when the damage lies elsewhere, or
// cannot be located, and the file stays marked). A mend that fails marks the file again with why.
base::Result<Mended> MendDerived(db::Conn& conn, const base::Context& ctx,
                                 sqldb::DamageMark& damage, int64_t now_ms);

// MendDerived for damage a statement finds while the store serves: the write handle's lease hook
// tries it once per damage found, before the caller writes.
//
// Thread safety: OnWriteLease runs under the write handle's lease.
class DerivedMend {
 public:
  DerivedMend(std::shared_ptr<sqldb::DamageMark> damage, base::Clock& clock)
      : damage_(std::move(damage)), clock_(clock) {}

  base::Status OnWriteLease(db::Conn& conn);
  // The mend itself, once per damage marked (the open's, before the store serves).
  base::Result<Mended> Mend(db::Conn& conn);
  // Called on the connection after each mend of OnWriteLease (the store forgets what it knew of
  // the damage and reads the ready marks again); set once before the store serves.
  void SetOnMended(std::function<base::Status(db::Conn&, const Mended&)> fn) {
    on_mended_ = std::move(fn);
  }

 private:
  const std::shared_ptr<sqldb::DamageMark> damage_;
  base::Clock& clock_;
  // Set once a mend of the damage marked was tried and could not be made.
  bool gave_up_ = false;  // guarded by the lease
  std::function<base::Status(db::Conn&, const Mended&)> on_mended_;
};

}  // namespace zuvi::store::internal
