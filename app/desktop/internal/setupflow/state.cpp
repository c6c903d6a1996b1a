#include "app/desktop/internal/setupflow/state.h"

#include "app/desktop/internal/setupflow/paths.h"
#include "base/defer.h"
#include "base/fs.h"

namespace zuvi::setupflow {

namespace json = base::json;

namespace {

constexpr size_t kMaxStateBytes = 1 << 20;

}  // namespace

base::Result<ReadResult> ReadDesktopState(std::string_view dir) {
  auto bytes = base::ReadFile(internal::Join(dir, kSetupFile), kMaxStateBytes);
  if (!bytes) {
    if (bytes.error().Is(base::kErrNotExist)) return ReadResult{};
    return base::Err(bytes.error());
  }
  auto doc = json::Parse(*bytes);
  if (!doc || doc->kind() != json::Value::Kind::kObject) {
    return base::Err("invalid desktop setup state");
  }
  ReadResult out;
  if (!json::Decode(*doc, out.state)) return base::Err("invalid desktop setup state");
  out.present = true;
  return out;
}

base::Status Save(std::string_view dir, const State& state) {
  ZUVI_RETURN_IF_ERROR(base::MkdirAll(dir, 0700));
  ZUVI_ASSIGN_OR_RETURN(std::string text, json::Marshal(state));
  text += '\n';
  ZUVI_ASSIGN_OR_RETURN(base::File tmp, base::CreateStagingFile(dir, kTempPrefix));
  const std::string tmp_path = tmp.name();
  bool renamed = false;
  base::Defer cleanup([&] {
    if (!renamed) (void)base::Remove(tmp_path);
  });
  ZUVI_RETURN_IF_ERROR(tmp.Write(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size())));
  ZUVI_RETURN_IF_ERROR(tmp.Sync());
  ZUVI_RETURN_IF_ERROR(tmp.Close());
  ZUVI_RETURN_IF_ERROR(base::Rename(tmp_path, internal::Join(dir, kSetupFile)));
  renamed = true;
  return {};
}

}  // namespace zuvi::setupflow
