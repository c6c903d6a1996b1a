#include <memory>

#include "app/desktop/internal/setupflow/flow.h"
#include "app/desktop/internal/setupflow/paths.h"
#include "base/defer.h"
#include "base/fs.h"
#include "engine/climigration/import.h"
#include "engine/core/error.h"
#include "engine/engine.h"

namespace zuvi::setupflow {

namespace {

bool InUse(const base::Error& err) { return engine::ErrorOf(err).code == "in_use"; }

bool Cancelled(const base::Context& ctx, const base::Error& err) {
  return ctx.Done() && (err.Is(base::kCanceled) || err.Is(base::kDeadlineExceeded));
}

// Opens and closes the engine on the profile to learn whether another instance holds it.
base::Status ProbeTarget(const base::Context& ctx, const std::string& dir) {
  auto db = base::Stat(internal::Join(dir, "zuvi.db"));
  if (!db) {
    if (db.error().Is(base::kErrNotExist)) return {};
    return base::Err(db.error());
  }
  engine::Options options;
  options.data_dir = dir;
  options.migration_mode = true;
  auto e = engine::Engine::New(ctx, std::move(options));
  if (!e) {
    if (InUse(e.error())) {
      return base::Err(base::Error(kErrMigrationTargetInUse)
                           .WithDetail(std::make_shared<TargetHeldBeforeSource>()));
    }
    return base::Err(e.error());
  }
  // The close must finish even when the caller's context has ended.
  return (*e)->Close(base::Context::Background());
}

std::string SourceService(const std::string& dir) {
  auto profile = climigration::Profile(dir);
  if (profile && profile->status == "pending" && !profile->source_service.empty()) {
    return profile->source_service;
  }
  return std::string(kDefaultSourceService);
}

}  // namespace

base::Status Flow::Run(const base::Context& ctx, std::span<const uint8_t> passphrase,
                       const v1migration::CredentialReader& reader, const ProgressFn& progress,
                       v1migration::Report& report) const {
  report = v1migration::Report{};
  report.status = "failed";
  if (ctx.Done()) {
    report.status = "cancelled";
    return ctx.Err();
  }
  const std::string source = State().source;
  ZUVI_ASSIGN_OR_RETURN(std::string digest, climigration::ValidateSource(source, target_, false));
  ZUVI_RETURN_IF_ERROR(ProbeTarget(ctx, target_));
  const std::string service = SourceService(target_);
  ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<v1migration::Source> opened,
                        v1migration::Source::Open(ctx, source, service, passphrase, reader));
  base::Defer close([&opened] {
    if (opened) (void)opened->Close();
  });
  climigration::ImportOptions options;
  options.source_dir = source;
  options.source_service = service;
  options.keyslot_sha256 = digest;
  options.target = target_;
  options.progress = progress;
  auto st = climigration::Import(ctx, opened, options, report);
  if (st) return st;
  if (Cancelled(ctx, st.error())) {
    report.status = "cancelled";
  } else if (report.status.empty()) {
    report.status = "failed";
  }
  if (InUse(st.error())) return base::Err(kErrMigrationTargetInUse);
  return st;
}

}  // namespace zuvi::setupflow
