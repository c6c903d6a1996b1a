#include "app/cli/cli.h"

#include <iostream>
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

}  // namespace

base::Result<Args> Parse(std::span<const std::string> args) {
  Args a;
  if (args.empty()) return base::Err("no command given");
  const std::string& cmd = args[0];
  const auto rest = args.subspan(1);
  if (cmd == "help" || cmd == "--help" || cmd == "-h") {
    a.command = Command::kHelp;
    return a;
  }
  if (cmd == "version" || cmd == "--version") {
    a.command = Command::kVersion;
    if (rest.size() == 1 && rest[0] == "--json") {
      a.json = true;
    } else if (!rest.empty()) {
      return base::Err(cmd + ": unknown argument \"" + rest[0] + "\"");
    }
    return a;
  }
  // "--help" after a command asks for the usage, not for the command.
  for (const std::string& arg : rest) {
    if (arg == "--help" || arg == "-h") return a;
  }
  if (cmd == "init" || cmd == "config") {
    a.command = cmd == "init" ? Command::kInit : Command::kConfig;
    if (!rest.empty()) return base::Err(cmd + ": unknown argument \"" + rest[0] + "\"");
    return a;
  }
  if (cmd == "migrate") {
    a.command = Command::kMigrate;
    return ParseMigrate(rest, a);
  }
  return base::Err("unknown command \"" + cmd + "\"");
}

std::string Usage(std::string_view program) {
  const std::string p(program);
  return "Usage: " + p + " <command> [options]\n\n" +
         "Commands:\n"
         "  init                       create the profile and a commented config.toml, and mark\n"
         "                             the profile as set up; an existing config.toml is kept\n"
         "  migrate [--source DIR] [--dry-run] [--passphrase-stdin]\n"
         "                             import the previous version's data into the profile; the\n"
         "                             program must not be running. --source defaults to the\n"
         "                             pending migration's source, else the previous version's\n"
         "                             data directory; the passphrase is read from the keyring,\n"
         "                             else asked for at a terminal (not shown as it is typed),\n"
         "                             or taken from the first line of standard input with\n"
         "                             --passphrase-stdin; --dry-run only checks the source\n"
         "  migrate --abandon          give up a pending migration whose source cannot be\n"
         "                             imported, so that another source can be; what it\n"
         "                             imported stays in the history\n"
         "  config                     show the settings in force and any error (from the running\n"
         "                             service, else from config.toml)\n"
         "  version [--json]           show the version\n"
         "  help                       show this text\n\n"
         "The profile is ZUVI_HOME, else the profile named by ZUVI_PROFILE, else the default one.\n"
         "Exit status: 0 done, 1 failed (config: the configuration has an error), 2 usage error.\n";
}

int Main(std::string_view program, std::span<const std::string> args, Io& io) {
  auto parsed = Parse(args);
  if (!parsed) {
    *io.err << program << ": " << parsed.error().message() << "\n\n" << Usage(program);
    return kExitUsage;
  }
  switch (parsed->command) {
    case Command::kHelp:
      *io.out << Usage(program);
      return kExitOK;
    case Command::kVersion: {
      std::vector<std::string> v{"version"};
      if (parsed->json) v.emplace_back("--json");
      releaseinfo::Print(*io.out, program, "cli", v);
      return kExitOK;
    }
    case Command::kInit:
      return Init(program, io);
    case Command::kConfig:
      return Config(program, io);
    case Command::kMigrate:
      return Migrate(program, *parsed, io);
  }
  return kExitUsage;
}

}  // namespace zuvi::cli
