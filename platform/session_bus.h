// Finding the desktop session's message bus, and serving a connection to it.
//
//   BusLoop loop(*conn, [](const std::string& why) { log("the session bus went away: " + why); });
//   ...                        // the connection's handlers run on the loop's thread
//   loop.Stop();               // or the destructor
//
// Thread safety: the functions read the environment and the file system only. A BusLoop's Stop
// may be called from any thread but the loop's own; lost runs on the loop's thread.
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace sdbus {
class IConnection;
}

namespace zuvi::platform {

// The session bus's address: the given one, else DBUS_SESSION_BUS_ADDRESS, else the user's bus in
// the runtime directory; empty when there is none.
std::string SessionBusAddress(const std::string& given);

// Whether a bus may listen at address: a "unix:path=" socket must exist (the bus library keeps the
// half-made connection of a refused dial), any other form is tried.
bool SessionBusMayListen(const std::string& address);

// The event loop of a bus connection, on a thread of its own, until Stop or until the bus ends
// the connection (the session's bus went away while the session goes on): then lost (which may
// be empty) is called once with the reason, and the connection serves nothing more while its
// owner runs on; calls made through it fail with the library's error. The bus library's own loop
// thread would end the whole process on that error instead.
class BusLoop {
 public:
  BusLoop(sdbus::IConnection& conn, std::function<void(const std::string& reason)> lost);
  ~BusLoop() { Stop(); }
  BusLoop(const BusLoop&) = delete;
  BusLoop& operator=(const BusLoop&) = delete;

  // Leaves the loop and waits for its thread; later calls do nothing.
  void Stop();

 private:
  sdbus::IConnection& conn_;
  std::thread thread_;
};

}  // namespace zuvi::platform
