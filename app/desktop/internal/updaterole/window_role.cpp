#include "app/desktop/internal/updaterole/window_role.h"

#include <optional>
#include <tuple>

#include "app/desktop/internal/desktopprocess/desktopprocess.h"
#include "app/desktop/internal/updaterole/role_services.h"
#include "base/sync.h"
#include "platform/term_signals.h"

namespace zuvi::updaterole {

namespace {

constexpr int64_t kOfferForwardMs = 3'000;

// The role's commands, acted on by the controller once the application is ready.
class Commands {
 public:
  explicit Commands(const base::Context& ctx) : ctx_(ctx) {}

  void Open(WindowApp* app, WindowController* controller) {
    {
      std::lock_guard lock(mu_);
      app_ = app;
      controller_ = controller;
    }
    ready_.Set();
  }
  // After the loop: commands still arriving are answered but do nothing.
  void Close() {
    std::lock_guard lock(mu_);
    app_ = nullptr;
  }

  base::Result<desktopprocess::Reply> Handle(const base::Context& ctx, const std::string& command) {
    std::function<void(WindowController&)> act;
    if (command == "quit") {
      act = [this](WindowController&) { Quit(); };
    } else if (command == "check") {
      act = [](WindowController& c) { c.Check(true); };
    } else if (command == "offer") {
      act = [](WindowController& c) { c.Check(false); };
    } else if (command == "raise") {
      act = [](WindowController& c) { c.Raise(); };
    } else {
      return base::Err(kErrUnknownCommand);
    }
    ZUVI_RETURN_IF_ERROR(ready_.Wait(ctx));
    return desktopprocess::ReplyAfter("null", [this, act = std::move(act)] {
      std::lock_guard lock(mu_);
      if (app_ == nullptr) return;
      app_->Post([this, act] {
        if (controller_ != nullptr) act(*controller_);
      });
    });
  }

 private:
  void Quit() {
    if (app_ != nullptr) app_->Quit();
  }

  base::Context ctx_;
  base::Event ready_;
  std::mutex mu_;
  WindowApp* app_ = nullptr;                // guarded by mu_ (posting); UI thread reads
  WindowController* controller_ = nullptr;  // set before ready_
};

}  // namespace

base::Status RunWindowRole(const WindowRoleOptions& o, const WindowAppFactory& make_app) {
  base::Context root =
      o.clock != nullptr ? base::Context::Background(*o.clock) : base::Context::Background();
  auto [ctx, cancel] = base::WithCancel(root);
  base::Result<platform::StopWatch> stop_watch = platform::WatchTermination([c = cancel] { c(); });
  auto stop_watching = [&] {
    if (stop_watch) std::exchange(*stop_watch, nullptr)();
  };
  Commands commands(ctx);
  base::Result<std::unique_ptr<desktopprocess::Owner>> owner = desktopprocess::Acquire(
      ctx, o.update.dir, "update",
      [&commands](const base::Context& c, const std::string& command, const std::string&) {
        return commands.Handle(c, command);
      });
  if (!owner) {
    stop_watching();
    if (!owner.error().Is(desktopprocess::kErrAlreadyRunning)) {
      return base::Err(std::move(owner).error());
    }
    if (!o.offer) return {};
    auto [call, done] = base::WithTimeout(base::Context::Background(), kOfferForwardMs);
    return desktopprocess::Call(call, o.update.dir, "update", "offer", std::nullopt, nullptr);
  }
  base::Status result;
  {
    std::optional<RoleServices> real;
    UpdateServices* services = o.services;
    if (services == nullptr) services = &real.emplace(o.update, o.mode);
    base::Result<std::unique_ptr<WindowApp>> app = make_app();
    if (!app) {
      result = base::Err(std::move(app).error());
    } else {
      WindowApp& a = **app;
      {
        WindowController controller(a, *services, ctx, cancel);
        a.Attach(&controller);
        // The end of the role's context ends the loop.
        base::CallbackHandle on_end = ctx.OnDone([&a] { a.Post([&a] { a.Quit(); }); });
        std::optional<base::Context> idle;
        base::CancelFunc idle_done;
        base::CallbackHandle idle_quit;
        result = a.Run([&] {
          commands.Open(&a, &controller);
          if (o.offer) {
            controller.Check(false);
            return;
          }
          // A plain start that is asked nothing quits, counted from the moment it can be asked.
          std::tie(idle, idle_done) = base::WithTimeout(ctx, o.idle_quit_ms);
          idle_quit = idle->OnDone([&a, &controller, &ctx] {
            if (ctx.Done()) return;
            a.Post([&a, &controller] {
              if (!controller.user() && a.NativeHandle() == 0) a.Quit();
            });
          });
        });
        commands.Close();
        idle_quit.Stop();
        idle_done();
        on_end.Stop();
        cancel();
        controller.WaitInstall();
      }  // joins the controller's threads
    }
  }
  stop_watching();
  base::Status closed = (*owner)->Close();
  if (!result) return result;
  return closed;
}

}  // namespace zuvi::updaterole
