// The Engine's content calls: each passes the entry guard, then runs its component.
#include "engine/content/content_import.h"
#include "engine/content/content_open_path.h"
#include "engine/content/content_reader.h"
#include "engine/core.h"
#include "engine/engine.h"
#include "engine/history/history_content.h"

namespace zuvi::engine {

base::Result<ContentHandle> Engine::ImportContent(const base::Context& ctx,
                                                  const ContentInput& input) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, life_->Enter(ctx));
  return core_->importer->Import(ctx, input);
}

base::Result<ContentHandle> Engine::RetainContent(const base::Context& ctx,
                                                  std::string_view content_id) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, life_->Enter(ctx));
  return core_->content->Retain(content_id);
}

base::Status Engine::ReleaseContent(const base::Context& ctx, std::string_view lease_id) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, life_->Enter(ctx));
  return core_->content->Release(lease_id);
}

base::Result<std::unique_ptr<ContentReader>> Engine::ReadContent(const base::Context& ctx,
                                                                 std::string_view lease_id,
                                                                 std::string_view part_id) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, life_->Enter(ctx));
  return ReadContentPart(*core_->content, ctx, lease_id, part_id);
}

base::Result<std::string> Engine::LocalFilePath(const base::Context& ctx, std::string_view lease_id,
                                                std::string_view part_id) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, life_->Enter(ctx));
  return LocalFilePathOf(*core_->content, lease_id, part_id);
}

base::Result<std::string> Engine::FileReference(const base::Context& ctx, std::string_view lease_id,
                                                std::string_view part_id) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, life_->Enter(ctx));
  return FileReferenceOf(*core_->content, ctx, lease_id, part_id);
}

base::Result<ContentHandle> Engine::RetainHistoryContent(const base::Context& ctx,
                                                         std::string_view history_id) {
  return core_->history_content->Retain(ctx, history_id, false);
}

base::Result<ContentHandle> Engine::RetainHistoryPart(const base::Context& ctx,
                                                      std::string_view history_id, size_t part) {
  return core_->history_content->RetainPart(ctx, history_id, part, false);
}

base::Result<std::string> Engine::ResolveHistoryOpenPath(const base::Context& ctx,
                                                         std::string_view history_id) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, life_->Enter(ctx));
  if (history_id.empty()) return Fail(codes::kInvalidArgument, "HistoryID is required");
  ZUVI_ASSIGN_OR_RETURN(std::shared_ptr<ContentObj> c,
                        core_->history_content->Load(ctx, history_id, false));
  std::string path = ContentOpenPath(*c);
  core_->content->Unref(*c);
  if (path.empty()) {
    return Fail(codes::kUnavailable, "source file or directory is not available on disk");
  }
  return path;
}

base::Result<ContentHandle> Engine::RetainHistoryForSend(const base::Context& ctx,
                                                         std::string_view history_id) {
  return core_->history_content->Retain(ctx, history_id, true);
}

}  // namespace zuvi::engine
