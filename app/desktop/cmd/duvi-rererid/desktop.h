// The desktop executable's dispatcher: one entry for every process it runs. After the flags it
// sends one private command to a running role, runs a role process, or acts as the launcher,
// which starts the resident helper role and hands the start over to it (or, for a lightweight
// background start, acquires the service alone and leaves it running).
//
// Thread safety: RunDesktop runs on the process's main thread.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "base/error.h"

namespace zuvi::desktopcli {

struct Invocation {
  std::vector<std::string> args;  // after the program path
  int64_t start_ns = 0;           // the entry's start moment (monotonic nanoseconds)
  bool login_launch = false;      // the session opened this process at login
};

base::Status RunDesktop(const Invocation& inv, std::ostream& out, std::ostream& err);

// The whole program for argv: "--version", else RunDesktop with an error printed as
// "duvi-rererid: <text>" on standard error. The process's exit status.
int Main(int argc, char** argv);

// The crash name of a role ("gui" for unknown names).
std::string CrashName(const std::string& role);

}  // namespace zuvi::desktopcli
