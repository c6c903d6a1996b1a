// The profile import: checks a proposed previous-version source against the target and a pending
// migration, then imports it under the profile's service-transition lock, recording the migration
// as pending before the run and as complete after it.
//
// Thread safety: Import holds the profile's transition lock for its whole duration, so two imports
// into one profile run one after the other.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "engine/climigration/state.h"
#include "engine/v1import/run.h"
#include "internal/v1migration/source.h"

namespace zuvi::climigration {

inline const base::ErrorKind kErrImport{"climigration: import failed"};

// The reason of an import failure (a code such as "source_mismatch") and its cause. The error's
// message is the cause's message alone.
struct ImportFailure final : base::ErrorDetail {
  ImportFailure(std::string r, base::Error c) : reason(std::move(r)), cause(std::move(c)) {}
  std::string reason;
  base::Error cause;
};
base::Error ImportError(std::string reason, base::Error cause);
const ImportFailure* AsImportFailure(const base::Error& err);

// Checks the key slot, the directories and a pending migration; returns the key slot digest
// (empty when structural_only).
base::Result<std::string> ValidateSource(std::string_view source, std::string_view target,
                                         bool structural_only);

struct ImportOptions {
  std::string source_dir;
  std::string source_service;
  std::string keyslot_sha256;
  std::string target;
  bool dry_run = false;
  std::function<void(const v1migration::Progress&)> progress;
  // Publishes the completed state; Write by default.
  std::function<base::Status(std::string_view dir, const State&)> write;
  // Opens the engine instances (the engine in migration mode by default).
  v1migration::TargetOpener open_target;
  // Told when the profile's state file was damaged: the run went on as without one, and the file
  // was kept at kept (optional).
  std::function<void(const std::string& kept, const base::Error& why)> damaged_state;
};

// Imports the opened source into the target profile. report is set on every path; an
// ImportFailure leaves it empty, a run's own error is returned unchanged with its report.
base::Status Import(const base::Context& ctx, std::unique_ptr<v1migration::Source>& source,
                    const ImportOptions& options, v1migration::Report& report);

}  // namespace zuvi::climigration
