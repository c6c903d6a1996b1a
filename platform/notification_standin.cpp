// A notification server for runs by hand on a private session bus: owns
// org.freedesktop.Notifications on the bus of $DBUS_SESSION_BUS_ADDRESS and prints every
// notification it is asked to show, one line each ("shown <id> <app>: <summary> | <body>"), until
// it is killed.
//   DBUS_SESSION_BUS_ADDRESS=... zuvi_notification_standin
#include <cstdio>
#include <string>

#include "platform/dbus_test_util.h"
#include "platform/paths.h"

int main() {
  const std::string address = zuvi::platform::GetEnv("DBUS_SESSION_BUS_ADDRESS");
  if (address.empty()) {
    std::fprintf(stderr, "zuvi_notification_standin: DBUS_SESSION_BUS_ADDRESS is not set\n");
    return 2;
  }
  zuvi::platform::testing::TestNotificationServer server(address);
  std::printf("ready\n");
  std::fflush(stdout);
  size_t seen = 0;
  for (;;) {
    auto shown = server.WaitShown(seen + 1);
    for (; seen < shown.size(); ++seen) {
      const auto& n = shown[seen];
      std::printf("shown %u %s: %s | %s\n", n.id, n.app.c_str(), n.summary.c_str(), n.body.c_str());
    }
    std::fflush(stdout);
  }
}
