// The service's side of desktop updates: the registered desktop build (kept in the state
// directory across restarts), the update preferences, checks of the release channel's feed for a
// newer build, and the archive of that build, downloaded into the service's own state folder and
// verified (size, SHA-256, Ed25519 signature, release identity) before anything is offered.
//
//   auto updates = DesktopUpdates::Open(state_dir, options, channel, language);
//   updates->Register({"2.4.0-build.7", key});        // checks now run in the background
//   base::Result<api::DesktopUpdateSelection> sel = updates->Check(ctx, request);
//   std::shared_ptr<const HeldArchive> a = updates->Archive(sel->token);  // what the desktop reads
//   updates->Close();                                  // cancels a running check, stops the timer
//
// A check runs on a thread of its own under the service's lifetime, not under the request: a
// caller that gives up does not lose the download, which becomes the pending candidate. One
// check runs at a time; a request for the same build joins the running one. Background checks
// run while a build is registered and "auto_check_update" is on, on the injected clock; they
// download only while "auto_download_update" is on and never a version the user skipped.
//
// Thread safety: every method may be called from any thread. A HeldArchive stays readable for as
// long as its holder keeps it, even after a newer candidate replaced it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/sync.h"
#include "internal/localapi/records_services.h"

namespace zuvi::api {
class Transport;
}
namespace zuvi::desktopupdate {
class ArchiveFile;
}

namespace zuvi::daemon {

struct DesktopUpdateOptions {
  // The release service's origin; empty: the official one.
  std::string release_origin;
  // Carries the release service's requests; null: the system's certificate authorities.
  std::shared_ptr<api::Transport> transport;
  // Drives the background checks; null: the real clock.
  base::Clock* clock = nullptr;
  // The desktop build's target ("linux-amd64"); empty: this machine's.
  std::string target;
  int64_t first_check_ms = 60'000;            // after start or registration
  int64_t check_interval_ms = 6 * 3'600'000;  // between background checks
  int64_t retry_ms = 30 * 60'000;             // after a background check that failed
  int64_t retry_base_ms = 1'000;              // the download's back-off
};

// A verified archive the service holds for a token.
class HeldArchive {
 public:
  ~HeldArchive();
  const std::string& token() const { return token_; }
  int64_t size() const { return size_; }
  // Reads at offset without moving any shared position (several readers at once).
  base::Result<size_t> ReadAt(std::span<uint8_t> buf, int64_t offset) const;

 private:
  friend class DesktopUpdates;
  std::string token_;
  int64_t size_ = 0;
  std::unique_ptr<desktopupdate::ArchiveFile> file_;
};

class DesktopUpdates {
 public:
  // channel and language are read at every check (the configured release channel and UI
  // language). Clears what an earlier run left in the download folder.
  static base::Result<std::unique_ptr<DesktopUpdates>> Open(std::string state_dir,
                                                            DesktopUpdateOptions options,
                                                            std::function<std::string()> channel,
                                                            std::function<std::string()> language);
  ~DesktopUpdates();  // Close
  DesktopUpdates(const DesktopUpdates&) = delete;
  DesktopUpdates& operator=(const DesktopUpdates&) = delete;

  // Records the installed build for background checks. Fails with kErrInvalidRequest for a
  // version or key that is not well formed.
  base::Result<api::DesktopUpdateStatus> Register(const api::DesktopUpdateRequest& request);
  api::DesktopUpdateStatus Status() const;
  // Changes only the preferences given; a non-empty skip_version is a version not to offer.
  base::Result<api::DesktopUpdateStatus> SetPreferences(const api::DesktopUpdatePreferences& prefs);

  // Checks the feed now for the build in request. A newer build is downloaded and verified (or the
  // held one reused) and answered with its token; a build that is not newer is answered with a
  // token that names no archive, so that the desktop sees it is up to date. Errors:
  // kErrInvalidRequest; the feed's or the download's error, with nothing new offered.
  base::Result<api::DesktopUpdateSelection> Check(const base::Context& ctx,
                                                  const api::DesktopUpdateRequest& request);
  // The pending candidate for the build in request: newer than it, not skipped, verified with
  // its key. None: an empty token.
  base::Result<api::DesktopUpdateSelection> Candidate(const api::DesktopUpdateRequest& request);
  // The held archive of token; nullptr when token names none.
  std::shared_ptr<const HeldArchive> Archive(std::string_view token) const;

  // Waits until no check runs (or ctx ends).
  base::Status WaitIdle(const base::Context& ctx);
  // Cancels a running check, stops the background timer and waits for the check's thread.
  // Idempotent.
  void Close();

 private:
  struct Job;
  struct Found;
  // Lets a timer callback reach the object only while it is open.
  struct TimerGate {
    std::mutex mu;
    DesktopUpdates* self = nullptr;  // guarded by mu
  };
  DesktopUpdates() = default;

  base::Result<Found> RunCheck(const base::Context& ctx, const api::DesktopUpdateRequest& request,
                               bool background);
  std::shared_ptr<Job> StartJobLocked(const api::DesktopUpdateRequest& request, bool background);
  void ScheduleLocked(int64_t delay_ms);
  void OnTimer();
  base::Status SaveLocked();
  void DropStaleLocked(std::string_view current_version);

  std::string state_dir_;
  std::string download_dir_;
  DesktopUpdateOptions options_;
  base::Clock* clock_ = nullptr;
  std::function<std::string()> channel_;
  std::function<std::string()> language_;
  base::Context ctx_ = base::Context::Background();
  base::CancelFunc cancel_;
  std::shared_ptr<TimerGate> gate_;

  mutable std::mutex mu_;
  std::condition_variable idle_cv_;
  api::DesktopUpdateRequest registered_;  // guarded by mu_; empty version: none
  bool auto_check_ = true;                // guarded by mu_
  bool auto_download_ = true;             // guarded by mu_
  std::string skip_version_;              // guarded by mu_
  std::string available_version_;         // guarded by mu_
  struct Pending {
    std::shared_ptr<HeldArchive> archive;
    std::string manifest;  // the selection's manifest as the feed gave it
    std::string version;
    std::string key;  // what it was verified with
    std::string url, sha256, signature;
  };
  std::optional<Pending> pending_;      // guarded by mu_
  std::shared_ptr<Job> running_;        // guarded by mu_
  std::thread worker_;                  // guarded by mu_
  std::shared_ptr<base::Timer> timer_;  // guarded by mu_
  bool closed_ = false;                 // guarded by mu_
};

// A malformed update request (version, key or body); answered as invalid_argument.
inline const base::ErrorKind kErrInvalidRequest{"invalid desktop update request"};

}  // namespace zuvi::daemon
