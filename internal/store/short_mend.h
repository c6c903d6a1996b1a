// The short-term index's file found damaged, made anew while the store serves: everything in it
// is derived from zuvi.db's search documents, so its damage never marks zuvi.db, stops no write
// and needs no recovery by hand.
//
// Both connections attach the file with a mark of its own (sqldb::Options::attached), which a
// statement that meets damage there sets. The next lease of the write connection remakes the file
// empty (RemakeShortIndex) and takes the mark off; the index is then built again as after any
// unclean close, while searches test short terms by containment. The search connection attaches
// the new file at its next lease.
//
// Thread safety: the hooks run under their handle's lease; the mark and the generation are
// atomic, so the two handles may lease at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "base/error.h"
#include "internal/sqldb/damage.h"
#include "internal/store/conn.h"

namespace zuvi::store::internal {

class ShortIndexMend {
 public:
  explicit ShortIndexMend(std::filesystem::path index_path);

  // The attachment both handles' options carry.
  sqldb::Options::Attached Attached() const;
  bool damaged() const { return damage_->damaged(); }
  // How many times the file was remade.
  uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

  // Has the file remade at the write connection's next lease (its documents were made again).
  void Invalidate() { damage_->Set("its documents were made again"); }
  // The write handle's lease hook: remakes a file marked damaged, then calls the remade callback.
  base::Status OnWriteLease(db::Conn& conn);
  // The search handle's: attaches the file the write connection made since its last lease.
  base::Status OnSearchLease(db::Conn& conn);
  // Called after each remake on the thread that holds the write lease (the store starts the
  // index's rebuild); set once before the store serves.
  void SetOnRemade(std::function<void()> fn) { on_remade_ = std::move(fn); }

 private:
  const std::filesystem::path path_;
  const std::shared_ptr<sqldb::DamageMark> damage_;
  std::atomic<uint64_t> generation_{0};
  uint64_t search_seen_ = 0;  // guarded by the search handle's lease
  std::function<void()> on_remade_;
};

}  // namespace zuvi::store::internal
