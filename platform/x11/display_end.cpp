#include "platform/x11/display_end.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

#include "platform/x11/display.h"

namespace zuvi::platform::x11 {
namespace {

struct Watch {
  std::unique_ptr<Connection> conn;
  std::function<void()> on_end;
  int wake[2] = {-1, -1};
  std::thread thread;

  ~Watch() {
    if (thread.joinable()) {  // the stop function was dropped without being called
      const char byte = 1;
      (void)!::write(wake[1], &byte, 1);
      thread.join();
    }
    for (int fd : wake) {
      if (fd >= 0) ::close(fd);
    }
  }

  // Reads what the server sends (this connection asks for nothing, so little comes) until the
  // connection breaks or the watch is stopped.
  void Run() {
    Display* dpy = conn->native();
    pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {wake[0], POLLIN, 0}};
    for (;;) {
      fds[0].revents = fds[1].revents = 0;
      if (::poll(fds, 2, -1) < 0) continue;
      if ((fds[1].revents & POLLIN) != 0) return;
      if (conn->CheckLost()) break;
      while (!conn->lost() && XPending(dpy) > 0) {
        XEvent ev;
        XNextEvent(dpy, &ev);
      }
      if (conn->lost()) break;
    }
    on_end();
  }
};

}  // namespace

base::Result<std::function<void()>> WatchDisplayEnd(std::string_view display_name,
                                                    std::function<void()> on_end) {
  ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<Connection> conn, Connection::Open(display_name));
  auto w = std::make_shared<Watch>();
  w->conn = std::move(conn);
  w->on_end = std::move(on_end);
  if (::pipe2(w->wake, O_CLOEXEC | O_NONBLOCK) != 0) return base::Err("cannot create a pipe");
  w->thread = std::thread([raw = w.get()] { raw->Run(); });
  return std::function<void()>([w, stopped = std::make_shared<std::atomic<bool>>(false)] {
    if (stopped->exchange(true)) return;
    const char byte = 1;
    (void)!::write(w->wake[1], &byte, 1);
    if (w->thread.joinable()) w->thread.join();
    w->conn.reset();
  });
}

}  // namespace zuvi::platform::x11
