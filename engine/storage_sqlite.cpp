#include <utility>

#include "engine/storage.h"
#include "internal/store/store.h"

namespace zuvi::engine {
namespace {

class SqliteStorage final : public Storage {
 public:
  explicit SqliteStorage(std::unique_ptr<store::Store> st) : st_(std::move(st)) {}

  base::Result<std::optional<std::vector<uint8_t>>> Meta(std::string_view key) override {
    return st_->Meta(key);
  }
  base::Status SetMeta(std::string_view key, std::span<const uint8_t> value) override {
    return st_->SetMeta(key, value);
  }
  base::Status SetMetaDurable(const base::Context& ctx, std::string_view key,
                              std::span<const uint8_t> value) override {
    return st_->SetMetaDurable(ctx, key, value);
  }
  base::Result<HistoryCapacity> ImportCapacity() override {
    ZUVI_ASSIGN_OR_RETURN(store::ImportLimits limits, st_->HistoryImportLimits());
    return HistoryCapacity{limits.MaxItems, limits.MaxBytes, limits.MaxStoredBytes};
  }
  base::Status InterruptPending(int64_t now_ms) override {
    ZUVI_RETURN_IF_ERROR(st_->InterruptPending(now_ms));
    return {};
  }
  store::Store& Db() override { return *st_; }
  base::Status Close() override { return st_->Close(); }

 private:
  std::unique_ptr<store::Store> st_;
};

}  // namespace

base::Result<std::unique_ptr<Storage>> OpenSqliteStorage(const std::string& db_path,
                                                         base::Clock& clock) {
  ZUVI_ASSIGN_OR_RETURN(auto st, store::Store::Open(db_path, clock));
  return std::unique_ptr<Storage>(std::make_unique<SqliteStorage>(std::move(st)));
}

}  // namespace zuvi::engine
