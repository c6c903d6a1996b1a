#include "internal/cloudauth/manager.h"

#include "base/fs.h"
#include "base/text.h"
#include "platform/file_lock.h"

namespace zuvi::cloudauth {

Manager::Manager(ManagerOptions opts)
    : profile_dir_(base::TrimSpace(opts.profile_dir)),
      http_(std::move(opts.http)),
      clock_(opts.clock != nullptr ? opts.clock : &base::RealClock()),
      device_name_(std::move(opts.device_name)),
      on_revoked_(std::move(opts.on_revoked)) {}

std::unique_ptr<Manager> NewManager(ManagerOptions opts) {
  return std::make_unique<Manager>(std::move(opts));
}

base::Status Manager::withLock(const base::Context& ctx,
                               const std::function<base::Status()>& step) {
  if (profile_dir_.empty()) {
    std::lock_guard op(op_mu_);
    return step();
  }
  ZUVI_RETURN_IF_ERROR(base::MkdirAll(profile_dir_, 0700));
  platform::FileLock file_lock(SessionLockPath(profile_dir_));
  ZUVI_RETURN_IF_ERROR(file_lock.Lock(ctx));
  base::Status result;
  {
    std::lock_guard op(op_mu_);
    result = step();
  }
  (void)file_lock.Unlock();
  return result;
}

void Manager::publishSnapshot(bool present, const Session& s) {
  std::unique_lock lock(snap_mu_);
  loaded_ = true;
  has_ = present;
  sess_ = s.Clone();
}

base::Result<LoadedSession> Manager::loadLocked() {
  if (profile_dir_.empty()) {
    std::shared_lock lock(snap_mu_);
    return LoadedSession{sess_.Clone(), has_};
  }
  ZUVI_ASSIGN_OR_RETURN(LoadedSession loaded, LoadSession(profile_dir_));
  publishSnapshot(loaded.present, loaded.session);
  return loaded;
}

base::Status Manager::saveLocked(const Session& s) {
  if (!profile_dir_.empty()) ZUVI_RETURN_IF_ERROR(SaveSession(profile_dir_, s));
  publishSnapshot(true, s);
  return {};
}

base::Status Manager::deleteLocked() {
  if (!profile_dir_.empty()) ZUVI_RETURN_IF_ERROR(DeleteSession(profile_dir_));
  publishSnapshot(false, Session{});
  return {};
}

base::Result<LoadedSession> Manager::Reload(const base::Context& ctx) {
  LoadedSession out;
  ZUVI_RETURN_IF_ERROR(withLock(ctx, [&]() -> base::Status {
    ZUVI_ASSIGN_OR_RETURN(out, loadLocked());
    return {};
  }));
  return out;
}

base::Result<Session> Manager::SetSession(const base::Context& ctx, const Session& s) {
  Session copy = s.Clone();
  if (copy.EffectiveState() == kStateActive) copy.state = std::string(kStateActive);
  ZUVI_RETURN_IF_ERROR(withLock(ctx, [&] { return saveLocked(copy); }));
  return copy.Clone();
}

}  // namespace zuvi::cloudauth
