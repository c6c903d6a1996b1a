#include "app/desktop/internal/setupflow/flow.h"

#include <algorithm>

#include "app/desktop/internal/setupflow/paths.h"
#include "base/defer.h"
#include "base/fs.h"
#include "base/text.h"
#include "internal/servicelaunch/servicelaunch.h"
#include "internal/v1migration/errors.h"

namespace zuvi::setupflow {

using internal::Join;

namespace {

constexpr std::string_view kDatabase = "zuvi.db";

// Whether a usable zuvi.db is there: false when missing, an error when it is not a non-empty
// regular file.
base::Result<bool> ExistingDatabase(const std::string& dir) {
  auto info = base::Stat(Join(dir, kDatabase));
  if (!info) {
    if (info.error().Is(base::kErrNotExist)) return false;
    return base::Err(info.error());
  }
  if (!info->IsRegular() || info->size == 0) return base::Err("invalid existing v2 database");
  return true;
}

// Holds the profile's transition lock until destroyed.
struct TransitionLock {
  servicelaunch::Unlock unlock;
  ~TransitionLock() {
    if (unlock) unlock();
  }
};

base::Result<std::unique_ptr<TransitionLock>> TakeLock(const base::Context& ctx,
                                                       const std::string& dir) {
  ZUVI_ASSIGN_OR_RETURN(auto unlock, servicelaunch::LockContext(ctx, dir));
  auto held = std::make_unique<TransitionLock>();
  held->unlock = std::move(unlock);
  return held;
}

}  // namespace

Flow::Flow(std::string target, setupflow::State state, climigration::State profile)
    : target_(std::move(target)), state_(std::move(state)), profile_(std::move(profile)) {}

base::Result<std::unique_ptr<Flow>> Flow::Open(std::string_view dir) {
  ZUVI_ASSIGN_OR_RETURN(std::string abs, internal::Absolute(dir));
  ZUVI_ASSIGN_OR_RETURN(ReadResult desktop, ReadDesktopState(abs));
  ZUVI_ASSIGN_OR_RETURN(climigration::State profile, climigration::Profile(abs));
  setupflow::State state = desktop.state;
  if (profile.status == "pending" && !profile.source.empty()) state.source = profile.source;
  std::unique_ptr<Flow> flow(new Flow(abs, std::move(state), std::move(profile)));
  if (!desktop.present && flow->profile_.status.empty()) {
    ZUVI_ASSIGN_OR_RETURN(bool database, ExistingDatabase(abs));
    if (database) {
      // The command-line tool may have begun a migration meanwhile; its record wins.
      ZUVI_ASSIGN_OR_RETURN(climigration::State again, climigration::Profile(abs));
      if (!again.status.empty()) {
        flow->state_.source = again.source;
        flow->profile_ = std::move(again);
        return flow;
      }
      flow->state_.complete = true;
      flow->profile_ = climigration::State{.status = "complete", .outcome = "fresh"};
    }
    ZUVI_RETURN_IF_ERROR(Save(abs, flow->state_));
  }
  return flow;
}

setupflow::State Flow::State() const {
  std::lock_guard lock(mu_);
  return state_;
}

climigration::State Flow::Migration() const {
  std::lock_guard lock(mu_);
  return profile_;
}

bool Flow::Required() const {
  std::lock_guard lock(mu_);
  if (!profile_.Ready()) return true;
  return profile_.resume_desktop;
}

bool Flow::MigrationPending() const {
  std::lock_guard lock(mu_);
  return profile_.status == "pending";
}

base::Status Flow::Update(setupflow::State next) {
  setupflow::State kept = std::move(state_);
  state_ = std::move(next);
  auto st = Save(target_, state_);
  if (!st) state_ = std::move(kept);
  return st;
}

base::Status Flow::SelectSource(std::string_view dir) {
  ZUVI_ASSIGN_OR_RETURN(bool found, Detect(dir));
  if (!found) return base::Err(v1migration::kErrSourceFormat);
  ZUVI_ASSIGN_OR_RETURN(std::string abs, internal::Absolute(dir));
  std::lock_guard lock(mu_);
  setupflow::State next = state_;
  next.source = abs;
  return Update(std::move(next));
}

base::Status Flow::DismissAnnouncement(std::string_view id) {
  const std::string trimmed(base::TrimSpace(id));
  if (trimmed.empty()) return {};
  std::lock_guard lock(mu_);
  const auto& list = state_.dismissed_announcements;
  if (std::find(list.begin(), list.end(), trimmed) != list.end()) return {};
  setupflow::State next = state_;
  next.dismissed_announcements.push_back(trimmed);
  auto& ids = next.dismissed_announcements;
  if (ids.size() > kMaxDismissedAnnouncements) {
    ids.erase(ids.begin(), ids.end() - static_cast<std::ptrdiff_t>(kMaxDismissedAnnouncements));
  }
  return Update(std::move(next));
}

base::Status Flow::DismissLightweightClosePrompt() {
  std::lock_guard lock(mu_);
  if (state_.dismissed_lightweight_close_prompt) return {};
  setupflow::State next = state_;
  next.dismissed_lightweight_close_prompt = true;
  return Update(std::move(next));
}

base::Status Flow::Complete(const base::Context& ctx, bool skip_migration) {
  std::lock_guard lock(mu_);
  ZUVI_ASSIGN_OR_RETURN(auto held, TakeLock(ctx, target_));
  ZUVI_ASSIGN_OR_RETURN(climigration::State disk, climigration::Profile(target_));
  if (disk.status == "pending" && !(skip_migration && profile_.status == "pending")) {
    return base::Err(kErrMigrationPending);
  }
  if (!disk.Ready() || (disk.status == "pending" && disk.resume_desktop)) {
    const climigration::State fresh{.status = "complete", .outcome = "fresh"};
    ZUVI_RETURN_IF_ERROR(climigration::Write(target_, fresh));
    profile_ = fresh;
    return {};
  }
  profile_ = std::move(disk);
  return {};
}

base::Status Flow::BeginMigration(const base::Context& ctx) {
  std::lock_guard lock(mu_);
  ZUVI_ASSIGN_OR_RETURN(auto held, TakeLock(ctx, target_));
  ZUVI_ASSIGN_OR_RETURN(climigration::State disk, climigration::Profile(target_));
  climigration::State next = disk;
  if (disk.status != "pending") {
    next = climigration::State{.status = "pending",
                               .outcome = disk.outcome,
                               .initialized = disk.Ready(),
                               .source = state_.source};
  }
  next.resume_desktop = true;
  ZUVI_RETURN_IF_ERROR(climigration::Write(target_, next));
  profile_ = std::move(next);
  return {};
}

base::Result<bool> Detect(std::string_view dir) {
  auto info = base::Stat(dir);
  if (!info) {
    if (info.error().Is(base::kErrNotExist)) return false;
    return base::Err(info.error());
  }
  if (!info->IsDir()) return base::Err(v1migration::kErrSourceFormat);
  auto keyslot = base::Stat(Join(Join(dir, "vault"), "keyslot.json"));
  if (!keyslot || !keyslot->IsRegular()) return base::Err(v1migration::kErrSourceFormat);
  return true;
}

}  // namespace zuvi::setupflow
