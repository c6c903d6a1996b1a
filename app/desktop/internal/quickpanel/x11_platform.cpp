#include "app/desktop/internal/quickpanel/x11_platform.h"

#include <algorithm>

#include "platform/host.h"
#include "platform/x11/monitors.h"
#include "platform/x11/windows.h"

namespace zuvi::quickpanel {
namespace x11 = platform::x11;

namespace {

// Keys that hold a paste back while down: the modifiers, Enter, V and the digits 1 to 9.
constexpr std::string_view kBlockingKeys[] = {
    "Shift_L", "Shift_R", "Control_L", "Control_R", "Alt_L", "Alt_R", "Super_L",
    "Super_R", "Return",  "KP_Enter",  "v",         "1",     "2",     "3",
    "4",       "5",       "6",         "7",         "8",     "9"};

constexpr std::string_view kAltKeys[] = {"Alt_L", "Alt_R"};
constexpr std::string_view kControlKeys[] = {"Control_L", "Control_R"};
constexpr std::string_view kMetaKeys[] = {"Super_L", "Super_R"};

Rect ToRect(const x11::ScreenRect& r) { return Rect{r.x, r.y, r.width, r.height}; }

}  // namespace

std::span<const std::string_view> ModifierKeysyms(std::string_view name) {
  if (name == "alt") return kAltKeys;
  if (name == "control") return kControlKeys;
  if (name == "meta") return kMetaKeys;
  return {};
}

base::Result<std::unique_ptr<X11Platform>> X11Platform::Open(X11PlatformOptions options) {
  auto conn = x11::Connection::Open(options.display);
  if (!conn) {
    return base::Err(base::WrapAs(kErrUnsupportedSession, std::move(conn).error(),
                                  kErrUnsupportedSession.text()));
  }
  return std::unique_ptr<X11Platform>(new X11Platform(std::move(options), std::move(*conn)));
}

X11Platform::X11Platform(X11PlatformOptions options, std::unique_ptr<x11::Connection> conn)
    : options_(std::move(options)), conn_(std::move(conn)) {
  self_pid_ = platform::CurrentPid();
  ctrl_ = x11::KeycodeFor(*conn_, "Control_L");
  v_ = x11::KeycodeFor(*conn_, "v");
  shift_ = x11::KeycodeFor(*conn_, "Shift_L");
  insert_ = x11::KeycodeFor(*conn_, "Insert");
  for (std::string_view k : kBlockingKeys) {
    if (x11::KeyCode code = x11::KeycodeFor(*conn_, k)) blocking_.push_back(code);
  }
  for (std::string_view k : {"Control_L", "Control_R"}) {
    if (x11::KeyCode code = x11::KeycodeFor(*conn_, k)) ctrl_keys_.push_back(code);
  }
  if (options_.caret_source) {
    prober_ = std::make_unique<CaretProber>(options_.caret_source, options_.caret_wait);
  }
}

X11Platform::~X11Platform() { Close(); }

void X11Platform::Close() {
  if (prober_) prober_->Close();
}

std::pair<int64_t, uint64_t> X11Platform::Identity(uint64_t window) {
  if (window == 0) return {0, 0};
  std::optional<x11::WindowOwner> owner = conn_->OwnerOf(window);
  if (!owner || !owner->process || owner->process->start_ticks == 0) return {0, 0};
  return {owner->pid, owner->process->start_ticks};
}

std::optional<uint64_t> X11Platform::Foreground() {
  std::optional<x11::WindowId> w = conn_->ActiveWindow();
  if (!w || *w == 0) return std::nullopt;
  return *w;
}

bool X11Platform::OwnedByUs(uint64_t window) {
  std::optional<int> pid = conn_->WindowPid(window);
  return pid && *pid == self_pid_;
}

base::Result<Target> X11Platform::Capture() {
  std::optional<uint64_t> fg = Foreground();
  if (!fg || x11::IsShellWindow(*conn_, *fg)) return base::Err(kErrTargetUnavailable);
  auto [pid, born] = Identity(*fg);
  if (pid == 0 || born == 0 || pid == self_pid_) return base::Err(kErrTargetUnavailable);
  return Target{*fg, pid, born, std::string(kX11TargetName)};
}

base::Status X11Platform::Check(const Target& target) {
  auto [pid, born] = Identity(target.ID);
  if (pid == 0 || pid != target.PID || pid == self_pid_ || born == 0 || born != target.Born) {
    return base::Err(kErrTargetUnavailable);
  }
  return {};
}

base::Status X11Platform::Activate(const Target& target) {
  ZUVI_RETURN_IF_ERROR(Check(target));
  std::optional<uint64_t> fg = Foreground();
  if (fg == target.ID) return {};
  // The focus is handed back only from the panel; it is never taken from a third application.
  if (!fg || !OwnedByUs(*fg)) return base::Err(kErrTargetFocusChanged);
  if (x11::ActivateWindow(*conn_, target.ID) || Foreground() == target.ID) return {};
  return base::Err(kErrTargetFocusChanged);
}

bool X11Platform::OwnsForeground() {
  std::optional<uint64_t> fg = Foreground();
  return fg && OwnedByUs(*fg);
}

base::Result<bool> X11Platform::Ready(const Target& target) {
  ZUVI_RETURN_IF_ERROR(Check(target));
  std::optional<uint64_t> fg = Foreground();
  if (!fg) return false;
  if (*fg == target.ID) {
    x11::KeyboardState keys = x11::KeyboardState::Read(*conn_);
    return std::none_of(blocking_.begin(), blocking_.end(),
                        [&](x11::KeyCode k) { return keys.Down(k); });
  }
  if (OwnedByUs(*fg)) return false;
  return base::Err(kErrTargetFocusChanged);
}

size_t X11Platform::Send(std::span<const x11::KeyEvent> events) {
  if (options_.send_keys) return options_.send_keys(events);
  return x11::InjectKeys(*conn_, events);
}

base::Status X11Platform::SendAll(std::span<const x11::KeyEvent> events,
                                  std::span<const x11::KeyEvent> releases) {
  if (Send(events) == events.size()) return {};
  // Never leave a key down on the user's keyboard.
  Send(releases);
  return base::Err(kErrInputUnavailable);
}

bool X11Platform::IsTerminal(uint64_t window) {
  std::optional<x11::WindowClass> c = x11::ClassOf(*conn_, window);
  return c && IsTerminalClass(*c);
}

base::Status X11Platform::SendTerminalPaste(std::span<const x11::KeyCode> held) {
  if (shift_ == 0 || insert_ == 0) return base::Err(kErrInputUnavailable);
  if (!primary_) {
    ZUVI_ASSIGN_OR_RETURN(primary_, PrimaryMirror::Open(conn_->name()));
  }
  ZUVI_RETURN_IF_ERROR(primary_->Mirror(base::Context::Background()));
  std::vector<x11::KeyEvent> events, releases = {{insert_, false}, {shift_, false}};
  for (x11::KeyCode k : held) events.push_back({k, false});
  for (x11::KeyEvent e : {x11::KeyEvent{shift_, true}, x11::KeyEvent{insert_, true},
                          x11::KeyEvent{insert_, false}, x11::KeyEvent{shift_, false}}) {
    events.push_back(e);
  }
  for (x11::KeyCode k : held) events.push_back({k, true});
  return SendAll(events, releases);
}

base::Status X11Platform::SendPaste(const Target& target, std::span<const x11::KeyCode> held) {
  if (IsTerminal(target.ID)) return SendTerminalPaste(held);
  if (!held.empty()) {
    const x11::KeyEvent tap[] = {{v_, true}, {v_, false}};
    const x11::KeyEvent release[] = {{v_, false}};
    return SendAll(tap, release);
  }
  const x11::KeyEvent paste[] = {{ctrl_, true}, {v_, true}, {v_, false}, {ctrl_, false}};
  const x11::KeyEvent releases[] = {{v_, false}, {ctrl_, false}};
  return SendAll(paste, releases);
}

base::Status X11Platform::Paste(const Target& target) {
  ZUVI_ASSIGN_OR_RETURN(bool ready, Ready(target));
  if (!ready) return base::Err(kErrTargetFocusChanged);
  return SendPaste(target, {});
}

base::Result<bool> X11Platform::DirectReady(const Target& target) {
  ZUVI_RETURN_IF_ERROR(Check(target));
  std::optional<uint64_t> fg = Foreground();
  if (!fg || *fg != target.ID || OwnedByUs(*fg)) return base::Err(kErrTargetFocusChanged);
  return !x11::KeyboardState::Read(*conn_).Down(v_);
}

base::Status X11Platform::PasteDirect(const Target& target) {
  ZUVI_ASSIGN_OR_RETURN(bool ready, DirectReady(target));
  if (!ready) return base::Err(kErrTargetFocusChanged);
  x11::KeyboardState keys = x11::KeyboardState::Read(*conn_);
  std::vector<x11::KeyCode> held;
  for (x11::KeyCode k : ctrl_keys_) {
    if (keys.Down(k)) held.push_back(k);
  }
  return SendPaste(target, held);
}

std::function<ModifierSnapshot()> X11Platform::ModifierSnapshots(std::string_view name) {
  std::span<const std::string_view> keysyms = ModifierKeysyms(name);
  if (keysyms.empty()) return {};
  // The watcher polls from a thread of its own: it gets a connection of its own.
  auto conn = x11::Connection::Open(conn_->name());
  if (!conn) return {};
  std::shared_ptr<x11::Connection> own(std::move(*conn));
  std::vector<x11::KeyCode> codes;
  for (std::string_view k : keysyms) {
    if (x11::KeyCode code = x11::KeycodeFor(*own, k)) codes.push_back(code);
  }
  if (codes.empty()) return {};
  return [own, codes] {
    x11::KeyboardState keys = x11::KeyboardState::Read(*own);
    ModifierSnapshot s;
    s.down = std::any_of(codes.begin(), codes.end(), [&](x11::KeyCode k) { return keys.Down(k); });
    s.other = keys.AnyOtherDown(codes);
    return s;
  };
}

std::pair<PlacementAnchor, bool> X11Platform::CapturePlacement(std::string_view mode,
                                                               const Target& target) {
  PlacementAnchor anchor;
  for (const x11::Monitor& m : x11::Monitors(*conn_)) {
    anchor.Monitors.push_back(PhysicalMonitor{static_cast<int64_t>(m.id), ToRect(m.bounds)});
  }
  if (auto p = x11::PointerPosition(*conn_)) {
    anchor.HasCursor = true;
    anchor.Cursor = Point{p->x, p->y};
  }
  if (target.ID != 0 && !x11::IsShellWindow(*conn_, target.ID) &&
      !x11::IsMinimized(*conn_, target.ID)) {
    if (auto r = x11::WindowRect(*conn_, target.ID); r && r->width > 0 && r->height > 0) {
      anchor.HasWindow = true;
      anchor.Window = ToRect(*r);
    }
  }
  if (mode == "caret" && prober_ && target.ID != 0 && anchor.HasWindow &&
      Foreground() == target.ID) {
    CaretRequest request;
    request.pid = target.PID;
    request.window = anchor.Window;
    request.has_window = true;
    CaretAnswer answer = prober_->Probe(request);
    // A caret found after the user moved on to another window is not where they type now.
    if (answer.kind != AnchorKind::kNone && Foreground() == target.ID) {
      anchor.Kind = answer.kind;
      anchor.Rect = answer.rect;
    }
  }
  const bool found = !anchor.Monitors.empty();
  return {std::move(anchor), found};
}

std::vector<Display> X11Platform::Displays() {
  std::vector<Display> out;
  for (const x11::Monitor& m : x11::Monitors(*conn_)) {
    out.push_back(
        Display{static_cast<int64_t>(m.id), ToRect(m.bounds), ToRect(m.work_area), 1.0, m.primary});
  }
  return out;
}

}  // namespace zuvi::quickpanel
