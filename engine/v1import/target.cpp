#include "engine/v1import/target.h"

namespace zuvi::v1migration {

namespace {

class ContentReaderBox final : public base::Reader {
 public:
  explicit ContentReaderBox(std::unique_ptr<engine::ContentReader> r) : r_(std::move(r)) {}
  ~ContentReaderBox() override { (void)r_->Close(); }
  base::Result<size_t> Read(std::span<uint8_t> buf) override { return r_->Read(buf); }

 private:
  std::unique_ptr<engine::ContentReader> r_;
};

class EngineTarget final : public Target {
 public:
  explicit EngineTarget(std::unique_ptr<engine::Engine> e) : e_(std::move(e)) {}
  ~EngineTarget() override {
    if (!closed_) (void)e_->Close(base::Context::Background());
  }

  base::Result<std::optional<std::string>> LookupHistoryImport(
      const base::Context& ctx, std::string_view source, std::string_view record_id) override {
    return e_->LookupHistoryImport(ctx, source, record_id);
  }
  base::Result<engine::HistoryImportResult> ImportHistory(
      const base::Context& ctx, const engine::HistoryImportRequest& req) override {
    return e_->ImportHistory(ctx, req);
  }
  base::Status ImportHistoryTags(const base::Context& ctx,
                                 const std::vector<std::string>& tags) override {
    return e_->ImportHistoryTags(ctx, tags);
  }
  base::Result<engine::HistoryItem> GetItem(const base::Context& ctx,
                                            std::string_view id) override {
    return e_->GetItem(ctx, id);
  }
  base::Result<engine::HistoryItem> UpdateItem(const base::Context& ctx,
                                               const engine::UpdateItemRequest& req) override {
    return e_->UpdateItem(ctx, req);
  }
  base::Result<engine::ContentHandle> RetainHistoryContent(const base::Context& ctx,
                                                           std::string_view id) override {
    return e_->RetainHistoryContent(ctx, id);
  }
  base::Result<std::unique_ptr<base::Reader>> ReadContent(const base::Context& ctx,
                                                          std::string_view lease_id,
                                                          std::string_view part_id) override {
    ZUVI_ASSIGN_OR_RETURN(auto r, e_->ReadContent(ctx, lease_id, part_id));
    return std::unique_ptr<base::Reader>(new ContentReaderBox(std::move(r)));
  }
  base::Status ReleaseContent(const base::Context& ctx, std::string_view lease_id) override {
    return e_->ReleaseContent(ctx, lease_id);
  }
  base::Status Close(const base::Context& ctx) override {
    closed_ = true;
    return e_->Close(ctx);
  }

 private:
  std::unique_ptr<engine::Engine> e_;
  bool closed_ = false;
};

}  // namespace

base::Result<std::unique_ptr<Target>> OpenEngineTarget(const base::Context& ctx,
                                                       const std::string& data_dir) {
  engine::Options o;
  o.data_dir = data_dir;
  o.migration_mode = true;
  ZUVI_ASSIGN_OR_RETURN(auto e, engine::Engine::New(ctx, std::move(o)));
  return std::unique_ptr<Target>(new EngineTarget(std::move(e)));
}

}  // namespace zuvi::v1migration
