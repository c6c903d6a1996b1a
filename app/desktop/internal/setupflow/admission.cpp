#include "app/desktop/internal/setupflow/flow.h"
#include "app/desktop/internal/setupflow/paths.h"
#include "base/fs.h"

namespace zuvi::setupflow {

namespace {

bool Blocks(const climigration::State& s) {
  return s.resume_desktop || (s.status == "pending" && !s.Ready());
}

}  // namespace

base::Status CheckAdmission(std::string_view dir) {
  ZUVI_ASSIGN_OR_RETURN(std::string abs, internal::Absolute(dir));
  auto info = base::Stat(abs);
  if (!info) {
    if (info.error().Is(base::kErrNotExist)) return base::Err(kErrSetupRequired);
    return base::Err(info.error());
  }
  if (!info->IsDir()) return base::Err("invalid profile directory");
  ZUVI_ASSIGN_OR_RETURN(climigration::State profile, climigration::Profile(abs));
  ZUVI_ASSIGN_OR_RETURN(ReadResult desktop, ReadDesktopState(abs));
  if (Blocks(profile)) return base::Err(kErrMigrationPending);
  if (profile.Ready()) return {};
  if (desktop.present) return base::Err(kErrSetupRequired);
  auto db = base::Stat(internal::Join(abs, "zuvi.db"));
  if (!db) {
    if (db.error().Is(base::kErrNotExist)) return base::Err(kErrSetupRequired);
    return base::Err(db.error());
  }
  if (!db->IsRegular() || db->size == 0) return base::Err("invalid existing v2 database");
  // The command-line tool may have begun a migration between the two reads.
  ZUVI_ASSIGN_OR_RETURN(climigration::State again, climigration::Profile(abs));
  if (Blocks(again)) return base::Err(kErrMigrationPending);
  return {};
}

}  // namespace zuvi::setupflow
