#include "app/desktop/cmd/duvi-rererid/gui_window_role.h"

#include "app/desktop/cmd/duvi-rererid/helper_watch.h"
#include "base/clock.h"

namespace zuvi::desktopcli {

namespace {

constexpr const char* kDesktopId = "duvi-rererid";  // the application's desktop entry

}  // namespace

GuiWindowRole::GuiWindowRole(const GuiRoleBase& base)
    : b_(base),
      ui_([a = b_.app.get()](std::function<void()> fn) { a->Post(std::move(fn)); }, b_.ctx),
      watch_(base::WithCancel(b_.ctx)),
      stop_watching_([this] {
        watch_.second();
        tasks_.Join();
      }),
      badge_(platform::LauncherBadge::Open(kDesktopId)),
      client_(b_.socket),
      redraw_(RedrawOf(waker_)),
      post_quit_(PostQuitOf(ui_, controller_ptr_)),
      record_(
          [dir = b_.dir](const base::Context& c, std::string_view command,
                         const std::optional<std::string>& payload, std::string* result) {
            return CallHelper(c, dir, command, payload, result);
          },
          redraw_),
      in_background_(InBackgroundOn(tasks_, b_.ctx)),
      language_(LanguageOf(b_.manager, *b_.app)),
      make_wizard_{.flow = b_.flow, .language = language_, .session = session_ptr_},
      caption_actions_(CaptionActions(win_, redraw_, ui_, controller_ptr_)),
      session_(base::RealClock(), b_.ctx, SessionHostOf()),
      controller_(
          ControllerDeps(b_.ctx, ui_, b_.dir, b_.cancel, b_.app, win_, b_.manager, b_.window_ready,
                         b_.startup ? b_.startup->token() : "", main_handle_, redraw_),
          session_),
      command_host_(controller_.CommandHost()) {
  ui_.MarkCurrent();
  tasks_.Run([c = watch_.first, dir = b_.dir, socket = b_.socket] { WatchHelper(c, dir, socket); });
  session_ptr_ = &session_;
  controller_ptr_ = &controller_;
  b_.commands = &command_host_;
}

GuiWindowRole::~GuiWindowRole() {
  b_.cancel();
  session_.Close();
  tasks_.Join();
  b_.manager.SetOnChange(nullptr);
  b_.notify_closed = controller_.quit().TellsHelperClosed();
  // No command may still reach the controller once it is gone.
  (void)b_.owner.Close();
}

guisession::SessionHost GuiWindowRole::SessionHostOf() {
  guisession::SessionHost host;
  WireServiceHooks(host, b_.dir, ui_, tasks_, post_quit_, redraw_, client_);
  WireSetupHooks(host, b_.dir, win_, b_.flow, replaced_flow_, make_wizard_);
  WireStartupHooks(host, b_.socket, b_.startup, b_.startup_kind);
  host.language = language_;
  host.dark = b_.app->dark();
  host.build_main = MainWindowBuilder{.factory = b_.options.main_window,
                                      .dir = b_.dir,
                                      .socket = b_.socket,
                                      .redraw = redraw_,
                                      .post_quit = post_quit_,
                                      .app = *b_.app,
                                      .session = session_ptr_,
                                      .controller = controller_ptr_,
                                      .ui = ui_,
                                      .tasks = tasks_,
                                      .record = record_,
                                      .in_background = in_background_,
                                      .badge = badge_,
                                      .startup = b_.startup,
                                      .caption_actions = caption_actions_,
                                      .language = language_,
                                      .system_frame = system_frame_};
  return host;
}

base::Status GuiWindowRole::Run() {
  ui_.Post([this] { OpenTheWindow(); });
  ZUVI_RETURN_IF_ERROR(b_.app->Run());
  return window_error_;
}

void GuiWindowRole::OpenTheWindow() {
  const config::Config cfg = b_.manager.Current();
  const bool frame = cfg.desktop.system_window_frame;
  system_frame_ = frame;
  base::Result<gui::SdlWindow*> opened =
      OpenRoleWindow(*b_.app, session_, controller_, win_, b_.resources.get(), caption_actions_,
                     language_, frame, b_.setup_required);
  if (!opened) {
    window_error_ = base::Err(opened.error());
    b_.cancel();
    b_.app->Quit();
    return;
  }
  win_ = *opened;
  AdoptWindow(*win_, waker_, main_handle_);
  if (b_.setup_required) {
    session_.ShowSetup(make_wizard_(false));
  } else {
    session_.StartRuntime("");
  }
  b_.window_ready.Set();

  FollowSettings(b_.manager, b_.resources.get(), ui_, b_.app, redraw_);
  tasks_.Run([&manager = b_.manager, c = b_.ctx] { (void)manager.Watch(c); });
  tasks_.Run([&post_quit = post_quit_, c = b_.ctx] {
    base::Event never;
    (void)never.Wait(c);
    post_quit();
  });
}

}  // namespace zuvi::desktopcli
