// The mark of a damaged database file: set by the first statement that finds the file damaged
// (SQLite's SQLITE_CORRUPT or SQLITE_NOTADB), or by a caller whose integrity check found faults.
// From then on no connection that shares the mark writes to the file: a statement that would write
// fails with kErrDamaged instead of running, a commit rolls back, and closing a connection never
// moves its log into the file. Reads go on, so what is still readable can be read.
//
// Thread safety: a DamageMark may be read and set from any thread.
#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zuvi::sqldb {

// A statement found the file damaged, or it was refused because the file is known to be.
inline const base::ErrorKind kErrDamaged{"sqldb: the database file is damaged"};

class DamageMark {
 public:
  explicit DamageMark(std::filesystem::path path) : path_(std::move(path)) {}
  DamageMark(const DamageMark&) = delete;
  DamageMark& operator=(const DamageMark&) = delete;

  // Marks the file damaged; the first finding is the one kept.
  void Set(std::string_view finding);
  // Marks the file damaged with the faults an integrity check listed, which say more than the
  // failure of a statement of the check that may have marked it already.
  void SetChecked(std::string_view faults);
  // Takes the mark off a file that has been made anew.
  void Clear();
  bool damaged() const { return damaged_.load(std::memory_order_acquire); }
  // What showed the damage first; empty while the file is not marked.
  std::string finding() const;
  const std::filesystem::path& path() const { return path_; }

  // kErrDamaged naming the file and the finding, for the refusals once the file is marked.
  base::Error Error() const;

 private:
  const std::filesystem::path path_;
  mutable std::mutex mu_;
  std::string finding_;  // guarded by mu_
  std::atomic<bool> damaged_{false};
};

}  // namespace zuvi::sqldb
