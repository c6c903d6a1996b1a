// Whether a profile may be used by the desktop application and its service yet, or whether the
// setup wizard (first-run setup or the previous version's import) must run first; the wizard's
// import run; and the stateless admission check that the helper and the quick panel run before
// they touch a profile.
//
//   ZUVI_ASSIGN_OR_RETURN(auto flow, setupflow::Flow::Open(dir));
//   if (flow->Required()) { ...show the wizard... }
//
// Thread safety: the methods of one Flow are serialised by its mutex. Complete and BeginMigration
// hold it while they wait for the profile's cross-process transition lock. Run holds it only to
// copy the state and may run on a background thread. CheckAdmission and Detect take no locks.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "app/desktop/internal/setupflow/state.h"
#include "base/context.h"
#include "base/error.h"
#include "engine/climigration/state.h"
#include "engine/v1import/report.h"
#include "internal/v1migration/source.h"

namespace zuvi::setupflow {

inline const base::ErrorKind kErrSetupRequired{
    "profile setup is required; run duvi-rererid or zuvi init to initialize"};
inline const base::ErrorKind kErrMigrationPending{
    "v1 migration is pending; run duvi-rererid or zuvi migrate to finish migration"};
inline const base::ErrorKind kErrMigrationTargetInUse{"migration target is in use"};

// Attached to kErrMigrationTargetInUse when the probe found the profile held, before the source was
// opened and so before any credential was read.
struct TargetHeldBeforeSource : base::ErrorDetail {};
inline bool HeldBeforeSource(const base::Error& err) {
  return err.As<TargetHeldBeforeSource>() != nullptr;
}

// The previous version's credential service name, unless a pending migration names another.
inline constexpr std::string_view kDefaultSourceService = "RiraDeriDide";

using ProgressFn = std::function<void(const v1migration::Progress&)>;

class Flow {
 public:
  // Opens the setup state of dir. A profile new to the desktop gets its desktop-setup.json: empty
  // without a database, marked complete beside a usable non-empty zuvi.db.
  static base::Result<std::unique_ptr<Flow>> Open(std::string_view dir);

  Flow(const Flow&) = delete;
  Flow& operator=(const Flow&) = delete;

  const std::string& target() const { return target_; }

  // A copy of the desktop state.
  setupflow::State State() const;
  // A copy of the migration state.
  climigration::State Migration() const;
  // Whether the setup wizard must run.
  bool Required() const;
  bool MigrationPending() const;

  // Records dir, which must hold a previous-version data directory, as the chosen source.
  base::Status SelectSource(std::string_view dir);
  // Finishes setup before the runtime starts; skip_migration when the user leaves the wizard
  // without a completed migration. Waits for the transition lock until ctx ends.
  base::Status Complete(const base::Context& ctx, bool skip_migration);
  // Marks a migration begun from the running desktop application.
  base::Status BeginMigration(const base::Context& ctx);
  base::Status DismissAnnouncement(std::string_view id);
  base::Status DismissLightweightClosePrompt();

  // Probes the profile with the engine in migration mode, then imports the chosen source. report
  // is set on every path ("failed" with zero counts on an early failure, "cancelled" when ctx
  // ended). A profile held by another engine is kErrMigrationTargetInUse. The caller owns and
  // wipes passphrase (empty: the credential store is read through reader).
  base::Status Run(const base::Context& ctx, std::span<const uint8_t> passphrase,
                   const v1migration::CredentialReader& reader, const ProgressFn& progress,
                   v1migration::Report& report) const;

 private:
  Flow(std::string target, setupflow::State state, climigration::State profile);
  // Replaces and saves the desktop state; a failed save keeps the old one. REQUIRES: mu_ held.
  base::Status Update(setupflow::State next);

  mutable std::mutex mu_;
  const std::string target_;
  setupflow::State state_;
  climigration::State profile_;
};

// Whether dir holds a previous-version data directory: false without error when it does not exist;
// the unsupported-source error when it is not one.
base::Result<bool> Detect(std::string_view dir);

// Success when dir may be used; kErrSetupRequired or kErrMigrationPending otherwise. Writes
// nothing.
base::Status CheckAdmission(std::string_view dir);

}  // namespace zuvi::setupflow
