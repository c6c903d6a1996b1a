// The update window's behaviour: its stages from checking to restarting, what its buttons and
// role commands do, and the threads that check, download, install and save preferences.
//
//   WindowController c(host, services, clock_free_ctx);
//   c.Check(/*user=*/true);     // "check": shows the window in front and checks
//   c.Action("download");       // a button
//
// The controller knows neither the window nor the service: Host is the window and the
// application loop, UpdateServices the service and the installation.
//
// Thread safety: every method runs on the UI thread (the thread Host::Post runs functions on),
// and so do the Host calls the controller makes. UpdateServices run on worker threads, which
// the destructor joins (it ends the context first).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/desktop/internal/desktopui/windows/update/updatewindow.h"
#include "app/desktop/internal/updaterole/installer.h"
#include "base/context.h"
#include "base/error.h"
#include "base/sync.h"

namespace zuvi::updaterole {

// The window and the application loop, as the controller sees them.
class Host {
 public:
  virtual ~Host() = default;
  // Any thread: runs fn on the UI thread (dropped once the application has ended).
  virtual void Post(std::function<void()> fn) = 0;
  // Creates the window the first time; with focus shows and focuses it, without shows it
  // unactivated unless it is visible already.
  virtual void Show(bool focus) = 0;
  virtual bool Visible() const = 0;
  // The window's native handle (0 before it exists).
  virtual uint64_t NativeHandle() const = 0;
  virtual void Redraw() = 0;
  virtual void Quit() = 0;
};

// The service and the installation; every call runs on a worker thread.
class UpdateServices {
 public:
  virtual ~UpdateServices() = default;
  // The service's automatic-download preference (false when it cannot be read).
  virtual bool AutomaticDownloads(const base::Context& ctx) = 0;
  // The update on offer (none when the installed build is the newest).
  virtual base::Result<std::optional<Selection>> Check(const base::Context& ctx, bool cached) = 0;
  // Fetches and verifies the update, runs confirm, takes the installation hold, steps the helper
  // aside and installs; after a failure that had stepped the helper aside it brings it back.
  virtual base::Status Install(const base::Context& ctx, const Selection& update,
                               const PrepareFn& confirm) = 0;
  virtual base::Status SkipVersion(const base::Context& ctx, const std::string& version) = 0;
  // The preference the service kept.
  virtual base::Result<bool> SetAutomaticDownloads(const base::Context& ctx, bool on) = 0;
  // Starts the installed program in place of this one.
  virtual base::Status Relaunch() = 0;
  // Asks the gui role to keep the window above the main window.
  virtual void RequestRaise(const base::Context& ctx, uint64_t handle) = 0;
  virtual void LogFailure(std::string_view what, const base::Error& err) = 0;
};

class WindowController {
 public:
  // host and services must outlive the controller; ctx is the role's context, which cancel
  // ends.
  WindowController(Host& host, UpdateServices& services, base::Context ctx,
                   base::CancelFunc cancel);
  ~WindowController();
  WindowController(const WindowController&) = delete;
  WindowController& operator=(const WindowController&) = delete;

  // What the window shows (a copy, read by the view every frame).
  updatewindow::Model model() const { return model_; }
  bool user() const { return user_; }
  // Whether the close request must be refused (an installation is running).
  bool RefusesClose() const;

  // "check" as the user (shown in front) or not ("offer").
  void Check(bool user);
  // A button, the checkbox or Escape.
  void Action(std::string_view action);
  // Keeps the window above the main window.
  void Raise();
  // Waits for a running download-and-install to end (the way out).
  void WaitInstall();

 private:
  void Checked(base::Result<std::optional<Selection>> found, bool auto_download);
  void Download();
  void Installed(base::Status st, bool with_candidate);
  base::Status ConfirmInstall(const base::Context& ctx);
  void SaveAutomaticDownloads();
  void Spawn(std::function<void()> fn);
  void QuitAll();

  Host& host_;
  UpdateServices& services_;
  base::Context ctx_;
  base::CancelFunc cancel_;
  updatewindow::Model model_;
  bool user_ = false;
  bool checking_ = false;
  bool saving_pref_ = false;
  std::shared_ptr<base::Event> update_done_;  // set while a download-and-install runs
  std::shared_ptr<base::Event> confirm_;      // set by "restart"
  std::optional<Selection> candidate_;
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::vector<Worker> workers_;
};

}  // namespace zuvi::updaterole
