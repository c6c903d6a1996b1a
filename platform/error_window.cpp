#include "platform/error_window.h"

#include <string_view>
#include <vector>

#include "platform/paths.h"
#include "platform/proc_control.h"
#include "platform/process.h"

namespace zuvi::platform {
namespace {

bool ErrorWindowIsUtf8(std::string_view locale) {
  return locale.find("UTF-8") != std::string_view::npos ||
         locale.find("utf8") != std::string_view::npos ||
         locale.find("UTF8") != std::string_view::npos ||
         locale.find("utf-8") != std::string_view::npos;
}

// env with a UTF-8 character set: zenity refuses arguments it cannot read in its locale's, and
// the texts are UTF-8. The languages of the session are kept.
std::vector<std::string> ErrorWindowEnv(std::vector<std::string> env) {
  std::string all, ctype, lang;
  for (const std::string& e : env) {
    if (e.starts_with("LC_ALL=")) all = e.substr(7);
    if (e.starts_with("LC_CTYPE=")) ctype = e.substr(9);
    if (e.starts_with("LANG=")) lang = e.substr(5);
  }
  const std::string& effective = !all.empty() ? all : !ctype.empty() ? ctype : lang;
  if (ErrorWindowIsUtf8(effective)) return env;
  std::erase_if(env, [](const std::string& e) {
    return e.starts_with("LC_ALL=") || e.starts_with("LC_CTYPE=");
  });
  // What LC_ALL said of the other categories is kept through LANG.
  if (!all.empty()) {
    std::erase_if(env, [](const std::string& e) { return e.starts_with("LANG="); });
    env.push_back("LANG=" + all);
  }
  env.push_back("LC_CTYPE=C.UTF-8");
  return env;
}

}  // namespace

base::Status ShowErrorWindow(const std::string& title, const std::string& text) {
  const std::string zenity = FindOnPath("zenity");
  if (zenity.empty()) return base::Err("no error window: zenity is not on PATH");
  SpawnOptions o;
  o.argv = {zenity, "--error", "--no-markup", "--width=480", "--title=" + title, "--text=" + text};
  o.env = ErrorWindowEnv(Environ());
  o.stderr_to_null = true;
  o.outlive_parent = true;
  ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<Process> started, Spawn(o));
  (void)started;
  return {};
}

}  // namespace zuvi::platform
