#include "platform/host.h"

#include <unistd.h>

#include "base/fs.h"
#include "base/text.h"

namespace zuvi::platform {

int CurrentPid() { return static_cast<int>(::getpid()); }

std::string BootId() {
  auto id = base::ReadFile("/proc/sys/kernel/random/boot_id", 64);
  return id ? std::string(base::TrimSpace(*id)) : "";
}

std::string HostName() {
  char host[256] = {};
  if (::gethostname(host, sizeof(host) - 1) != 0) return "";
  return host;
}

}  // namespace zuvi::platform
