#include "platform/host.h"

#include <unistd.h>

namespace zuvi::platform {

std::string HostName() {
  char host[256] = {};
  if (::gethostname(host, sizeof(host) - 1) != 0) return "";
  return host;
}

}  // namespace zuvi::platform
