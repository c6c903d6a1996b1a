// The action cue's pill, two figures:
//
//   - "cue.updated" to the pill's window mapped: a real vazez whose profile holds a Lua plugin that
//     offers a cue action for links. Each run submits a new link; when the service's event stream
//     announces the new cue, the cue role is started as the helper's coordinator starts it
//     (duvi-rererid --role cue, beside this program) on a private X server (openbox when
//     installed), until its window is viewable. The service's own time from the submission to
//     the event is reported apart. The run then dismisses the cue, which ends the role.
//   - the pill's frame time while a receive animates: the pill of a receive in progress drawn
//     headless at scale 1 frame after frame, its animation clock 16 ms further each frame (the
//     cue window's fast tick); build, layout and paint together, and apart.
//
//   zuvi_cue_bench [--runs=20] [--frames=600] [--dir=/tmp]
//
// Needs Xvfb, vazez and duvi-rererid beside this program. Prints medians and 95th percentiles in
// milliseconds; asserts nothing. Build it in Release for figures that mean anything.

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/desktop/internal/cue/controller.h"
#include "app/desktop/internal/cue/pill.h"
#include "app/desktop/internal/desktopkit/kit.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/fs.h"
#include "bench/service_bench_util.h"
#include "bench/timings.h"
#include "gui/headless_host.h"
#include "internal/localapi/localapi.h"
#include "platform/process.h"
#include "platform/x11/display.h"
#include "platform/x11/wm_test_util.h"
#include "platform/x11/xvfb_test_util.h"

// Last: Xlib's macros clash with names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Status

namespace {

namespace fs = std::filesystem;
namespace x11 = zuvi::platform::x11;
using Clock = std::chrono::steady_clock;
using zuvi::bench::Timings;

constexpr auto kWait = std::chrono::seconds(20);

struct Args {
  int runs = 20;
  int frames = 600;
  fs::path dir = "/tmp";
};

Args ParseArgs(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    std::string_view v = argv[i];
    auto num = [&](std::string_view flag) {
      return std::atoi(std::string(v.substr(flag.size())).c_str());
    };
    if (v.starts_with("--runs=")) a.runs = std::max(1, num("--runs="));
    if (v.starts_with("--frames=")) a.frames = std::max(1, num("--frames="));
    if (v.starts_with("--dir=")) a.dir = std::string(v.substr(6));
  }
  return a;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// "me.opener": one cue action for every link copied on this device. The peer channel stays off:
// services of other runs on this machine would otherwise find this one and ask to pair.
bool WriteProfile(const fs::path& dir) {
  const fs::path plugin = dir / "plugins/lua/me.opener";
  fs::create_directories(plugin);
  return zuvi::base::AtomicReplace((plugin / "spec.toml").string(),
                                   "id = \"me.opener\"\nversion = \"1.0.0\"\napi_version = 1\n"
                                   "capabilities = [\"action\"]\n") &&
         zuvi::base::AtomicReplace(
             (plugin / "main.lua").string(),
             "local P = {id = 'me.opener', version = '1.0.0', api_version = 1,\n"
             "  capabilities = {'action'}}\n"
             "P.actions = {{id = 'open', title = 'Open link', icon = 'link', effect = 'open_url',\n"
             "  accepts = {'text'}, placements = {'cue'}, post_actions = {'none'},\n"
             "  cue = {origins = {'local_system', 'explicit'}, priority = 10,\n"
             "         match = {regex = '^https://'}}}}\n"
             "function P.init(host, cfg) end\n"
             "function P.run_action(c) c:open_url(c.item.text) end\n"
             "return P\n") &&
         zuvi::base::AtomicReplace((dir / "config.toml").string(),
                                   "[plugins]\nlua = [\"me.opener\"]\n\n"
                                   "[plugins.instances.\"builtin.p2p\"]\nenabled = false\n\n"
                                   "[desktop.cue]\nallow_local_copy = true\nduration_ms = 15000\n");
}

// The cues the service announces, with the time each announcement arrived.
class CueEvents {
 public:
  explicit CueEvents(const zuvi::api::Client& client) {
    auto [ctx, cancel] = zuvi::base::WithCancel(zuvi::base::Context::Background());
    cancel_ = cancel;
    thread_ = std::thread([this, &client, ctx = ctx] {
      (void)client.Events(ctx, [this](const zuvi::api::Event& e) {
        if (e.kind != "cue.updated" || e.info.empty()) return;
        std::lock_guard lock(mu_);
        seen_.emplace(e.info, Clock::now());
        cv_.notify_all();
      });
    });
  }
  ~CueEvents() {
    cancel_();
    thread_.join();
  }
  // When the announcement of cue_id arrived; none after kWait.
  std::optional<Clock::time_point> WaitFor(const std::string& cue_id) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, kWait, [&] { return seen_.contains(cue_id); })) return std::nullopt;
    return seen_[cue_id];
  }
  // Whether the stream delivers: some announcement arrived.
  bool Any() {
    std::lock_guard lock(mu_);
    return !seen_.empty();
  }

 private:
  zuvi::base::CancelFunc cancel_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, Clock::time_point> seen_;  // guarded by mu_
};

// Whether a viewable window of process pid is on the display: a child of the root, or of a window
// manager's frame.
bool ViewableWindowOf(Display* dpy, Window w, long pid, int depth) {
  const Atom net_pid = XInternAtom(dpy, "_NET_WM_PID", False);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(dpy, w, &root, &parent, &children, &n)) return false;
  bool found = false;
  for (unsigned i = 0; i < n && !found; ++i) {
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(dpy, children[i], &attrs) || attrs.map_state != IsViewable) continue;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, children[i], net_pid, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr) {
      found = count == 1 && static_cast<long>(*reinterpret_cast<unsigned long*>(data)) == pid;
      XFree(data);
    }
    if (!found && depth < 2) found = ViewableWindowOf(dpy, children[i], pid, depth + 1);
  }
  if (children != nullptr) XFree(children);
  return found;
}

// Polls until done() holds; the time when it did, none after kWait.
template <typename Pred>
std::optional<Clock::time_point> PollUntil(Pred done) {
  const auto deadline = Clock::now() + kWait;
  while (Clock::now() < deadline) {
    if (done()) return Clock::now();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return std::nullopt;
}

struct MapFigures {
  Timings announce;  // submission to "cue.updated"
  Timings mapped;    // "cue.updated" to the pill's window viewable
  std::string failure;
};

// One cue: submit link, start the role on its announcement, time its window, dismiss it.
bool TimeOneCue(const zuvi::api::Client& client, CueEvents& events, x11::Connection& conn,
                const std::vector<std::string>& role_argv, const std::vector<std::string>& env,
                const std::string& link, int n, MapFigures& f) {
  const auto ctx = zuvi::base::Context::Background();
  zuvi::api::SubmitInput in = {};
  in.request_id = fmt::format("cue-bench-{}", n);
  in.local_only = true;
  zuvi::clip::Part part;
  part.format = "text/plain";
  part.data.assign(link.begin(), link.end());
  in.snapshot.parts.push_back(std::move(part));
  const auto submitted = Clock::now();
  auto stored = client.Submit(ctx, in);
  if (!stored) {
    f.failure = "submit: " + stored.error().message();
    return false;
  }
  auto slot = client.Cue(ctx);
  if (!slot || !slot.value) {
    f.failure = "the link raised no cue";
    return false;
  }
  const std::string cue_id = slot.value->cue_id;
  std::optional<Clock::time_point> announced = events.WaitFor(cue_id);
  if (!announced) {
    f.failure = "no cue.updated for " + cue_id;
    return false;
  }
  zuvi::platform::SpawnOptions o;
  o.argv = role_argv;
  o.env = env;
  o.stderr_to_null = true;
  auto role = zuvi::platform::Spawn(o);
  if (!role) {
    f.failure = "cue role: " + role.error().message();
    return false;
  }
  const long pid = static_cast<long>((*role)->pid());
  std::optional<Clock::time_point> mapped =
      PollUntil([&] { return ViewableWindowOf(conn.native(), conn.root(), pid, 0); });
  (void)client.DismissCue(ctx, cue_id);
  (void)(*role)->Wait();
  if (!mapped) {
    f.failure = "the pill never showed";
    return false;
  }
  f.announce.Add(Ms(*announced - submitted));
  f.mapped.Add(Ms(*mapped - *announced));
  return true;
}

MapFigures TimeCueToMapped(const Args& args, const fs::path& bin, const std::string& display) {
  MapFigures f;
  const fs::path dir = zuvi::bench::FreshDir(args.dir / "zuvi_cue_bench");
  if (!WriteProfile(dir)) {
    f.failure = "profile not written";
    return f;
  }
  zuvi::bench::Service service = zuvi::bench::Service::Start(bin / "vazez", dir);
  if (!service.ok()) {
    f.failure = "vazez did not start";
    return f;
  }
  auto conn = x11::Connection::Open(display);
  if (!conn) {
    f.failure = conn.error().message();
    return f;
  }
  zuvi::api::Client client(service.socket());
  CueEvents events(client);
  const std::vector<std::string> role_argv = {(bin / "duvi-rererid").string(), "--role", "cue"};
  const std::vector<std::string> env = {
      "ZUVI_HOME=" + dir.string(), "ZUVI_SOCK=" + service.socket(), "HOME=" + dir.string(),
      "DISPLAY=" + display, "DBUS_SESSION_BUS_ADDRESS=unix:path=/none"};
  // The stream is open once a cue raised after subscribing is announced on it.
  const auto open_by = Clock::now() + kWait;
  int n = 0;
  while (!events.Any() && Clock::now() < open_by) {
    zuvi::api::SubmitInput in = {};
    in.request_id = fmt::format("cue-bench-open-{}", ++n);
    in.local_only = true;
    zuvi::clip::Part part;
    part.format = "text/plain";
    const std::string link = fmt::format("https://example.org/open/{}", n);
    part.data.assign(link.begin(), link.end());
    in.snapshot.parts.push_back(std::move(part));
    (void)client.Submit(zuvi::base::Context::Background(), in);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (int i = 0; i < args.runs; ++i) {
    if (!TimeOneCue(client, events, **conn, role_argv, env,
                    fmt::format("https://example.org/cue/{}", i), i, f)) {
      break;
    }
  }
  service.Stop();
  std::error_code ec;
  fs::remove_all(dir, ec);
  return f;
}

struct FrameFigures {
  Timings whole, build, layout, paint;
};

// The pill of a receive in progress, frame after frame as the window's fast tick draws it, on the
// real clock so that the frame's own timings are measured.
FrameFigures TimeReceiveFrames(const Args& args) {
  FrameFigures f;
  zuvi::cue::PillState s;
  s.language = "zh-CN";
  zuvi::cue::ReceiveSnapshot r;
  r.operation_id = "op-bench";
  r.phase = zuvi::cue::ReceivePhase::kReceiving;
  r.peer_name = "Laptop";
  r.content_kind = "file";
  r.file_count = 1;
  r.total_bytes = 64 << 20;
  s.receive = r;
  const float width = static_cast<float>(zuvi::cue::EstimatePillWidth(s) + 64);
  zuvi::gui::HeadlessHost screen(
      zuvi::base::RealClock(),
      zuvi::gui::HeadlessOptions{.size = {width, 100}, .scale = 1, .clear = {}});
  screen.SetView([&s](zuvi::gui::Ui& ui) {
    zuvi::desktopkit::For(false).Apply(ui);
    zuvi::cue::RenderPill(ui, {}, s);
  });
  for (int i = 0; i < args.frames + 30; ++i) {
    const double t = i * 0.016;
    s.anim_time = t;
    s.receive->bytes_received = std::min<int64_t>(s.receive->total_bytes, (i + 1) * 100'000);
    s.receive->fraction =
        static_cast<float>(s.receive->bytes_received) / static_cast<float>(s.receive->total_bytes);
    const auto start = Clock::now();
    const zuvi::gui::FrameStats st = screen.Frame();
    const double whole = Ms(Clock::now() - start);
    if (i < 30) continue;  // warm-up: glyph caches and icons
    f.whole.Add(whole);
    f.build.Add(static_cast<double>(st.build_ns) / 1e6);
    f.layout.Add(static_cast<double>(st.layout_ns) / 1e6);
    f.paint.Add(static_cast<double>(st.paint_ns) / 1e6);
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const Args args = ParseArgs(argc, argv);
  std::string why;
  auto server = x11::testing::XvfbServer::Start(why);
  if (!server) {
    fmt::print(stderr, "cue bench: {}\n", why);
    return 1;
  }
  auto wm_conn = x11::Connection::Open(server->display());
  std::unique_ptr<x11::testing::WindowManager> wm;
  if (wm_conn) wm = x11::testing::WindowManager::Start(*server, **wm_conn, why);
  fmt::print("window manager: {}\n", wm ? "openbox" : "none (" + why + ")");

  const fs::path bin = fs::absolute(fs::path(argv[0])).parent_path();
  MapFigures map = TimeCueToMapped(args, bin, server->display());
  FrameFigures frames = TimeReceiveFrames(args);

  if (!map.failure.empty()) fmt::print(stderr, "cue bench: {}\n", map.failure);
  map.announce.Print("submission to cue.updated (service)");
  map.mapped.Print("cue.updated to pill mapped (cold cue role)");
  frames.whole.Print("receive pill frame (build+layout+paint)");
  frames.build.Print("  build");
  frames.layout.Print("  layout");
  frames.paint.Print("  paint");
  return map.failure.empty() ? 0 : 1;
}
