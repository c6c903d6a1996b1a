// The command line of the desktop executable: its flags, the exclusion rules between them, and
// the choice of what one process runs.
//
// A flag may be written with one or two dashes; a value follows after "=" or as the next
// argument; a switch takes no value or "=true"/"=false". Parsing stops at the first argument that
// is not a flag (or after "--"). A flag is *given* when it is named at all, whatever its value.
//
// Thread safety: plain functions over values.
#pragma once

#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zuvi::desktopcli {

struct Flags {
  bool cue = false;
  bool cue_trigger = false;
  bool stack = false;
  bool quick_panel = false;
  bool quick_panel_favorites = false;
  std::string mode;
  bool background = false;
  std::string role;
  std::string command;
  std::string payload = "null";

  std::set<std::string> given;          // names without dashes
  std::vector<std::string> positional;  // what follows the flags
  bool Given(const std::string& name) const { return given.count(name) != 0; }
};

// The file name under which the development runner starts the desktop. The runner passes its own
// restart switches ("--resident-restart", "--background-restart") along, which the desktop does
// not know; DropRunnerArgs removes them (order kept) when the program path's last element is that
// name, and returns the arguments unchanged otherwise.
inline constexpr std::string_view kDevelopmentRunnerName = "duvi-rererid-dev";
std::vector<std::string> DropRunnerArgs(std::string_view program_path,
                                        std::vector<std::string> args);

// Parses args (after the program path). A parse error, a request for help included, is returned
// after the message and the usage text went to err.
base::Result<Flags> ParseFlags(const std::vector<std::string>& args, std::ostream& err);
// The usage text.
std::string Usage();

enum class Entry { kCue, kCueTrigger, kStack, kQuickPanel, kQuickPanelFavorites, kCommand,
                   kRole, kLauncher };

// What this process runs, after the exclusion rules (which may refuse the combination). A role
// "tray" is taken as "helper".
base::Result<Entry> Choose(Flags& flags);

}  // namespace zuvi::desktopcli
