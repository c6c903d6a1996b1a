#include "app/cli/cli.h"

#include <iostream>
#include <optional>
#include <vector>

#include "internal/releaseinfo/releaseinfo.h"

namespace zuvi::cli {

namespace {

base::Result<Args> ParseMigrate(std::span<const std::string> args, Args a) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--dry-run") {
      a.dry_run = true;
    } else if (arg == "--passphrase-stdin") {
      a.passphrase_stdin = true;
    } else if (arg == "--abandon") {
      a.abandon = true;
    } else if (arg == "--source") {
      if (i + 1 == args.size() || args[i + 1].empty()) {
        return base::Err("--source needs a directory");
      }
      a.source = args[++i];
    } else if (arg.starts_with("--source=")) {
      a.source = arg.substr(9);
      if (a.source.empty()) return base::Err("--source needs a directory");
    } else {
      return base::Err("migrate: unknown argument \"" + arg + "\"");
    }
  }
  if (a.abandon && (a.dry_run || a.passphrase_stdin || !a.source.empty())) {
    return base::Err("--abandon takes no other option");
  }
  return a;
}

// One command as the help shows it: its synopsis and what it does, each line indented by the
// general usage to the description column.
struct HelpEntry {
  Command command;
  std::string_view name;
  std::string_view synopsis;
  std::string_view text;
};

constexpr HelpEntry kHelp[] = {
    {Command::kInit, "init", "init",
     "create the profile and a commented config.toml, and mark\n"
     "the profile as set up; an existing config.toml is kept\n"},
    {Command::kMigrate, "migrate", "migrate [--source DIR] [--dry-run] [--passphrase-stdin]",
     "import the previous version's data into the profile; the\n"
     "program must not be running. --source defaults to the\n"
     "pending migration's source, else the previous version's\n"
     "data directory; the passphrase is read from the keyring,\n"
     "else asked for at a terminal (not shown as it is typed),\n"
     "or taken from the first line of standard input with\n"
     "--passphrase-stdin; --dry-run only checks the source\n"},
    {Command::kMigrate, "migrate", "migrate --abandon",
     "give up a pending migration whose source cannot be\n"
     "imported, so that another source can be; what it\n"
     "imported stays in the history\n"},
    {Command::kConfig, "config", "config",
     "show the settings in force and any error (from the running\n"
     "service, else from config.toml)\n"},
    {Command::kVersion, "version", "version [--json]", "show the version (also -V, --version)\n"},
    {Command::kHelp, "help", "help [COMMAND]", "show this text, or the help of COMMAND\n"},
};

constexpr std::string_view kProfileNote =
    "The profile is ZUVI_HOME, else the profile named by ZUVI_PROFILE, else the default one.\n";

// The command a help topic or a command line names.
std::optional<Command> CommandNamed(std::string_view name) {
  for (const HelpEntry& e : kHelp) {
    if (e.name == name) return e.command;
  }
  return std::nullopt;
}

// entry's lines: the synopsis in the first column, the text from column 29 (on a line of its own
// when the synopsis is too wide).
std::string HelpLines(const HelpEntry& entry) {
  constexpr size_t kTextColumn = 29;
  std::string out = "  " + std::string(entry.synopsis);
  const bool own_line = out.size() + 1 > kTextColumn;
  std::string_view text = entry.text;
  for (bool first = true; !text.empty(); first = false) {
    const size_t end = text.find('\n');
    if (!first || own_line) out += "\n";
    out.resize(first && !own_line ? kTextColumn : out.size() + kTextColumn, ' ');
    out += text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return out + "\n";
}

bool IsHelpFlag(std::string_view arg) { return arg == "--help" || arg == "-h"; }

}  // namespace

base::Result<Args> Parse(std::span<const std::string> args) {
  Args a;
  if (args.empty()) return base::Err("no command given");
  const std::string& cmd = args[0];
  const auto rest = args.subspan(1);
  if (cmd == "help" || IsHelpFlag(cmd)) {
    a.command = Command::kHelp;
    if (rest.empty()) return a;
    const std::optional<Command> topic = CommandNamed(rest[0]);
    if (!topic || rest.size() > 1) {
      return base::Err(cmd + ": unknown argument \"" + rest[topic ? 1 : 0] + "\"");
    }
    a.topic = *topic;
    return a;
  }
  const std::optional<Command> command =
      cmd == "--version" || cmd == "-V" ? Command::kVersion : CommandNamed(cmd);
  if (!command) return base::Err("unknown command \"" + cmd + "\"");
  // "--help" after a command asks for that command's help, not for the command.
  for (const std::string& arg : rest) {
    if (IsHelpFlag(arg)) {
      a.topic = *command;
      return a;
    }
  }
  a.command = *command;
  switch (*command) {
    case Command::kVersion:
      if (rest.size() == 1 && rest[0] == "--json") {
        a.json = true;
        return a;
      }
      break;
    case Command::kMigrate:
      return ParseMigrate(rest, a);
    case Command::kHelp:
    case Command::kInit:
    case Command::kConfig:
      break;
  }
  if (!rest.empty()) return base::Err(cmd + ": unknown argument \"" + rest[0] + "\"");
  return a;
}

std::string Usage(std::string_view program) {
  std::string out = "Usage: " + std::string(program) + " <command> [options]\n\nCommands:\n";
  for (const HelpEntry& e : kHelp) out += HelpLines(e);
  return out + "\n" + std::string(kProfileNote) +
         "Exit status: 0 done, 1 failed (config: the configuration has an error), 2 usage error.\n";
}

std::string CommandHelp(std::string_view program, Command command) {
  if (command == Command::kHelp) return Usage(program);
  std::string out;
  for (const HelpEntry& e : kHelp) {
    if (e.command != command) continue;
    out += (out.empty() ? "Usage: " : "       ") + std::string(program) + " " +
           std::string(e.synopsis) + "\n";
  }
  out += "\n";
  for (const HelpEntry& e : kHelp) {
    if (e.command == command) out += e.text;
  }
  if (command != Command::kVersion) out += "\n" + std::string(kProfileNote);
  return out;
}

namespace {

int Run(std::string_view program, const Args& args, Io& io) {
  switch (args.command) {
    case Command::kHelp:
      *io.out << CommandHelp(program, args.topic);
      return kExitOK;
    case Command::kVersion: {
      std::vector<std::string> v{"version"};
      if (args.json) v.emplace_back("--json");
      releaseinfo::Print(*io.out, program, "cli", v);
      return kExitOK;
    }
    case Command::kInit:
      return Init(program, io);
    case Command::kConfig:
      return Config(program, io);
    case Command::kMigrate:
      return Migrate(program, args, io);
  }
  return kExitUsage;
}

// Whether everything written to out arrived; the reason when not.
base::Status CloseOutput(Io& io) {
  io.out->flush();
  base::Status closed = io.close_out ? io.close_out() : base::Status{};
  if (closed && !*io.out) closed = base::Err("cannot write to standard output");
  return closed;
}

}  // namespace

int Main(std::string_view program, std::span<const std::string> args, Io& io) {
  auto parsed = Parse(args);
  if (!parsed) {
    *io.err << program << ": " << parsed.error().message() << "\n\n" << Usage(program);
    return kExitUsage;
  }
  const int code = Run(program, *parsed, io);
  if (base::Status closed = CloseOutput(io); !closed) {
    *io.err << program << ": " << closed.error().message()
            << (code == kExitOK ? "" : " (and the command failed)") << "\n";
    return code == kExitOK ? kExitFailure : code;
  }
  return code;
}

}  // namespace zuvi::cli
