#include "app/desktop/cmd/duvi-rererid/cue_entry.h"

#include <filesystem>

#include "app/desktop/internal/cue/request_id.h"
#include "base/fs.h"
#include "internal/localapi/localapi.h"
#include "internal/localpaths/localpaths.h"
#include "internal/quickopen/quickopen.h"
#include "platform/paths.h"

namespace zuvi::desktopcli {

namespace {

constexpr int64_t kCueServiceMs = 1'000;
constexpr int64_t kCueTriggerMs = 15'000;

// The path with its links resolved (kept as given when that fails), cleaned.
std::string CueFinalPath(const std::string& path) {
  return localpaths::CleanPath(localpaths::EvalSymlinks(path).value_or(path));
}

}  // namespace

base::Result<std::pair<std::string, std::string>> ResolveRunningCueService() {
  ZUVI_ASSIGN_OR_RETURN(std::string dir, localpaths::ResolveDir());
  base::Result<base::FileInfo> info = base::Stat(dir);
  if (!info) {
    if (info.error().Is(base::kErrNotExist)) {
      return base::Err("profile is not initialized and vazez is not running");
    }
    return base::Err(std::move(info).error());
  }
  if (!info->IsDir()) return base::Err("invalid profile directory");
  dir = CueFinalPath(dir);
  std::string socket = platform::GetEnv("ZUVI_SOCK");
  if (socket.empty()) socket = dir + "/zuvi.sock";
  api::Client client(socket);
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), kCueServiceMs);
  api::Reply<api::Instance> inst = client.Service(ctx);
  if (!inst) return base::Err(base::Wrap(inst.error(), "vazez is not running or unavailable"));
  std::string served = inst->directory;
  if (!served.empty() && !served.starts_with('/')) {
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(served, ec);
    if (!ec) served = abs.string();
  }
  if (CueFinalPath(served) != dir) return base::Err("vazez socket belongs to a different profile");
  if (inst->retiring || inst->mode == api::kModeCLITemporary) {
    return base::Err("current vazez service is unavailable for Cue");
  }
  return std::make_pair(dir, socket);
}

base::Status RunCueTriggerEntry() {
  ZUVI_ASSIGN_OR_RETURN(auto service, ResolveRunningCueService());
  api::Client client(service.second);
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), kCueTriggerMs);
  api::Reply<api::CueTriggerResponse> r =
      client.TriggerCue(ctx, "", "", cue::NewRequestID("cue-trigger-"));
  if (!r) return base::Err(r.error());
  if (!r->triggered || !r->result) return {};
  return quickopen::ExecuteActionOutput(r->result);
}

}  // namespace zuvi::desktopcli
