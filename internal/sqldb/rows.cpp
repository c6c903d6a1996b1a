#include "internal/sqldb/rows.h"

#include <utility>

#include "internal/sqldb/connection.h"
#include "internal/sqldb/sqldb.h"

namespace zuvi::sqldb {

int Columns::ColumnCount() const { return stmt_ ? sqlite3_column_count(stmt_) : 0; }

std::string_view Columns::ColumnName(int i) const {
  const char* name = stmt_ ? sqlite3_column_name(stmt_, i) : nullptr;
  return name ? std::string_view(name) : std::string_view();
}

bool Columns::IsNull(int i) const { return !stmt_ || sqlite3_column_type(stmt_, i) == SQLITE_NULL; }

int64_t Columns::Int64(int i) const { return stmt_ ? sqlite3_column_int64(stmt_, i) : 0; }

double Columns::Double(int i) const { return stmt_ ? sqlite3_column_double(stmt_, i) : 0.0; }

std::string_view Columns::Text(int i) const {
  if (!stmt_) return {};
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
  if (p == nullptr) return {};
  return {p, static_cast<size_t>(sqlite3_column_bytes(stmt_, i))};
}

std::span<const uint8_t> Columns::Blob(int i) const {
  if (!stmt_) return {};
  const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, i));
  if (p == nullptr) return {};
  return {p, static_cast<size_t>(sqlite3_column_bytes(stmt_, i))};
}

Rows::Rows(internal::StmtLease lease, internal::CallScope scope, base::Context ctx)
    : lease_(std::move(lease)), scope_(std::move(scope)), ctx_(std::move(ctx)) {
  stmt_ = lease_.get();
}

Rows::Rows(Rows&& other) noexcept
    : lease_(std::move(other.lease_)),
      scope_(std::move(other.scope_)),
      ctx_(other.ctx_),
      err_(std::move(other.err_)),
      done_(std::exchange(other.done_, true)),
      owner_(std::move(other.owner_)) {
  stmt_ = std::exchange(other.stmt_, nullptr);
}

Rows& Rows::operator=(Rows&& other) noexcept {
  if (this != &other) {
    Finish();
    owner_.reset();
    lease_ = std::move(other.lease_);
    scope_ = std::move(other.scope_);
    ctx_ = other.ctx_;
    err_ = std::move(other.err_);
    done_ = std::exchange(other.done_, true);
    owner_ = std::move(other.owner_);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Rows::~Rows() {
  Finish();
  owner_.reset();  // after the statement went back to its connection
}

void Rows::Finish() {
  done_ = true;
  stmt_ = nullptr;
  lease_.Release();
  scope_.End();
}

bool Rows::Next() {
  if (done_) return false;
  internal::Connection* c = lease_.conn();
  if (auto st = ctx_.Err(); !st) {
    err_ = std::move(st);
  } else if (auto rc = c->Step(ctx_, lease_.get()); !rc) {
    err_ = base::Err(std::move(rc).error());
  } else if (*rc == SQLITE_ROW) {
    return true;
  }
  Finish();
  owner_.reset();
  return false;
}

base::Status Rows::Err() const { return err_; }

base::Status Rows::Close() {
  Finish();
  owner_.reset();
  return err_;
}

Row::Row(Rows rows) : rows_(std::move(rows)) { stmt_ = rows_.lease_.get(); }

Row::Row(Row&& other) noexcept : rows_(std::move(other.rows_)) {
  stmt_ = std::exchange(other.stmt_, nullptr);
}

Row& Row::operator=(Row&& other) noexcept {
  if (this != &other) {
    rows_ = std::move(other.rows_);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

}  // namespace zuvi::sqldb
