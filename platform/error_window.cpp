#include "platform/error_window.h"

#include "platform/paths.h"
#include "platform/proc_control.h"
#include "platform/process.h"

namespace zuvi::platform {

base::Status ShowErrorWindow(const std::string& title, const std::string& text) {
  const std::string zenity = FindOnPath("zenity");
  if (zenity.empty()) return base::Err("no error window: zenity is not on PATH");
  SpawnOptions o;
  o.argv = {zenity, "--error", "--no-markup", "--width=480", "--title=" + title, "--text=" + text};
  o.env = Environ();
  o.stderr_to_null = true;
  o.outlive_parent = true;
  ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<Process> started, Spawn(o));
  (void)started;
  return {};
}

}  // namespace zuvi::platform
