// The desktop executable: every role process and the launcher.
#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "app/desktop/cmd/duvi-rererid/desktop.h"
#include "app/desktop/cmd/duvi-rererid/flags.h"
#include "internal/releaseinfo/releaseinfo.h"
#include "platform/autostart.h"

int main(int argc, char** argv) {
  zuvi::desktopcli::Invocation inv;
  inv.start_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::steady_clock::now().time_since_epoch())
                     .count();
  inv.args = zuvi::desktopcli::DropRunnerArgs(argc > 0 ? argv[0] : "",
                                              std::vector<std::string>(argv + 1, argv + argc));
  inv.login_launch = zuvi::platform::StripLoginMarker(inv.args);
  if (!inv.args.empty() && (inv.args[0] == "version" || inv.args[0] == "--version")) {
    zuvi::releaseinfo::Print(std::cout, "duvi-rererid", "desktop", inv.args);
    return 0;
  }
  zuvi::base::Status st = zuvi::desktopcli::RunDesktop(inv, std::cout, std::cerr);
  if (!st) {
    std::cerr << "duvi-rererid: " << st.error().message() << "\n";
    return 1;
  }
  return 0;
}
