// The frame every role process runs in (crash output, the report of a fatal failure, the role
// table) and the resident helper role.
//
// Thread safety: RunRole runs on the process's main thread; the background flag is set once
// before it.
#pragma once

#include <string>

#include "app/desktop/cmd/duvi-rererid/gui_role.h"
#include "base/error.h"
#include "internal/localconfig/manager.h"

namespace zuvi::desktopcli {

void SetBackgroundFlag(bool background);
bool BackgroundFlag();
// The main window the gui role builds in place of its own (a program built around this one, such
// as a test's); set once before RunRole.
void SetMainWindowFactory(MainWindowFactory factory);

// Runs role with the configuration manager; its result is the process's.
base::Status RunRole(const std::string& role, config::Manager& manager);

// Files the report of a failure that ends the role: to the service when it takes it within
// 1.5 s, else as a pending report in the profile.
void ReportDesktopPanic(const std::string& state_dir, const std::string& crash_name,
                        const std::string& message);

}  // namespace zuvi::desktopcli
