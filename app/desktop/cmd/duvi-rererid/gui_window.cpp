#include "app/desktop/cmd/duvi-rererid/gui_window.h"

#include <cmath>
#include <vector>

#include "app/desktop/internal/desktopui/workspaces/about/app_icon.h"
#include "app/desktop/internal/guisession/geometry.h"
#include "gui/image.h"
#include "platform/x11/display.h"
#include "platform/x11/monitors.h"
#include "platform/x11/windows.h"

namespace zuvi::desktopcli {

namespace {

// The work areas of the displays, the primary one first; none without a display connection.
std::vector<guisession::Display> DisplayWorkAreas() {
  std::vector<guisession::Display> out;
  base::Result<std::unique_ptr<platform::x11::Connection>> c = platform::x11::Connection::Open();
  if (!c) return out;
  auto rect = [](const platform::x11::ScreenRect& r) {
    return guisession::IntRect{static_cast<int>(r.x), static_cast<int>(r.y),
                               static_cast<int>(r.width), static_cast<int>(r.height)};
  };
  for (const platform::x11::Monitor& m : platform::x11::Monitors(**c)) {
    guisession::Display d{.bounds = rect(m.bounds), .work = rect(m.work_area)};
    if (m.primary) {
      out.insert(out.begin(), d);
    } else {
      out.push_back(d);
    }
  }
  return out;
}

}  // namespace

void ResizeContentCentered(gui::SdlWindow& w, gui::Size size) {
  if (w.maximized() || (w.size().w == size.w && w.size().h == size.h)) return;
  const float scale = w.scale();
  auto px = [scale](float v) { return static_cast<int>(std::lround(v * scale)); };
  const gui::ScreenPoint at = w.position();
  const guisession::IntRect content{at.x, at.y, px(w.size().w), px(w.size().h)};
  if (content.w <= 0 || content.h <= 0) {
    w.SetSize(size);
    return;
  }
  const std::vector<guisession::Display> displays = DisplayWorkAreas();
  // The frame's own insets are not known here: the content stands for the frame.
  const guisession::IntRect next = guisession::CenteredContentBounds(
      content, content, px(size.w), px(size.h), guisession::DisplayWorkAreaFor(content, displays));
  w.SetSize(size);
  w.SetPosition(gui::ScreenPoint{next.x, next.y});
}

windowchrome::Actions CaptionActions(gui::SdlWindow*& win, std::function<void()> redraw,
                                     UiThread& ui, GuiController*& controller) {
  return windowchrome::Actions{
      .Minimize =
          [&win] {
            if (win) win->Minimize();
          },
      .ToggleMaximize =
          [&win, redraw] {
            if (!win) return;
            win->ToggleMaximize();
            redraw();
          },
      .Close =
          [&ui, &controller] {
            ui.Post([&controller] {
              if (controller) (void)controller->CloseRequested();
            });
          },
      .IsMaximized = [&win] { return win != nullptr && win->maximized(); },
  };
}

GuiWindowOps WindowOps(gui::SdlWindow*& win, std::function<void()> redraw) {
  return GuiWindowOps{
      .exists = [&win] { return win != nullptr; },
      .show_and_focus =
          [&win, redraw] {
            win->Show(true);
            win->Raise();
            redraw();
          },
      .visible = [&win] { return win->visible(); },
      .focused = [&win] { return win->focused(); },
      .redraw = redraw,
  };
}

std::function<base::Status(uint64_t)> RaiseAboveMain(const std::atomic<uint64_t>& main_handle) {
  return [&main_handle](uint64_t window) -> base::Status {
    const uint64_t main = main_handle.load();
    if (main == 0) return base::Err(base::kErrUnsupported);  // no X window to stack against
    ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<platform::x11::Connection> c,
                          platform::x11::Connection::Open());
    return platform::x11::RestackAbove(*c, window, main);
  };
}

base::Result<gui::SdlWindow*> OpenRoleWindow(gui::SdlApp& app, guisession::Session& session,
                                             GuiController& controller, gui::SdlWindow*& win,
                                             resourcereport::Reporter* resources,
                                             const windowchrome::Actions& caption_actions,
                                             const LanguageFn& language, bool frame,
                                             bool setup_required) {
  gui::ViewFn view = [&session, language, &caption_actions, frame](gui::Ui& u) {
    if (frame || session.has_main()) {
      session.View(u);
      return;
    }
    (void)windowchrome::View(u, caption_actions, language(), [&] { session.View(u); });
  };
  windowchrome::WindowOptions chrome;
  chrome.Desc.title = "Zuvi";
  chrome.Desc.size = setup_required ? kSetupSize : kMainSize;
  chrome.Desc.min_size = kMinSize;
  windowchrome::Configure(chrome, windowchrome::RunningOS(), frame);
  gui::WindowOptions wo;
  static_cast<gui::WindowDesc&>(wo) = chrome.Desc;
  wo.close_requested = [&controller] { return controller.CloseRequested(); };
  wo.on_close = [&win] { win = nullptr; };
  wo.on_visibility = [r = resources](bool shown) {
    resourcereport::SetAppState(r, shown ? "foreground" : "background");
  };
  return app.OpenWindow(std::move(wo), std::move(view));
}

void AdoptWindow(gui::SdlWindow& win, std::shared_ptr<gui::WakeHandle>& waker,
                 std::atomic<uint64_t>& main_handle) {
  if (std::shared_ptr<const gui::Image> icon = desktopui::about::AppIcon()) {
    (void)win.SetIcon(*icon);  // a window without its picture still works
  }
  waker = win.waker();
  main_handle = win.native_handle();
}

}  // namespace zuvi::desktopcli
