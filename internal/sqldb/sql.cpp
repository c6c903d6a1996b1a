#include "internal/sqldb/sql.h"

namespace zuvi::sqldb {

Sql Sql::Placeholders(size_t n) {
  Sql out;
  out.owned_ = std::make_unique<std::string>();
  if (n == 0) return out;
  out.owned_->reserve(n * 3 - 2);
  *out.owned_ += '?';
  for (size_t i = 1; i < n; ++i) *out.owned_ += ", ?";
  return out;
}

Sql& Sql::operator+=(const Sql& other) {
  const std::string_view more = other.text();
  if (!owned_) {
    owned_ = std::make_unique<std::string>();
    owned_->reserve(literal_.size() + more.size());
    owned_->assign(literal_);
  }
  owned_->append(more);
  return *this;
}

}  // namespace zuvi::sqldb
