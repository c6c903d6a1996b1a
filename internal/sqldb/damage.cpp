#include "internal/sqldb/damage.h"

#include <fmt/format.h>

namespace zuvi::sqldb {

void DamageMark::Set(std::string_view finding) {
  std::lock_guard lock(mu_);
  if (damaged_.load(std::memory_order_relaxed)) return;
  finding_ = finding;
  damaged_.store(true, std::memory_order_release);
}

void DamageMark::SetChecked(std::string_view faults) {
  std::lock_guard lock(mu_);
  finding_ = faults;
  damaged_.store(true, std::memory_order_release);
}

void DamageMark::Clear() {
  std::lock_guard lock(mu_);
  finding_.clear();
  damaged_.store(false, std::memory_order_release);
}

std::string DamageMark::finding() const {
  std::lock_guard lock(mu_);
  return finding_;
}

base::Error DamageMark::Error() const {
  return base::Error(kErrDamaged,
                     fmt::format("the database file {} is damaged ({}); it is left as it is and "
                                 "nothing is written to it",
                                 path_.string(), finding()));
}

}  // namespace zuvi::sqldb
