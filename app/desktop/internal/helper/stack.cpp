#include "app/desktop/internal/helper/stack.h"

#include <optional>
#include <string_view>

#include "app/desktop/internal/desktopprocess/desktopprocess.h"
#include "app/desktop/internal/quickpanel/x11_hooks.h"
#include "app/desktop/internal/stackhelper/key_registrar.h"
#include "base/json.h"
#include "platform/x11/grabs.h"

namespace zuvi::helper {

namespace {

class DaemonStackClipboard final : public stackhelper::ClipboardApplier {
 public:
  explicit DaemonStackClipboard(DaemonClipboard clipboard) : clipboard_(std::move(clipboard)) {}

  base::Result<std::string> Apply(const base::Context& ctx, const api::Client* client,
                                  std::string_view history_id, bool plain_only) override {
    auto [mark, err] = client != nullptr
                           ? clipboard_.ApplyWith(ctx, *client, history_id, plain_only, false)
                           : clipboard_.Apply(ctx, history_id, plain_only);
    if (!err) return base::Err(std::move(err).error());
    return mark;
  }
  bool Matches(std::string_view mark) override { return clipboard_.Matches(mark); }

 private:
  DaemonClipboard clipboard_;
};

base::Status CallStack(const base::Context& ctx, const RoleOps& roles, std::string_view command,
                       const std::string& payload) {
  std::string reply;
  return roles.call(ctx, "stack", command, std::string_view(payload), &reply);
}

class LazyKeys final : public stackhelper::ShortcutRegistrar {
 public:
  explicit LazyKeys(std::function<std::unique_ptr<globalshortcuts::KeyRegistrar>()> make)
      : make_(std::move(make)) {}
  base::Status Register(std::string_view accelerator, std::function<void()> fn) override {
    if (!inner_) {
      std::unique_ptr<globalshortcuts::KeyRegistrar> keys = make_ ? make_() : nullptr;
      if (!keys) return base::Err("no global shortcuts in this session");
      inner_ = stackhelper::RegistrarOver(std::move(keys));
    }
    return inner_->Register(accelerator, std::move(fn));
  }
  void Unregister(std::string_view accelerator) override {
    if (inner_) inner_->Unregister(accelerator);
  }

 private:
  std::function<std::unique_ptr<globalshortcuts::KeyRegistrar>()> make_;
  std::shared_ptr<stackhelper::ShortcutRegistrar> inner_;
};

}  // namespace

void SnapshotGate::operator()(const stackhelper::Snapshot& s) {
  std::lock_guard lock(mu_);
  if (fn_) fn_(s);
}

void SnapshotGate::Close() {
  std::lock_guard lock(mu_);
  fn_ = nullptr;
}

std::shared_ptr<stackhelper::ShortcutRegistrar> LazyStackKeys(
    std::function<std::unique_ptr<globalshortcuts::KeyRegistrar>()> make) {
  return std::make_shared<LazyKeys>(std::move(make));
}

stackhelper::PasteInterceptor X11PasteInterceptor() {
  auto grabber = std::make_shared<std::unique_ptr<platform::x11::KeyGrabber>>();
  return [grabber](std::function<void()> on_press) -> base::Result<std::function<void()>> {
    if (!*grabber) {
      ZUVI_ASSIGN_OR_RETURN(*grabber, platform::x11::KeyGrabber::Open());
    }
    ZUVI_ASSIGN_OR_RETURN(quickpanel::StopFunc stop,
                          quickpanel::RegisterPasteIntercept(**grabber, std::move(on_press)));
    return std::function<void()>(std::move(stop));
  };
}

void SyncStackOverlay(const base::Context& ctx, const RoleOps& roles,
                      const stackhelper::Snapshot& s) {
  auto [limited, cancel] = base::WithTimeout(ctx, kStackSyncMs);
  const std::string payload = base::json::Marshal(s).value_or("{}");
  if (!s.Active) {
    (void)CallStack(limited, roles, "close", payload);  // a role that does not run cannot answer
    return;
  }
  base::Status sent = CallStack(limited, roles, "sync", payload);
  if (sent) return;
  base::Error failure = sent.error();
  if (failure.Is(desktopprocess::kErrPreviousBuild) && roles.retire) {
    base::Result<bool> retired = roles.retire(limited, "stack");
    if (retired && *retired) failure = base::Error(desktopprocess::kErrUnavailable);
  }
  if (!failure.Is(desktopprocess::kErrUnavailable)) return;
  if (!roles.launch) return;
  {
    auto [launching, done] = base::WithTimeout(ctx, kStackLaunchMs);
    if (!roles.launch(launching, "stack", {}, {})) return;
  }
  auto [again, done] = base::WithTimeout(ctx, kStackSyncMs);
  (void)CallStack(again, roles, "sync", payload);
}

void StackOverlayQueue::Push(stackhelper::Snapshot s) {
  // Two producers may race for the last slot; each round frees one, so this ends.
  while (!queue_.TrySend(s)) {
    if (queue_.closed()) return;
    (void)queue_.TryReceive();
  }
}

void StackOverlayQueue::Run(const base::Context& ctx) {
  for (;;) {
    base::Result<stackhelper::Snapshot> s = queue_.Receive(ctx);
    if (!s) return;
    deliver_(*s);
  }
}

std::shared_ptr<stackhelper::ClipboardApplier> StackClipboard(DaemonClipboard clipboard) {
  return std::make_shared<DaemonStackClipboard>(std::move(clipboard));
}

std::function<stackhelper::StackSettings()> StackSettingsOf(config::Manager* settings) {
  return [settings] {
    if (settings == nullptr) return stackhelper::StackSettings{};
    const config::DesktopStack s = settings->Current().desktop.stack;
    return stackhelper::StackSettings{s.display_mode, s.intercept_paste};
  };
}

std::function<stackhelper::SessionShortcuts()> StackShortcutsOf(config::Manager* settings,
                                                                bool wayland) {
  return [settings, wayland] {
    if (wayland) return stackhelper::defaultSessionShortcutsFor("linux", true);
    const desktopkeys::Overrides overrides =
        settings != nullptr ? settings->Current().desktop.shortcuts : desktopkeys::Overrides{};
    return stackhelper::SessionShortcutsFromOverrides(overrides);
  };
}

bool StackConfigChanged(const config::Config& prev, const config::Config& cur) {
  const config::DesktopStack& a = prev.desktop.stack;
  const config::DesktopStack& b = cur.desktop.stack;
  return a.DisplayModeOrDefault() != b.DisplayModeOrDefault() ||
         a.InterceptPasteOrDefault() != b.InterceptPasteOrDefault();
}

}  // namespace zuvi::helper
