#include "app/desktop/cmd/duvi-rererid/flags.h"

#include <algorithm>
#include <optional>
#include <string_view>

namespace zuvi::desktopcli {

namespace {

struct FlagDef {
  std::string_view name;
  bool is_switch;
  std::string_view help;
};

constexpr FlagDef kFlags[] = {
    {"cue", true, "show the current Action Cue"},
    {"cue-trigger", true, "trigger the current Action Cue"},
    {"stack", true, "toggle or show the Floating Stack overlay"},
    {"quick-panel", true, "open or focus Quick Panel using an already running vazez"},
    {"quick-panel-favorites", true,
     "open or focus Quick Panel filtered to favorites using an already running vazez"},
    {"mode", false, "normal or lightweight background startup policy; defaults to desktop.mode"},
    {"background", true, "start without a GUI after setup; lightweight runs only vazez"},
    {"role", false, "helper, gui, quick-panel, cue, stack or update"},
    {"command", false, "send a private desktop role command"},
    {"payload", false, "JSON command payload"},
};

const FlagDef* Find(std::string_view name) {
  for (const FlagDef& f : kFlags) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

void Set(Flags& out, std::string_view name, bool b, const std::string& text) {
  if (name == "cue") out.cue = b;
  if (name == "cue-trigger") out.cue_trigger = b;
  if (name == "stack") out.stack = b;
  if (name == "quick-panel") out.quick_panel = b;
  if (name == "quick-panel-favorites") out.quick_panel_favorites = b;
  if (name == "background") out.background = b;
  if (name == "mode") out.mode = text;
  if (name == "role") out.role = text;
  if (name == "command") out.command = text;
  if (name == "payload") out.payload = text;
}

base::Result<bool> ParseBool(std::string_view v) {
  if (v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True") return true;
  if (v == "0" || v == "f" || v == "F" || v == "false" || v == "FALSE" || v == "False") {
    return false;
  }
  return base::Err("invalid syntax");
}

}  // namespace

std::string Usage() {
  std::string out = "Usage of duvi-rererid:\n";
  for (const FlagDef& f : kFlags) {
    out += "  -" + std::string(f.name) + (f.is_switch ? "" : " string") + "\n    \t" +
           std::string(f.help);
    if (f.name == "payload") out += " (default \"null\")";
    out += "\n";
  }
  return out;
}

std::vector<std::string> DropRunnerArgs(std::string_view program_path,
                                        std::vector<std::string> args) {
  const size_t slash = program_path.find_last_of('/');
  const std::string_view name =
      slash == std::string_view::npos ? program_path : program_path.substr(slash + 1);
  if (name != kDevelopmentRunnerName) return args;
  std::erase_if(args, [](const std::string& a) {
    return a == "--resident-restart" || a == "--background-restart";
  });
  return args;
}

base::Result<Flags> ParseFlags(const std::vector<std::string>& args, std::ostream& err) {
  Flags out;
  auto fail = [&](std::string message) -> base::Result<Flags> {
    err << message << "\n" << Usage();
    return base::Err(std::move(message));
  };
  size_t i = 0;
  for (; i < args.size(); ++i) {
    std::string_view a = args[i];
    if (a.size() < 2 || a[0] != '-') break;
    size_t dashes = a[1] == '-' ? 2 : 1;
    if (dashes == 2 && a.size() == 2) {
      ++i;  // "--" ends the flags
      break;
    }
    std::string_view body = a.substr(dashes);
    if (body.empty() || body[0] == '-' || body[0] == '=') {
      return fail("bad flag syntax: " + std::string(a));
    }
    std::string_view name = body;
    std::optional<std::string> value;
    if (size_t eq = body.find('='); eq != std::string_view::npos) {
      name = body.substr(0, eq);
      value = std::string(body.substr(eq + 1));
    }
    if (name == "h" || name == "help") {
      err << Usage();
      return base::Err("flag: help requested");
    }
    const FlagDef* def = Find(name);
    if (def == nullptr) return fail("flag provided but not defined: -" + std::string(name));
    if (def->is_switch) {
      bool b = true;
      if (value) {
        base::Result<bool> parsed = ParseBool(*value);
        if (!parsed) {
          return fail("invalid boolean value \"" + *value + "\" for -" + std::string(name) +
                      ": parse error");
        }
        b = *parsed;
      }
      Set(out, name, b, "");
    } else {
      if (!value) {
        if (i + 1 >= args.size()) return fail("flag needs an argument: -" + std::string(name));
        value = args[++i];
      }
      Set(out, name, false, *value);
    }
    out.given.insert(std::string(name));
  }
  for (; i < args.size(); ++i) out.positional.push_back(args[i]);
  return out;
}

base::Result<Entry> Choose(Flags& f) {
  const bool positional = !f.positional.empty();
  auto any = [&](std::initializer_list<const char*> names) {
    for (const char* n : names) {
      if (f.Given(n)) return true;
    }
    return false;
  };
  if (f.cue || f.cue_trigger) {
    if (positional ||
        any({"quick-panel", "quick-panel-favorites", "stack", "role", "command", "payload",
             "background", "mode"}) ||
        (f.cue && f.Given("cue-trigger"))) {
      return base::Err("--cue and --cue-trigger must be used alone");
    }
    return f.cue ? Entry::kCue : Entry::kCueTrigger;
  }
  if (f.stack) {
    if (positional ||
        any({"quick-panel-favorites", "role", "command", "payload", "background", "mode"})) {
      return base::Err(
          "--stack cannot be combined with --quick-panel-favorites, --role, --command, "
          "--payload, --background, --mode, or positional arguments");
    }
    return Entry::kStack;
  }
  if (f.role == "tray") f.role = "helper";
  if (f.quick_panel || f.quick_panel_favorites) {
    if (positional || any({"role", "command", "payload", "background", "mode"})) {
      return base::Err(
          "--quick-panel and --quick-panel-favorites cannot be combined with --role, --command, "
          "--payload, --background, --mode, or positional arguments");
    }
    return f.quick_panel_favorites ? Entry::kQuickPanelFavorites : Entry::kQuickPanel;
  }
  if (positional) return base::Err("unexpected positional argument");
  if (!f.command.empty()) return Entry::kCommand;
  if (!f.role.empty()) return Entry::kRole;
  return Entry::kLauncher;
}

}  // namespace zuvi::desktopcli
