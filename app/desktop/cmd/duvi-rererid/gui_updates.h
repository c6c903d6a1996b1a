// The about page's update check and preferences as the gui role runs them: the helper decides who
// updates this installation, the update window takes over a check the application runs itself,
// and the preferences show at once while the helper stores them.
//
//   UpdateCheck check{.record = &g, .open_update_window = ..., .run_on_ui = ...};
//   tasks.Run([=] { RunUpdateCheck(runtime_ctx, check, done); });
//
// Thread safety: RunUpdateCheck and OpenDesktopUpdate block their caller (a background thread);
// done runs on the UI thread through run_on_ui.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app/desktop/cmd/duvi-rererid/gui_record.h"
#include "base/context.h"
#include "base/error.h"

namespace zuvi::desktopcli {

inline constexpr int64_t kHostRequestMs = 45'000;
inline constexpr int64_t kUpdateRoleRetryMs = 50;

// The outcome of an update check for the about page: the owner ("" when unknown), whether the
// installation updates itself, and the check's error.
using UpdateCheckDone =
    std::function<void(std::string_view owner, bool supported, const base::Status& err)>;

struct UpdateCheck {
  GuiRecord* record = nullptr;
  // Opens the update window for a check (OpenDesktopUpdate), within ctx.
  std::function<base::Status(const base::Context& ctx)> open_update_window;
  // Runs fn on the UI thread and returns once it ran.
  std::function<void(const std::function<void()>& fn)> run_on_ui;
};

// Under 45 s of runtime: "resolve-update-owner"; when the installation updates itself the update
// window opens for the check. Then on the UI thread, unless runtime has ended, a resolved owner
// goes into the mirror and done gets the outcome.
void RunUpdateCheck(const base::Context& runtime, const UpdateCheck& check,
                    const UpdateCheckDone& done);

// Launches the update role or finds it running and sends it "check", again every 50 ms while the
// role is not answering yet; any other failure is returned.
base::Status OpenDesktopUpdate(const base::Context& ctx, const std::string& dir,
                               const std::string& socket);

}  // namespace zuvi::desktopcli
