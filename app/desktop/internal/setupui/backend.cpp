#include "app/desktop/internal/setupui/backend.h"

#include <mutex>
#include <utility>

#include "internal/localpaths/localpaths.h"
#include "internal/v1migration/credential_store.h"
#include "internal/v1migration/errors.h"

namespace zuvi::setupui {

Backend FlowBackend(setupflow::Flow* flow, std::shared_ptr<platform::FileDialogs> dialogs) {
  Backend b;
  b.remembered_source = [flow] { return flow->State().source; };
  b.migration_pending = [flow] { return flow->MigrationPending(); };
  b.select_source = [flow](std::string_view dir) { return flow->SelectSource(dir); };
  b.detect = [](std::string_view dir) { return setupflow::Detect(dir); };
  b.default_source = []() -> base::Result<std::string> {
    base::Result<std::string> dir = localpaths::V1DataDir();
    // Without a place for the previous version there is nothing it could have left.
    if (!dir) return base::Err(v1migration::kErrSourceFormat);
    return dir;
  };
  b.run = [flow](const base::Context& ctx, std::span<const uint8_t> passphrase,
                 const v1migration::CredentialReader& reader, const setupflow::ProgressFn& progress,
                 v1migration::Report& report) {
    return flow->Run(ctx, passphrase, reader, progress, report);
  };
  b.secret_reader = [](const base::Context& ctx) -> v1migration::CredentialReader {
    return [&ctx](std::string_view service, std::string_view name) {
      return v1migration::ReadSecretContext(ctx, service, name);
    };
  };
  // The system's dialogs are looked up on the picker's worker the first time (that may ask the
  // session bus).
  struct Dialogs {
    std::once_flag once;
    std::shared_ptr<platform::FileDialogs> impl;
  };
  auto shared = std::make_shared<Dialogs>();
  shared->impl = std::move(dialogs);
  b.pick_folder = [shared](const base::Context& ctx, const platform::FolderDialogOptions& o) {
    std::call_once(shared->once, [&] {
      if (!shared->impl) shared->impl = platform::NewSystemFileDialogs();
    });
    return shared->impl->Folder(ctx, o);
  };
  return b;
}

}  // namespace zuvi::setupui
