// The floating stack's paste shortcut as a user meets it: the real helper (duvi-rererid
// --background, which starts its vazez) on a private X server with openbox, the X11 paste target
// of the tests (a window of another process that prints the clipboard text on each Ctrl+V), and
// a multi_select session of the texts submitted to the service, started with history IDs on the
// helper's pipe as the quick panel sends them. Each run presses Ctrl+Alt+Shift+V through XTest
// and times it to the pasted text arriving in the target: the X server's delivery of the grab,
// the helper's capture, the service's clipboard write, the readiness poll, the synthetic Ctrl+V
// and the target's read of the clipboard. The helper drops the pasted item before the next run.
//
//   zuvi_stack_paste_bench [--runs=30] [--dir=/tmp]
//
// Needs Xvfb, openbox, duvi-rererid, vazez and zuvi_quickpanel_x11_target beside this program.
// Prints the median and the 95th percentile in milliseconds; asserts nothing. Build it in
// Release for figures that mean anything.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/desktop/internal/quickpanel/x11_test_util.h"
#include "base/context.h"
#include "bench/service_bench_util.h"
#include "bench/timings.h"
#include "internal/localapi/localapi.h"
#include "platform/process.h"
#include "platform/x11/display.h"
#include "platform/x11/keyboard.h"
#include "platform/x11/windows.h"
#include "platform/x11/wm_test_util.h"
#include "platform/x11/xvfb_test_util.h"

// Last: Xlib's macros clash with names above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef Status

namespace {

namespace fs = std::filesystem;
namespace x11 = zuvi::platform::x11;
using Clock = std::chrono::steady_clock;
using zuvi::bench::Timings;

constexpr auto kWait = std::chrono::seconds(30);

struct Args {
  int runs = 30;
  fs::path dir = "/tmp";
};

Args ParseArgs(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    std::string_view v = argv[i];
    if (v.starts_with("--runs=")) {
      // The session holds at most 50 items.
      a.runs = std::clamp(std::atoi(std::string(v.substr(7)).c_str()), 1, 50);
    }
    if (v.starts_with("--dir=")) a.dir = std::string(v.substr(6));
  }
  return a;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The desktop program with the profile's environment.
class Desktop {
 public:
  Desktop(fs::path program, std::vector<std::string> env)
      : program_(std::move(program)), env_(std::move(env)) {}
  // Runs the program with args; its standard output ("" when it could not start).
  std::string Exec(const std::vector<std::string>& args, int* code = nullptr) const {
    zuvi::platform::SpawnOptions o;
    o.argv = {program_.string()};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = env_;
    o.stderr_to_null = true;
    auto p = zuvi::platform::Spawn(o);
    if (!p) return "";
    std::string out;
    uint8_t buf[4096];
    for (;;) {
      auto n = (*p)->stdout_pipe().Read(std::span<uint8_t>(buf, sizeof buf));
      if (!n || *n == 0) break;
      out.append(reinterpret_cast<const char*>(buf), *n);
    }
    const int rc = (*p)->Wait().value_or(-1);
    if (code != nullptr) *code = rc;
    return out;
  }
  std::string StackStatus() const {
    return Exec({"--role", "helper", "--command", "stack-status"});
  }
  // Polls the helper's stack snapshot until pred holds; false after kWait.
  bool StackUntil(const std::function<bool(const std::string&)>& pred, std::string* last) const {
    const auto deadline = Clock::now() + kWait;
    for (;;) {
      *last = StackStatus();
      if (pred(*last)) return true;
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 private:
  fs::path program_;
  std::vector<std::string> env_;
};

size_t Count(const std::string& s, std::string_view what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + what.size())) ++n;
  return n;
}

// A chord on the user's keyboard: pressed in order, released in reverse.
void Chord(x11::Connection& c, std::initializer_list<const char*> keys) {
  Display* dpy = c.native();
  std::vector<const char*> order(keys);
  for (const char* k : order) XTestFakeKeyEvent(dpy, x11::KeycodeFor(c, k), True, CurrentTime);
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    XTestFakeKeyEvent(dpy, x11::KeycodeFor(c, *it), False, CurrentTime);
  }
  XSync(dpy, False);
}

std::string RunBench(const Args& args, const fs::path& bin, x11::testing::XvfbServer& server,
                     x11::Connection& conn, Timings& press_to_text) {
  const fs::path dir = zuvi::bench::FreshDir(args.dir / "zuvi_stack_paste_bench");
  const std::string sock = (dir / "zuvi.sock").string();
  // A profile whose setup an earlier run finished. The peer channel stays off: services of other
  // runs on this machine would otherwise find this one and ask to pair.
  if (!zuvi::base::AtomicReplace((dir / "config.toml").string(),
                                 "[plugins.instances.\"builtin.p2p\"]\nenabled = false\n") ||
      !zuvi::base::AtomicReplace((dir / "desktop-setup.json").string(), "{\"complete\":true}\n")) {
    return "profile not written";
  }
  Desktop desktop(bin / "duvi-rererid",
                  {"ZUVI_HOME=" + dir.string(), "ZUVI_SOCK=" + sock, "HOME=" + dir.string(),
                   "DISPLAY=" + server.display(), "DBUS_SESSION_BUS_ADDRESS=unix:path=/none",
                   "PATH=/usr/bin:/bin"});
  int code = 0;
  (void)desktop.Exec({"--background"}, &code);
  if (code != 0) return fmt::format("duvi-rererid --background exited with {}", code);
  struct Quit {
    const Desktop& d;
    ~Quit() { (void)d.Exec({"--role", "helper", "--command", "quit"}); }
  } quit{desktop};
  std::string s;
  const auto ready_by = Clock::now() + kWait;
  while ((s = desktop.Exec({"--role", "helper", "--command", "status"})).find("\"ready\":true") ==
             std::string::npos &&
         Clock::now() < ready_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (s.find("\"ready\":true") == std::string::npos) return "the helper never got ready: " + s;

  // The texts, stored by the service; their history IDs make the session.
  zuvi::api::Client client(sock);
  const auto ctx = zuvi::base::Context::Background();
  std::vector<std::string> texts, ids;
  for (int i = 0; i < args.runs; ++i) {
    texts.push_back(fmt::format("stack bench item {}", i));
    zuvi::api::SubmitInput in = {};
    in.request_id = fmt::format("stack-bench-{}", i);
    in.local_only = true;
    zuvi::clip::Part part;
    part.format = "text/plain";
    part.data.assign(texts.back().begin(), texts.back().end());
    in.snapshot.parts.push_back(std::move(part));
    auto stored = client.Submit(ctx, in);
    if (!stored || stored->history_id.empty()) return "submit: " + stored.status.error().message();
    ids.push_back(stored->history_id);
  }
  std::string payload = R"({"mode":"multi_select","history_ids":[)";
  for (size_t i = 0; i < ids.size(); ++i) payload += (i > 0 ? ",\"" : "\"") + ids[i] + "\"";
  payload += "]}";

  setenv("ZUVI_BIN_DIR", bin.c_str(), 1);
  auto target = zuvi::quickpanel::testing::TargetProcess::Start(server);
  if (!target) return "the paste target did not start";
  (void)desktop.Exec({"--role", "helper", "--command", "stack-start", "--payload", payload});
  auto has = [](std::string part) {
    return [part](const std::string& st) { return st.find(part) != std::string::npos; };
  };
  if (!desktop.StackUntil(has("\"shortcuts_active\":true"), &s)) return "no session keys: " + s;
  (void)x11::ActivateWindow(conn, target->window());
  if (!x11::testing::WaitUntil(conn.native(),
                               [&] { return conn.ActiveWindow() == target->window(); })) {
    return "the target never got the focus";
  }

  for (int i = 0; i < args.runs; ++i) {
    const auto pressed = Clock::now();
    Chord(conn, {"Control_L", "Alt_L", "Shift_L", "v"});
    const std::string line = target->NextLine();
    const auto arrived = Clock::now();
    if (line != "text " + texts[static_cast<size_t>(i)]) {
      return fmt::format("run {}: the target got \"{}\"", i, line);
    }
    press_to_text.Add(Ms(arrived - pressed));
    // The next run starts once the helper dropped the pasted item.
    const size_t left = static_cast<size_t>(args.runs - i - 1);
    const bool dropped = desktop.StackUntil(
        [&](const std::string& st) {
          return left == 0 ? st.find("\"active\":false") != std::string::npos
                           : Count(st, "\"history_id\":") == left;
        },
        &s);
    if (!dropped) return fmt::format("run {}: the item stayed: {}", i, s);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  const Args args = ParseArgs(argc, argv);
  std::string why;
  auto server = x11::testing::XvfbServer::Start(why);
  if (!server) {
    fmt::print(stderr, "stack paste bench: {}\n", why);
    return 1;
  }
  auto conn = x11::Connection::Open(server->display());
  if (!conn) {
    fmt::print(stderr, "stack paste bench: {}\n", conn.error().message());
    return 1;
  }
  auto wm = x11::testing::WindowManager::Start(*server, **conn, why);
  if (!wm) {
    fmt::print(stderr, "stack paste bench: {}\n", why);
    return 1;
  }
  const fs::path bin = fs::absolute(fs::path(argv[0])).parent_path();
  Timings press_to_text;
  const std::string failure = RunBench(args, bin, *server, **conn, press_to_text);
  if (!failure.empty()) fmt::print(stderr, "stack paste bench: {}\n", failure);
  press_to_text.Print("paste shortcut press to text in the target");
  return failure.empty() ? 0 : 1;
}
