#include "app/desktop/internal/desktopui/workspace_commands.h"

#include <cxxabi.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "app/desktop/vadorir/fatal.h"

namespace zuvi::desktopui {
namespace {

std::atomic<MissingCommandReporter>& Reporter() {
  static std::atomic<MissingCommandReporter> reporter{nullptr};
  return reporter;
}

struct Used {
  std::mutex mu;
  std::vector<std::type_index> commands;
};

Used& UsedRegistry() {
  static Used* used = new Used;  // noted during start-up, read until exit
  return *used;
}

}  // namespace

std::string CommandName(std::type_index command) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(command.name(), nullptr, nullptr, &status), &std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(command.name());
}

void SetMissingCommandReporter(MissingCommandReporter reporter) { Reporter().store(reporter); }

void ReportMissingCommand(const std::type_info& command) {
  const std::string name = CommandName(command);
  if (MissingCommandReporter reporter = Reporter().load()) {
    reporter(name);
    return;
  }
  vadorir::LogOnce("desktopui: a command nobody handles was run: ", name);
}

std::vector<std::type_index> NeededCommands() {
  Used& used = UsedRegistry();
  std::lock_guard lock(used.mu);
  return used.commands;
}

namespace internal {

bool NoteNeededCommand(const std::type_info& command) {
  Used& used = UsedRegistry();
  std::lock_guard lock(used.mu);
  for (const std::type_index& c : used.commands) {
    if (c == command) return true;
  }
  used.commands.emplace_back(command);
  return true;
}

}  // namespace internal
}  // namespace zuvi::desktopui
