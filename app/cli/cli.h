// The command-line tool beside the desktop program: `zuvi init` sets up a profile, `zuvi migrate`
// imports the previous version's data into it, `zuvi config` shows the settings in force. The
// same tool answers to the names `zuvi` and `zarnpad`.
//
//   cli::Io io;
//   io.in = &std::cin;  // likewise out and err
//   return cli::Main("zuvi", args, io);
//
// Thread safety: Main runs on the caller's thread; the streams belong to it for the call.
#pragma once

#include <functional>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "engine/v1import/target.h"
#include "internal/localpaths/localpaths.h"
#include "internal/v1migration/source.h"

namespace zuvi::cli {

// Exit codes a shell expects.
inline constexpr int kExitOK = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// The credential-store service the previous version kept its secret under.
inline constexpr std::string_view kDefaultV1Service = "RiraDeriDide";
// How long `zuvi config` waits for the running service.
inline constexpr int64_t kServiceTimeoutMs = 5000;

enum class Command { kHelp, kVersion, kInit, kMigrate, kConfig };

struct Args {
  Command command = Command::kHelp;
  // help: the command whose own help is asked for (`help init`, `init --help`); kHelp: the
  // general help.
  Command topic = Command::kHelp;
  std::string source;  // migrate: --source
  bool dry_run = false;
  bool passphrase_stdin = false;
  bool abandon = false;  // migrate: --abandon
  bool json = false;     // version: --json
};

// The command line without the program name; a usage error's message says what is wrong.
base::Result<Args> Parse(std::span<const std::string> args);

// The usage text of program.
std::string Usage(std::string_view program);
// The help of one command; the general usage for Command::kHelp.
std::string CommandHelp(std::string_view program, Command command);

// What a command reads from and writes to. The defaults are the process's own.
struct Io {
  std::istream* in = nullptr;
  // Turns off the echo of in while a secret is typed, giving what turns it back on (empty: in is
  // no terminal). Empty: in never echoes.
  std::function<std::function<void()>()> hide_input_echo;
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  // err is a terminal: progress rewrites its line there instead of adding lines.
  bool err_is_terminal = false;
  // Delivers what was written to out and closes it, failing when any of it did not arrive (a full
  // disk, a closed output). Empty: flushing out is all there is.
  std::function<base::Status()> close_out;
  // How long a command waits for the running service to answer.
  int64_t service_timeout_ms = kServiceTimeoutMs;
  localpaths::Environment env = localpaths::ProcessEnvironment();
  // Reads the previous version's stored secrets; empty: the desktop session's Secret Service.
  v1migration::CredentialReader credentials;
  // Opens the engine instances of an import; empty: the engine in migration mode.
  v1migration::TargetOpener open_target;
};

// Runs one command line and returns the exit code; a command whose output did not arrive fails
// with a message on err.
int Main(std::string_view program, std::span<const std::string> args, Io& io);

// The commands, after parsing.
int Init(std::string_view program, Io& io);
int Config(std::string_view program, Io& io);
int Migrate(std::string_view program, const Args& args, Io& io);

}  // namespace zuvi::cli
