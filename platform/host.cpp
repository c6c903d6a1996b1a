#include "platform/host.h"

#include <unistd.h>

namespace zuvi::platform {

int CurrentPid() { return static_cast<int>(::getpid()); }

std::string HostName() {
  char host[256] = {};
  if (::gethostname(host, sizeof(host) - 1) != 0) return "";
  return host;
}

}  // namespace zuvi::platform
