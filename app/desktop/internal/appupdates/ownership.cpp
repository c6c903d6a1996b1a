// The owner probe shared by concurrent requests, and the update requests built on it.
#include "app/desktop/internal/appupdates/ownership.h"

#include <thread>

#include "app/desktop/internal/appupdates/appupdates.h"

#ifndef ZUVI_UPDATE_KEY
#define ZUVI_UPDATE_KEY ""
#endif

namespace zuvi::appupdates {

namespace {

constexpr int64_t kServiceMs = 1'000;

}  // namespace

std::string_view BuildUpdateKey() { return ZUVI_UPDATE_KEY; }

Ownership::Ownership(base::Context ctx, OwnershipHooks hooks)
    : ctx_(std::move(ctx)), hooks_(std::move(hooks)) {}

Ownership::~Ownership() { (void)probes_.Wait(base::Context::Background()); }

OwnershipStatus Ownership::Current() {
  std::lock_guard lock(mu_);
  return status_;
}

std::shared_ptr<Ownership::Probe> Ownership::StartOrJoin(bool background,
                                                         const std::shared_ptr<Probe>& previous) {
  std::shared_ptr<Probe> probe;
  {
    std::lock_guard lock(mu_);
    if (!status_.owner.empty()) return nullptr;
    if (previous && previous->retry) return previous->retry;
    probe = running_;
    if (!probe) {
      probe = std::make_shared<Probe>();
      probe->background = background;
      running_ = probe;
      probes_.Add(1);
      std::thread([this, probe] {
        Run(probe);
        probes_.Done();
      }).detach();
    }
    if (previous) previous->retry = probe;
  }
  return probe;
}

void Ownership::Run(const std::shared_ptr<Probe>& probe) {
  std::string owner;
  if (hooks_.executable) {
    if (base::Result<std::string> exe = hooks_.executable()) owner = Owner(ctx_, *exe);
  }
  const bool supported = owner == "direct" && !hooks_.key.empty();
  {
    std::lock_guard lock(mu_);
    status_.owner = owner;
    status_.supported = supported;
    if (running_ == probe) running_.reset();
    probe->done.Set();
  }
  if (supported && hooks_.owner_changed) hooks_.owner_changed();
}

void Ownership::Register() {
  if (!hooks_.register_build) return;
  {
    std::lock_guard lock(mu_);
    if (status_.owner != "direct" || hooks_.key.empty()) return;
  }
  auto [c, cancel] = base::WithTimeout(ctx_, kServiceMs);
  (void)hooks_.register_build(c, api::DesktopUpdateRequest{hooks_.current_version, hooks_.key});
}

void Ownership::RegisterRuntimeUpdates(const base::Context& ctx) {
  std::shared_ptr<Probe> probe = StartOrJoin(true, nullptr);
  if (probe && !probe->done.Wait(ctx)) return;
  Register();
}

std::pair<OwnershipStatus, base::Status> Ownership::ResolveUpdateOwner(const base::Context& ctx) {
  std::shared_ptr<Probe> probe = StartOrJoin(false, nullptr);
  if (probe) {
    if (base::Status st = probe->done.Wait(ctx); !st) return {Current(), st};
    // A background run that ended without an owner: this request gets a run of its own.
    if (probe->background) {
      std::shared_ptr<Probe> again = StartOrJoin(false, probe);
      if (again) {
        if (base::Status st = again->done.Wait(ctx); !st) return {Current(), st};
      }
    }
  }
  Register();
  return {Current(), {}};
}

std::pair<OwnershipStatus, base::Status> Ownership::CheckForUpdates(const base::Context& ctx) {
  auto [status, err] = ResolveUpdateOwner(ctx);
  if (!err || !status.supported) return {status, err};
  if (!hooks_.open_window) return {status, base::Err("the update window is not available")};
  return {status, hooks_.open_window(ctx)};
}

OwnershipStatus Ownership::WithService(OwnershipStatus s, const api::DesktopUpdateStatus& service) {
  s.auto_check_update = service.auto_check_update;
  s.auto_download_update = service.auto_download_update;
  s.available_version = service.available_version;
  return s;
}

OwnershipStatus Ownership::Refresh(OwnershipStatus recorded) {
  if (!hooks_.read_status) return recorded;
  auto [c, cancel] = base::WithTimeout(ctx_, kServiceMs);
  base::Result<api::DesktopUpdateStatus> now = hooks_.read_status(c);
  return now ? WithService(std::move(recorded), *now) : recorded;
}

OwnershipStatus Ownership::UpdatePrefs(OwnershipStatus status, std::optional<bool> auto_check,
                                       std::optional<bool> auto_download) {
  if (!status.supported) return status;
  auto [c, cancel] = base::WithTimeout(ctx_, kServiceMs);
  if (hooks_.set_preferences) {
    base::Result<api::DesktopUpdateStatus> sent =
        hooks_.set_preferences(c, api::DesktopUpdatePreferences{auto_check, auto_download, ""});
    if (sent) return WithService(status, *sent);
  }
  return Refresh(status);
}

}  // namespace zuvi::appupdates
