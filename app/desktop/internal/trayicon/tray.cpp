#include "app/desktop/internal/trayicon/tray.h"

#include "app/desktop/internal/i18n/i18n.h"

namespace zuvi::trayicon {

namespace {

std::string Tr(const std::string& language, std::string_view key) {
  return std::string(i18n::Translate(language, key));
}

// "%d" replaced by n.
std::string WithCount(std::string_view format, int64_t n) {
  std::string out(format);
  if (size_t at = out.find("%d"); at != std::string::npos) out.replace(at, 2, std::to_string(n));
  return out;
}

// The tray's state between calls; touched on the UI thread only.
struct State {
  std::string language;
  bool dark = false;
  notifications::PendingSummary pending;
  bool update_check = false;
  bool popup = false;  // the menu pops up on right click instead of being attached
  std::unique_ptr<TrayHost> host;
  Icon icon;
  TrayActions actions;
  base::Context ctx = base::Context::Background();
  base::CancelFunc cancel;
  std::function<void()> unsubscribe;

  void Rebuild(bool tooltip) {
    if (!popup) host->SetMenu(BuildMenu(language, pending, update_check, actions));
    if (tooltip) host->SetToolTip(ToolTip(language, pending));
  }
};

std::string Language(const config::Desktop& desktop, const TrayHooks& hooks) {
  std::vector<std::string> preferred;
  if (hooks.preferred_languages) preferred = hooks.preferred_languages();
  return i18n::ResolveLanguage(desktop.language, preferred);
}

// The menu is dark as the windows are: by the colour mode, "system" (or any other) following the
// desktop.
bool Dark(const config::Desktop& desktop, const TrayHooks& hooks) {
  if (desktop.color_mode == "dark") return true;
  if (desktop.color_mode == "light") return false;
  return hooks.system_dark && hooks.system_dark();
}

}  // namespace

base::Status Icon::Put(const std::string& style) {
  ZUVI_ASSIGN_OR_RETURN(TrayImage image, render(style));
  ZUVI_RETURN_IF_ERROR(apply(image.png, image.template_image));
  shown = style;
  return {};
}

Menu BuildMenu(const std::string& language, const notifications::PendingSummary& pending,
               bool update_check, const TrayActions& actions) {
  Menu m;
  if (pending.count >= 1) {
    std::string route = pending.first_id.empty() ? "devices" : "devices:" + pending.first_id;
    m.push_back({WithCount(Tr(language, "待批准设备请求 (%d)…"), pending.count), false, false,
                 [open = actions.open_route, route] {
                   if (open) open(route);
                 }});
    m.push_back({"", true, false, nullptr});
  }
  m.push_back({Tr(language, "打开主窗口"), false, false, [show = actions.show_main] {
                 if (show) show();
               }});
  m.push_back({Tr(language, "快捷面板"), false, false, [open = actions.open_panel] {
                 if (open) open();
               }});
  if (update_check && actions.check_updates) {
    m.push_back({Tr(language, "检查更新"), false, false, actions.check_updates});
  }
  m.push_back({"", true, false, nullptr});
  m.push_back({Tr(language, "退出"), false, true, nullptr});
  return m;
}

std::string ToolTip(const std::string& language, const notifications::PendingSummary& pending) {
  if (pending.count <= 0) return "Zuvi";
  return "Zuvi · " + WithCount(Tr(language, "待批准设备请求 (%d)"), pending.count);
}

notifications::Message NoTrayMessage(const config::Desktop& desktop,
                                     std::span<const std::string> preferred) {
  const std::string language = i18n::ResolveLanguage(desktop.language, preferred);
  notifications::Message m;
  m.id = "tray:none";
  m.title = Tr(language, "Zuvi 仍在后台运行");
  m.body = Tr(
      language,
      "此桌面没有系统托盘。再次打开 Zuvi 或点击此通知可回到主窗口；在主窗口中按 Ctrl+Q 可退出。");
  m.route = "main";
  m.group = "tray";
  return m;
}

TrayController SetupTrayWith(const base::Context& ctx, const std::string& platform,
                             const TrayFactory& factory, const config::Desktop& desktop,
                             const TrayHooks& hooks, const TrayActions& actions) {
  TrayController noop{[](const config::Desktop&) {}, [](const notifications::PendingSummary&) {},
                      [](bool) {}, [] { return false; }};
  auto log = [&](const std::string& line) {
    if (hooks.log) hooks.log(line);
  };
  auto st = std::make_shared<State>();
  st->language = Language(desktop, hooks);
  st->dark = Dark(desktop, hooks);
  st->actions = actions;
  st->popup = platform == "darwin";
  if (!hooks.render) {
    log("tray: no tray image renderer");
    return noop;
  }
  base::Result<TrayImage> image = hooks.render(desktop.tray_icon);
  if (!image) {
    log("tray: " + image.error().message());
    return noop;
  }
  TrayCreate create;
  create.id = "duvi-rererid";
  create.image = *image;
  create.tooltip = ToolTip(st->language, st->pending);
  create.dark = st->dark;
  if (!st->popup) create.menu = BuildMenu(st->language, st->pending, false, actions);
  base::Result<std::unique_ptr<TrayHost>> host = factory(create);
  if (!host) {
    log("tray: " + host.error().message());
    return noop;
  }
  st->host = std::move(*host);
  TrayHost* h = st->host.get();
  (void)h->OnClick([show = actions.show_main] {
    if (show) show();
  });
  if (st->popup) {
    std::weak_ptr<State> weak = st;
    (void)h->OnRightClick([weak] {
      auto s = weak.lock();
      if (!s) return;
      s->host->SetMenu(BuildMenu(s->language, s->pending, s->update_check, s->actions));
      s->host->PopUpMenu();
      s->host->SetMenu(std::nullopt);
    });
  }
  st->icon.apply = [h](const std::vector<uint8_t>& png, bool t) { return h->SetIcon(png, t); };
  st->icon.render = hooks.render;
  if (!desktop.tray_icon.empty()) (void)st->icon.Put(desktop.tray_icon);

  auto [tray_ctx, cancel] = base::WithCancel(ctx);
  st->ctx = tray_ctx;
  st->cancel = cancel;
  std::weak_ptr<State> weak = st;
  auto rerender = [weak, run = hooks.run_on_main] {
    auto again = [weak] {
      auto s = weak.lock();
      if (!s || s->ctx.Done()) return;
      (void)s->icon.Put(s->icon.shown.empty() ? "cat" : s->icon.shown);
    };
    if (run) {
      run(again);
    } else {
      again();
    }
  };
  if (hooks.on_theme_updated) st->unsubscribe = hooks.on_theme_updated(rerender);
  if (hooks.watch_theme) hooks.watch_theme(tray_ctx, rerender);
  if (hooks.on_will_quit) {
    hooks.on_will_quit([st] {
      st->cancel();
      if (st->unsubscribe) st->unsubscribe();
      st->host->Destroy();
    });
  }

  TrayController c;
  c.shown = [st] { return st->host->Shown(); };
  c.update_update_check = [st](bool on) {
    if (on == st->update_check) return;
    st->update_check = on;
    st->Rebuild(false);
  };
  c.update_pending = [st](const notifications::PendingSummary& p) {
    if (p == st->pending) return;
    st->pending = p;
    st->Rebuild(true);
  };
  c.update_config = [st, hooks](const config::Desktop& d) {
    std::string language = Language(d, hooks);
    if (language != st->language) {
      st->language = language;
      st->Rebuild(true);
    }
    if (bool dark = Dark(d, hooks); dark != st->dark) {
      st->dark = dark;
      st->host->SetDark(dark);
    }
    if (d.tray_icon != st->icon.shown) (void)st->icon.Put(d.tray_icon);
  };
  return c;
}

}  // namespace zuvi::trayicon
