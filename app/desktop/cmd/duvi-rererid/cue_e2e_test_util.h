// The action cue as a user meets it: the real helper and service on a private X server with a
// window manager, a profile whose Lua plugin offers an action for copied links, a stand-in
// xdg-open on PATH that records what it is asked to open, and the cue role's window found on the
// display by its process ID.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "app/service/cmd/vazez/two_profiles_test_util.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/fs.h"
#include "platform/desktop_open_test_util.h"
#include "platform/x11/grabs.h"
// Last: these bring in Xlib, whose macros clash with names above.
#include "app/desktop/cmd/duvi-rererid/gui_role_test_util.h"

#include <X11/extensions/XTest.h>
#undef Status

namespace zuvi::desktopcli::testing {

// "me.opener": one cue action for links copied on this device, which asks to open the link.
inline constexpr std::string_view kOpenerSpec =
    "id = \"me.opener\"\nversion = \"1.0.0\"\napi_version = 1\ncapabilities = [\"action\"]\n";
inline constexpr std::string_view kOpenerScript = R"(local P = {id = 'me.opener', version = '1.0.0',
  api_version = 1, capabilities = {'action'}}
P.actions = {{id = 'open', title = 'Open link', icon = 'link', effect = 'open_url',
  accepts = {'text'}, placements = {'cue'}, post_actions = {'none'},
  cue = {origins = {'local_system', 'explicit'}, priority = 10,
         match = {regex = '^https://'}}}}
function P.init(host, cfg) end
function P.run_action(c) c:open_url(c.item.text) end
return P
)";

class CueEndToEndTest : public GuiRoleTest {
 protected:
  void SetUp() override {
    GuiRoleTest::SetUp();
    if (IsSkipped()) return;
    if (!wm_) GTEST_SKIP() << "no window manager";
    if (xt::FindProgram("xclip").empty()) GTEST_SKIP() << "xclip is not installed";
    MoveProfile();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(base::MkdirAll(dir_ + "/bin", 0700));
    launcher_ = std::make_unique<platform::testing::FakeXdgOpen>(dir_ + "/bin");
    path_prefix_ = dir_ + "/bin";
    InstallOpener();
  }

  // Called before the profile is filled: a test that needs its profile elsewhere moves dir_.
  virtual void MoveProfile() {}
  // Settings at the top of config.toml, before its tables.
  virtual std::string TopLevelConfig() { return ""; }

  void InstallOpener() {
    const std::string plugin = dir_ + "/plugins/lua/me.opener";
    ASSERT_TRUE(base::MkdirAll(plugin, 0700));
    ASSERT_TRUE(base::AtomicReplace(plugin + "/spec.toml", std::string(kOpenerSpec)));
    ASSERT_TRUE(base::AtomicReplace(plugin + "/main.lua", std::string(kOpenerScript)));
    // A long countdown, so that the pill outlasts the steps of a test under sanitizers; texts in
    // the language of the catalogue's keys.
    WriteConfig(TopLevelConfig() +
                "[plugins]\nlua = [\"me.opener\"]\n\n"
                "[desktop]\nlanguage = \"zh-CN\"\n\n"
                "[desktop.cue]\nallow_local_copy = true\nduration_ms = 15000\n");
  }
  // What the cue role's pills showed, one change a line (test_program.cpp).
  std::vector<std::string> PillLines() {
    std::vector<std::string> lines;
    const std::string log = base::ReadFile(dir_ + "/cue-frames.log", 1 << 20).value_or("");
    size_t from = 0;
    for (size_t nl; (nl = log.find('\n', from)) != std::string::npos; from = nl + 1) {
      lines.push_back(log.substr(from, nl - from));
    }
    return lines;
  }

  // The cue the running cue role reports visible; empty when none is or no role answers.
  std::string VisibleCue() {
    Outcome s = Exec({"--role", "cue", "--command", "status"});
    static const std::regex id("\"cue_id\":\"([0-9a-zA-Z_-]*)\"");
    std::smatch m;
    return s.code == 0 && std::regex_search(s.out, m, id) ? m[1].str() : "";
  }
  // The current cue of the service.
  std::optional<api::CueSlot> ServiceCue() {
    api::Client c(sock_);
    api::Reply<std::optional<api::CueSlot>> r = c.Cue(ctx_);
    return r ? r.value : std::nullopt;
  }
  // Copies link and waits until the cue role shows the cue the service raised for it. The helper
  // follows the clipboard and the service's events a moment after it answers, so an early copy
  // may go unseen: each round copies a new link, and the one shown is returned.
  std::string CopyLinkUntilShown(const std::string& link, std::string* shown_cue) {
    for (int i = 0; i < 10; ++i) {
      const std::string copied = link + "?try=" + std::to_string(i);
      Copy(copied);
      auto [ctx, cancel] = base::WithTimeout(ctx_, 5'000);
      std::string visible;
      std::optional<api::CueSlot> slot;
      do {
        slot = ServiceCue();
        visible = VisibleCue();
      } while ((!slot || visible != slot->cue_id) && ctx.SleepFor(50));
      if (slot && visible == slot->cue_id) {
        *shown_cue = visible;
        return copied;
      }
    }
    return "";
  }
  // The process ID the cue role's probe reports; 0 when no role answers.
  long CueRolePid() {
    const std::string pid = ProbedPid("cue");
    return pid.empty() ? 0 : std::stol(pid.substr(pid.find(':') + 1));
  }
  // Whether the cue role process pid has a viewable window on the display.
  bool ShowsWindow(long pid) {
    const Window w = ClientOf(conn_->native(), conn_->root(), pid);
    XWindowAttributes a{};
    return w != 0 && XGetWindowAttributes(conn_->native(), w, &a) != 0 && a.map_state == IsViewable;
  }
  // The user rests the pointer on the pill of the cue role process pid, which holds its countdown
  // and keeps the service's cue alive, and the service then extends the cue: a test whose steps
  // outlast the configured duration under load holds the pill as a user would.
  bool HoldPill(long pid) {
    const std::optional<api::CueSlot> before = ServiceCue();
    if (!before) return false;
    Display* dpy = conn_->native();
    const Window w = ClientOf(dpy, conn_->root(), pid);
    XWindowAttributes a{};
    if (w == 0 || XGetWindowAttributes(dpy, w, &a) == 0) return false;
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(dpy, w, conn_->root(), 0, 0, &x, &y, &child);
    XTestFakeMotionEvent(dpy, 0, x + a.width / 2, y + a.height / 2, CurrentTime);
    XSync(dpy, False);
    return Eventually([&] {
      const std::optional<api::CueSlot> now = ServiceCue();
      return now && now->cue_id == before->cue_id && now->expires_at_ms > before->expires_at_ms;
    });
  }
  // Waits until another client holds a passive grab of the bare key keysym (held), or none does.
  bool KeyHeldElsewhere(const std::string& keysym, bool held = true) {
    auto grabber = platform::x11::KeyGrabber::Open(display_);
    if (!grabber) return false;
    return Eventually([&] {
      base::Result<platform::x11::GrabId> g = (*grabber)->Grab({keysym, 0, keysym}, [] {});
      if (g) (*grabber)->Ungrab(*g);
      return held ? !g && g.error().Is(platform::x11::kErrKeyTaken) : g.has_value();
    });
  }
  // The user presses and releases the key keysym.
  void Press(const char* keysym) {
    Display* dpy = conn_->native();
    const KeyCode code = platform::x11::KeycodeFor(*conn_, keysym);
    XTestFakeKeyEvent(dpy, code, True, CurrentTime);
    XTestFakeKeyEvent(dpy, code, False, CurrentTime);
    XSync(dpy, False);
  }
  // Whether the cue role has ended (30 s at most).
  bool CueRoleEnds() {
    return Eventually([&] { return !Answers("cue"); });
  }

  std::unique_ptr<platform::testing::FakeXdgOpen> launcher_;
};

// The desktop's profile paired with a second service, "alpha", which sends to it: both know only
// a rendezvous stand-in on 127.0.0.1, and the desktop's service, started by the helper, is the
// "beta" side of the pairing.
class CueReceiveTest : public CueEndToEndTest {
 protected:
  // Files of a few MiB go through the peer session, not LAN direct.
  static constexpr std::string_view kSync = "[sync]\ncross_network_file_max_bytes = 67108864\n";

  void MoveProfile() override {
    rendezvous_ = std::make_unique<engine::testing::FakeRendezvous>(base::RealClock());
    sender_ = std::make_unique<twoservices::Side>("alpha", rendezvous_->url(), std::string(kSync));
    receiver_ = std::make_unique<twoservices::Side>("beta", rendezvous_->url(), std::string(kSync));
    const std::string setup = dir_ + "/desktop-setup.json";
    const std::string home = receiver_->home();
    ASSERT_TRUE(base::AtomicReplace(home + "/desktop-setup.json",
                                    base::ReadFile(setup, 4096).value_or("")));
    ASSERT_TRUE(base::RemoveAll(dir_));
    dir_ = home;
    sock_ = dir_ + "/zuvi.sock";
  }
  std::string TopLevelConfig() override {
    return "device_name = \"beta\"\nrendezvous_url = \"" + rendezvous_->url() + "\"\n\n" +
           std::string(kSync) + "\n";
  }
  void TearDown() override {
    sender_.reset();
    CueEndToEndTest::TearDown();
  }

  // Starts the sender and the desktop (its helper starts the receiving service), then pairs them.
  void StartAndPair() {
    ASSERT_TRUE(sender_->Start());
    ASSERT_EQ(Exec({"--background"}).code, 0);
    WaitForStatus("\"ready\":true");
    sender_id_ = sender_->DeviceID();
    receiver_id_ = receiver_->DeviceID();
    ASSERT_FALSE(sender_id_.empty());
    ASSERT_FALSE(receiver_id_.empty());
    receiver_events_ = std::make_unique<twoservices::HistoryEvents>(receiver_->client());
    twoservices::PairAndConnect(*sender_, *receiver_, sender_id_, *receiver_events_);
  }
  // Sends a file of size bytes from the sender to the desktop; its history ID on the sender.
  std::string SendFile(const std::string& name, size_t size, int attempt) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + i / 4096) & 0xff);
    const std::string path = sender_->home() + "/" + name;
    EXPECT_TRUE(base::AtomicReplace(path, data));
    clip::Snapshot files;
    files.files.push_back({name, path, static_cast<int64_t>(size), false});
    return sender_->Send(files, "file-" + std::to_string(attempt), {receiver_id_});
  }

  std::unique_ptr<engine::testing::FakeRendezvous> rendezvous_;
  std::unique_ptr<twoservices::Side> sender_;
  std::unique_ptr<twoservices::Side> receiver_;  // never started: the desktop starts its service
  std::unique_ptr<twoservices::HistoryEvents> receiver_events_;
  std::string sender_id_, receiver_id_;
};

}  // namespace zuvi::desktopcli::testing
