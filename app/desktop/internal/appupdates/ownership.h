// Update ownership in the helper: who updates this installation (probed once per run, shared by
// every request that waits meanwhile), the registration of the running build with the service,
// opening the update window on request, and the user's update preferences.
//
//   appupdates::Ownership updates(ctx, hooks);
//   std::thread([&] { updates.RegisterRuntimeUpdates(ctx); });   // after each service start
//   auto [status, err] = updates.CheckForUpdates(ctx);
//
// Thread safety: every method may be called from any thread at once; hooks are called without the
// lock held, probes run on threads of their own, and the destructor waits for them.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "base/sync.h"
#include "internal/localapi/records_services.h"

namespace zuvi::appupdates {

// The build's update-manifest key (44 characters of Base64); empty in a build without one.
std::string_view BuildUpdateKey();

struct OwnershipStatus {
  bool supported = false;  // owner "direct" and a build key
  std::string owner;       // empty until the first probe has finished
  bool auto_check_update = false;
  bool auto_download_update = false;
  std::string available_version;
  bool operator==(const OwnershipStatus&) const = default;
};

struct OwnershipHooks {
  // The running executable's path; an error leaves the owner empty.
  std::function<base::Result<std::string>()> executable;
  std::string key;              // the update-manifest key; empty: never supported
  std::string current_version;  // "<version>-build.<build>"
  // Service calls, each run under a 1 s limit; an absent one is not made.
  std::function<base::Status(const base::Context&, const api::DesktopUpdateRequest&)>
      register_build;
  std::function<base::Result<api::DesktopUpdateStatus>(const base::Context&,
                                                       const api::DesktopUpdatePreferences&)>
      set_preferences;
  std::function<base::Result<api::DesktopUpdateStatus>(const base::Context&)> read_status;
  // Opens (or reaches) the update window and asks it to check.
  std::function<base::Status(const base::Context&)> open_window;
  // The probe found a supported installation (the tray then offers its update item).
  std::function<void()> owner_changed;
};

class Ownership {
 public:
  // ctx: the helper's context, which the probes and the service calls run under.
  Ownership(base::Context ctx, OwnershipHooks hooks);
  ~Ownership();
  Ownership(const Ownership&) = delete;
  Ownership& operator=(const Ownership&) = delete;

  OwnershipStatus Current();
  // Starts or joins a background probe and, for a supported build, registers it with the service.
  void RegisterRuntimeUpdates(const base::Context& ctx);
  // The status once the owner is known; with ctx ended first, the recorded one and ctx's error.
  std::pair<OwnershipStatus, base::Status> ResolveUpdateOwner(const base::Context& ctx);
  // Resolves the owner and, when supported, opens the update window.
  std::pair<OwnershipStatus, base::Status> CheckForUpdates(const base::Context& ctx);
  // recorded with the service's fields read afresh, or unchanged when that read fails.
  OwnershipStatus Refresh(OwnershipStatus recorded);
  // Sends the preferences (absent values unchanged) when recorded says supported; recorded with
  // the service's answer (or its status read afterwards), else recorded unchanged.
  OwnershipStatus UpdatePrefs(OwnershipStatus recorded, std::optional<bool> auto_check,
                              std::optional<bool> auto_download);

 private:
  struct Probe {
    base::Event done;
    bool background = false;
    std::shared_ptr<Probe> retry;  // guarded by mu_
  };
  std::shared_ptr<Probe> StartOrJoin(bool background, const std::shared_ptr<Probe>& previous);
  void Run(const std::shared_ptr<Probe>& probe);
  void Register();
  OwnershipStatus WithService(OwnershipStatus s, const api::DesktopUpdateStatus& service);

  base::Context ctx_;
  OwnershipHooks hooks_;
  std::mutex mu_;
  OwnershipStatus status_;          // guarded by mu_
  std::shared_ptr<Probe> running_;  // guarded by mu_
  base::WaitGroup probes_;
};

}  // namespace zuvi::appupdates
