#include "platform/session_bus.h"

#include <sdbus-c++/sdbus-c++.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string_view>

namespace zuvi::platform {

bool SessionBusMayListen(const std::string& address) {
  constexpr std::string_view kPathPrefix = "unix:path=";
  if (!address.starts_with(kPathPrefix)) return true;
  std::string path = address.substr(kPathPrefix.size());
  path = path.substr(0, path.find(','));
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

std::string SessionBusAddress(const std::string& given) {
  if (!given.empty()) return given;
  if (const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS"); env != nullptr && *env != 0) {
    return env;
  }
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run != nullptr && *run != 0) {
    return std::string("unix:path=") + run + "/bus";
  }
  return "";
}

BusLoop::BusLoop(sdbus::IConnection& conn, std::function<void(const std::string& reason)> lost)
    : conn_(conn) {
  thread_ = std::thread([this, lost = std::move(lost)] {
    try {
      conn_.enterEventLoop();
    } catch (const sdbus::Error& e) {
      if (lost) lost(e.getMessage());
    }
  });
}

void BusLoop::Stop() {
  if (!thread_.joinable()) return;
  try {
    conn_.leaveEventLoop();
  } catch (const sdbus::Error&) {
    // The loop has ended already (the bus went away), or ends with the join below.
  }
  thread_.join();
}

}  // namespace zuvi::platform
