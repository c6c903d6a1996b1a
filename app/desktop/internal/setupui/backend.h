// What the setup screen needs of the profile's setup flow and of the desktop: the desktop state,
// detection and choice of the previous version's data directory, the import run, the credential
// store reader and the folder picker. FlowBackend binds them to a setupflow::Flow and the system's
// facilities; tests give their own.
//
// Thread safety: detect, default_source, run, secret_reader and pick_folder are called on worker
// threads; the others on the UI thread. FlowBackend's functions may run concurrently (the Flow
// serialises itself).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "app/desktop/internal/setupflow/flow.h"
#include "base/context.h"
#include "base/error.h"
#include "engine/v1import/report.h"
#include "internal/v1migration/source.h"
#include "platform/file_dialogs.h"

namespace zuvi::setupui {

struct Backend {
  // The source remembered in the desktop state ("" when none) and whether a migration is owed.
  std::function<std::string()> remembered_source;
  std::function<bool()> migration_pending;
  std::function<base::Status(std::string_view dir)> select_source;
  std::function<base::Result<bool>(std::string_view dir)> detect;
  // The previous version's default data directory.
  std::function<base::Result<std::string>()> default_source;
  std::function<base::Status(const base::Context& ctx, std::span<const uint8_t> passphrase,
                             const v1migration::CredentialReader& reader,
                             const setupflow::ProgressFn& progress, v1migration::Report& report)>
      run;
  // A reader of the system credential store bound to ctx (ctx outlives it).
  std::function<v1migration::CredentialReader(const base::Context& ctx)> secret_reader;
  // Blocks until the user chose a folder ("" when cancelled) or ctx ended.
  std::function<base::Result<std::string>(const base::Context& ctx,
                                          const platform::FolderDialogOptions& options)>
      pick_folder;
};

// flow must outlive the backend; dialogs null: the system's file dialogs.
Backend FlowBackend(setupflow::Flow* flow,
                    std::shared_ptr<platform::FileDialogs> dialogs = nullptr);

}  // namespace zuvi::setupui
