// The history store an import writes to: the engine in migration mode, behind the few calls the
// import uses, so that tests can put faults between the run and a real engine.
//
// Thread safety: a Target is used by the run's thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "engine/engine.h"

namespace zuvi::v1migration {

class Target {
 public:
  virtual ~Target() = default;
  virtual base::Result<std::optional<std::string>> LookupHistoryImport(
      const base::Context& ctx, std::string_view source, std::string_view record_id) = 0;
  virtual base::Result<engine::HistoryImportResult> ImportHistory(
      const base::Context& ctx, const engine::HistoryImportRequest& req) = 0;
  virtual base::Status ImportHistoryTags(const base::Context& ctx,
                                         const std::vector<std::string>& tags) = 0;
  virtual base::Result<engine::HistoryItem> GetItem(const base::Context& ctx,
                                                    std::string_view id) = 0;
  virtual base::Result<engine::HistoryItem> UpdateItem(const base::Context& ctx,
                                                       const engine::UpdateItemRequest& req) = 0;
  virtual base::Result<engine::ContentHandle> RetainHistoryContent(const base::Context& ctx,
                                                                   std::string_view id) = 0;
  virtual base::Result<std::unique_ptr<base::Reader>> ReadContent(const base::Context& ctx,
                                                                  std::string_view lease_id,
                                                                  std::string_view part_id) = 0;
  virtual base::Status ReleaseContent(const base::Context& ctx, std::string_view lease_id) = 0;
  virtual base::Status Close(const base::Context& ctx) = 0;
};

// Opens a target on a canonical data directory.
using TargetOpener =
    std::function<base::Result<std::unique_ptr<Target>>(const base::Context&, const std::string&)>;

// The engine in migration mode (only the data directory and the mode set).
base::Result<std::unique_ptr<Target>> OpenEngineTarget(const base::Context& ctx,
                                                       const std::string& data_dir);

}  // namespace zuvi::v1migration
