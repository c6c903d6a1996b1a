// The import of an opened previous-version source into a profile's data directory through the
// engine in migration mode, followed by a second walk that reads every imported item back from a
// fresh engine instance and compares it with the source.
//
//   v1migration::Report report;
//   base::Status st = v1migration::Run(ctx, *source, target, {.dry_run = false}, report);
//
// Thread safety: runs on the caller's thread; the source and target are used by it alone.
#pragma once

#include <functional>
#include <string>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "engine/v1import/report.h"
#include "engine/v1import/target.h"
#include "internal/v1migration/source.h"

namespace zuvi::v1migration {

struct RunOptions {
  bool dry_run = false;
  std::function<void(const Progress&)> progress;
  // Opens each engine instance; the engine in migration mode by default.
  TargetOpener open_target;
  // The clock the history retention is measured by; the real clock when null.
  const base::Clock* clock = nullptr;
};

// Runs the import. report is filled in every case, also when an error is returned; its status is
// "failed" on an error, "cancelled" when a walk ended because ctx ended.
base::Status Run(const base::Context& ctx, Source& source, const std::string& target,
                 const RunOptions& options, Report& report);

// Compares one imported item with its source record: times, tags, and every part's MIME type,
// size and SHA-256 (representations before files). A mismatch is kErrContentMissing.
base::Status VerifyRecord(const base::Context& ctx, Target& target, const std::string& history_id,
                          const Record& record);

}  // namespace zuvi::v1migration
