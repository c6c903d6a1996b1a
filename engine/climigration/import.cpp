#include "engine/climigration/import.h"

#include "base/defer.h"
#include "base/fs.h"
#include "internal/servicelaunch/servicelaunch.h"
#include "internal/v1migration/directories.h"
#include "internal/v1migration/errors.h"

namespace zuvi::climigration {

base::Error ImportError(std::string reason, base::Error cause) {
  const std::string message = cause.message();
  return base::Error(kErrImport, message)
      .WithDetail(std::make_shared<ImportFailure>(std::move(reason), std::move(cause)));
}

const ImportFailure* AsImportFailure(const base::Error& err) { return err.As<ImportFailure>(); }

namespace {

std::unexpected<base::Error> Fail(std::string reason, std::string_view message) {
  return base::Err(ImportError(std::move(reason), base::Error(std::string(message))));
}
std::unexpected<base::Error> Fail(std::string reason, base::Error cause) {
  return base::Err(ImportError(std::move(reason), std::move(cause)));
}

}  // namespace

base::Result<std::string> ValidateSource(std::string_view source, std::string_view target,
                                         bool structural_only) {
  auto info = base::Stat(std::string(source) + "/vault/keyslot.json");
  if (!info || !info->IsRegular() || info->size > kMaxKeyslotBytes) {
    return Fail("source_invalid", base::Error(v1migration::kErrSourceFormat));
  }
  if (auto st = v1migration::ValidateDirectories(source, target); !st) {
    return Fail("source_target_overlap", st.error());
  }
  if (structural_only) return std::string();
  auto digest = KeyslotSHA256(source);
  if (!digest) return Fail("source_invalid", digest.error());
  auto state = Read(target);
  if (state && state->status == "pending" && state->source_id.empty() &&
      !state->keyslot_sha256.empty() && state->keyslot_sha256 != *digest) {
    return Fail("source_mismatch",
                "complete the pending source before importing a different source");
  }
  return digest;
}

base::Status Import(const base::Context& ctx, std::unique_ptr<v1migration::Source>& source,
                    const ImportOptions& o, v1migration::Report& report) {
  report = v1migration::Report{};
  v1migration::RunOptions run;
  run.progress = o.progress;
  run.open_target = o.open_target;
  const v1migration::TargetOpener open =
      o.open_target ? o.open_target : v1migration::OpenEngineTarget;
  if (o.dry_run) {
    run.dry_run = true;
    return v1migration::Run(ctx, *source, o.target, run, report);
  }
  if (!base::MkdirAll(o.target, 0700)) {
    return Fail("target_unavailable", "cannot create migration target directory");
  }
  auto resolved = base::Canonical(o.target);
  if (!resolved) return Fail("target_unavailable", "cannot resolve migration target");
  const std::string dir = *resolved;

  auto unlock = servicelaunch::LockContext(ctx, dir);
  if (!unlock) {
    if (ctx.Done()) return Fail("cancelled", ctx.Err().error());
    return Fail("lock_failed", "cannot acquire profile transition lock");
  }
  base::Defer release([&unlock] { (*unlock)(); });
  if (ctx.Done()) return Fail("cancelled", ctx.Err().error());

  // A damaged state file is kept aside and the run goes on as without one; one that cannot be
  // read at all stops the run.
  base::Result<State> profile = Profile(dir);
  if (!profile && profile.error().Is(kErrDamagedState)) {
    const std::string file = dir + "/" + std::string(kStateFile);
    const std::string kept = file + std::string(kDamagedSuffix);
    if (!base::Rename(file, kept)) {
      return Fail("state_unavailable", "cannot set the damaged migration state aside");
    }
    if (o.damaged_state) o.damaged_state(kept, profile.error());
    profile = Profile(dir);
  }
  if (!profile) return Fail("state_unavailable", profile.error());
  const State previous = std::move(*profile);
  const std::string mismatch = "complete the pending source before importing a different source";
  if (previous.status == "pending" && previous.source_id.empty() &&
      !previous.keyslot_sha256.empty()) {
    auto now = KeyslotSHA256(o.source_dir);
    if (!now || *now != o.keyslot_sha256) return Fail("source_mismatch", mismatch);
  }
  if (previous.status == "pending") {
    const bool ok =
        !previous.source_id.empty()
            ? (source->ID().empty() || source->ID() == previous.source_id)
            : (previous.keyslot_sha256.empty() || previous.keyslot_sha256 == o.keyslot_sha256);
    if (!ok) return Fail("source_mismatch", mismatch);
  }

  // The probe: an engine that cannot take the data directory (a running service holds it) stops
  // the import before any state is written.
  auto db_info = base::Stat(dir + "/zuvi.db");
  if (db_info) {
    auto probe = open(ctx, dir);
    if (!probe) return Fail("target_unavailable", probe.error());
    if (!(*probe)->Close(base::Context::Background())) {
      return Fail("target_unavailable", "cannot close migration target probe");
    }
  } else if (!db_info.error().Is(base::kErrNotExist)) {
    return Fail("target_unavailable", "cannot inspect migration target");
  }

  State pending;
  pending.status = "pending";
  pending.initialized = previous.Ready();
  pending.outcome = previous.outcome;
  pending.resume_desktop = previous.resume_desktop;
  pending.source = o.source_dir;
  pending.source_service = o.source_service;
  pending.source_id = source->ID();
  pending.keyslot_sha256 = o.keyslot_sha256;
  if (!Write(dir, pending)) return Fail("state_unavailable", "cannot update migration state");

  v1migration::Report result;
  auto st = v1migration::Run(ctx, *source, dir, run, result);
  if (!st || result.status == "partial") {
    report = result;
    return st;
  }
  if (ctx.Done()) return Fail("cancelled", ctx.Err().error());
  if (result.status != "complete") return Fail("migration_failed", "migration did not complete");

  const std::string source_id = source->ID();
  if (!source->Close()) {
    return Fail("source_close_failed", "cannot close source; migration remains incomplete");
  }
  auto engine = open(ctx, dir);
  if (!engine) return Fail("target_unavailable", engine.error());
  State complete;
  complete.status = "complete";
  complete.outcome = "imported";
  complete.source_id = source_id;
  const std::function<base::Status(std::string_view, const State&)> write =
      o.write ? o.write : std::function<base::Status(std::string_view, const State&)>(Write);
  if (!write(dir, complete)) {
    (void)(*engine)->Close(base::Context::Background());
    return Fail("state_unavailable", "cannot publish migration state");
  }
  if (!(*engine)->Close(base::Context::Background())) {
    return Fail("target_unavailable", "cannot close migration target probe");
  }
  report = result;
  return {};
}

}  // namespace zuvi::climigration
