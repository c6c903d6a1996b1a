#include "app/desktop/vadorir/toast.h"

#include <algorithm>
#include <cstdio>

#include "app/desktop/vadorir/fatal.h"

namespace zuvi::vadorir {
namespace {

constexpr gui::CubicBezier kEaseOutCubic{0.33f, 1, 0.68f, 1};  // 1 - (1 - t)^3

bool KnownStatus(std::string_view s) {
  return s == "neutral" || s == "information" || s == "success" || s == "warning" || s == "error";
}

std::string_view StatusOrNeutral(std::string_view s) { return s.empty() ? "neutral" : s; }

struct Placement {
  bool top;
  gui::Align cross;
};

Placement Normalize(std::string_view p) {
  if (p == "top-start" || p == "top-left") return {true, gui::Align::kStart};
  if (p == "top-center") return {true, gui::Align::kCenter};
  if (p == "top-end" || p == "top-right") return {true, gui::Align::kEnd};
  if (p == "bottom-start" || p == "bottom-left") return {false, gui::Align::kStart};
  if (p == "bottom-center") return {false, gui::Align::kCenter};
  if (p.empty() || p == "bottom-end" || p == "bottom-right") return {false, gui::Align::kEnd};
  Fatal("vadorir: unknown toast position ", p);
}

}  // namespace

float ToastWidth(float window_width) {
  if (window_width <= 0) return 400;
  return std::clamp(window_width - 24, 240.0f, 400.0f);
}

int ToastStore::IndexOf(std::string_view id) const {
  for (size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].id == id) return int(i);
  }
  return -1;
}

ToastStore::Record ToastStore::Make(std::string id, std::string_view title, ToastOptions options) {
  Record r;
  r.id = std::move(id);
  r.revision = ++rev_;
  r.title.assign(title);
  if (options.Status.empty()) options.Status = "neutral";
  r.options = std::move(options);
  return r;
}

std::string ToastStore::Show(std::string_view title, ToastOptions options) {
  std::string id = options.ID;
  if (id.empty()) id = "toast-" + std::to_string(++nextID_);
  Record r = Make(id, title, std::move(options));
  int i = IndexOf(id);
  if (i >= 0) {
    items_[size_t(i)] = std::move(r);
  } else {
    items_.push_back(std::move(r));
  }
  return id;
}

std::string ToastStore::Info(std::string_view title, ToastOptions o) {
  o.Status = "information";
  return Show(title, std::move(o));
}
std::string ToastStore::Success(std::string_view title, ToastOptions o) {
  o.Status = "success";
  return Show(title, std::move(o));
}
std::string ToastStore::Warning(std::string_view title, ToastOptions o) {
  o.Status = "warning";
  return Show(title, std::move(o));
}
std::string ToastStore::Error(std::string_view title, ToastOptions o) {
  o.Status = "error";
  return Show(title, std::move(o));
}

void ToastStore::Update(std::string_view id, std::string_view title, ToastOptions o) {
  if (id.empty()) return;
  int i = IndexOf(id);
  if (i < 0) return;
  const Record& old = items_[size_t(i)];
  if (title.empty()) title = old.title;
  if (o.Status.empty()) o.Status = old.options.Status;
  if (o.DurationMs == 0) o.DurationMs = old.options.DurationMs;
  if (!o.OnDismiss) o.OnDismiss = old.options.OnDismiss;
  std::string keep_title(title);
  items_[size_t(i)] = Make(std::string(id), keep_title, std::move(o));
}

void ToastStore::SyncPersistent(std::string_view key, std::string_view title, ToastOptions o) {
  o.ID.assign(key);
  o.DurationMs = -1;
  int i = IndexOf(key);
  if (i < 0) {
    Show(title, std::move(o));
    return;
  }
  Record& r = items_[size_t(i)];
  r.options.TitleImage = o.TitleImage;
  std::string_view status = StatusOrNeutral(o.Status);
  bool same = r.title == title && r.options.Description == o.Description &&
              r.options.Timestamp == o.Timestamp && r.options.Status == status &&
              r.options.Loading == o.Loading && r.options.NonDismissible == o.NonDismissible &&
              r.options.Progress == o.Progress && r.options.CloseLabel == o.CloseLabel;
  if (same) {
    r.options.Actions = std::move(o.Actions);
    r.options.OnDismiss = std::move(o.OnDismiss);
    return;
  }
  r.title.assign(title);
  o.Status.assign(status);
  r.options = std::move(o);
  r.resolvedDuration = 0;
  r.remaining = 0;
}

void ToastStore::Dismiss(std::string_view id) {
  if (id.empty()) return;
  int i = IndexOf(id);
  if (i < 0) return;
  std::function<void()> done = std::move(items_[size_t(i)].options.OnDismiss);
  items_.erase(items_.begin() + i);
  if (done) done();
}

std::pair<gui::Color, gui::Color> NotificationStatusColors(const Kit& kit, std::string_view s) {
  if (s == "information") {
    return {kit.Color("notification-information-background"),
            kit.Color("notification-information-foreground")};
  }
  if (s == "success") {
    return {kit.Color("notification-success-background"),
            kit.Color("notification-success-foreground")};
  }
  if (s == "warning")
    return {kit.Color("status-yellow-background"), kit.Color("status-yellow-text")};
  if (s == "error") {
    return {kit.Color("notification-error-background"), kit.Color("notification-error-foreground")};
  }
  return {kit.Color("background-tertiary-default"), kit.Color("text-secondary")};
}

NotificationResult Notification(const Kit& kit, gui::Ui& ui, const NotificationProps& p) {
  NotificationResult out;
  std::string_view status = StatusOrNeutral(p.Status);
  if (!KnownStatus(status)) {
    // Status texts come from data: an unknown one draws the neutral look.
    LogOnce("vadorir: unknown notification status, drawn neutral", status);
    status = "neutral";
  }
  gui::El card = ui.Row();
  card.AlignItems(gui::Align::kStart).Gap(12);
  card.Padding(gui::Insets{16, p.NonDismissible ? 16.0f : 44.0f, 16, 16});
  card.Radius(16).Clip().Background(kit.Color("background-primary-default"));
  card.Border(1, kit.Color("border-button-default"));
  kit.AddShadows(card, "dropdown");
  card.Role(status == "error" ? gui::Role::kAlert : gui::Role::kStatus);
  auto [circle, ink] = NotificationStatusColors(kit, status);
  card.Children([&] {
    gui::El visual = ui.Box("visual");
    visual.Size(40, 40).Radius(20).Shrink(0).Center().Background(circle);
    visual.Children([&] {
      if (p.Loading) {
        kit.Spinner(ui, 20, ink, "spin");
      } else {
        ui.Image(StatusIconSVG(status), "ico").Size(20, 20).TextColor(ink).AccessibilityHidden();
      }
    });
    gui::El content = ui.Column("content");
    content.Grow(1).MinWidth(0).Gap(4);
    content.Children([&] {
      gui::El header = ui.Row("header");
      header.Wrap().AlignItems(gui::Align::kBaseline).Gap(2, 8).MinWidth(0);
      header.Children([&] {
        if (p.TitleImage) {
          ui.Image(p.TitleImage, "title-image").Size(16, 16).Shrink(0).AccessibilityHidden();
        }
        ui.NextKey("title");
        kit.Text(ui, p.Title, "body-medium");
        if (!p.Timestamp.empty()) {
          ui.NextKey("ts");
          kit.Text(ui, p.Timestamp, "body-regular").TextColor(kit.Color("text-tertiary"));
        }
      });
      if (!p.Description.empty()) {
        ui.NextKey("desc");
        kit.Text(ui, p.Description, "body-regular").TextColor(kit.Color("text-secondary"));
      }
      if (!p.Actions.empty()) {
        gui::El actions = ui.Row("actions");
        actions.Wrap().Margin(gui::Insets{6, 0, 0, 0}).AlignItems(gui::Align::kCenter).Gap(8);
        actions.Children([&] {
          for (size_t i = 0; i < p.Actions.size(); ++i) {
            const ToastAction& a = p.Actions[i];
            ButtonSpec spec;
            spec.Variant = !a.Variant.empty() ? a.Variant : i == 0 ? "secondary" : "primary";
            spec.Size = "small";
            spec.Disabled = a.Disabled;
            spec.Busy = a.Busy;
            ui.NextKey(gui::Key::Index(int64_t(i)));
            if (kit.Button(ui, a.Label, spec).Clicked()) out.ActionClicked = int(i);
          }
        });
      }
    });
    if (!p.NonDismissible) {
      std::string_view label =
          p.CloseLabel.empty() ? std::string_view("Dismiss notification") : p.CloseLabel;
      ui.NextKey("close");
      gui::El close = kit.CloseButton(ui, "xs", label, false);
      close.Absolute(gui::Length::Auto(), 12, 12);
      if (close.Clicked()) out.CloseClicked = true;
    }
    float frac = std::clamp(p.Progress, 0.0f, 1.0f);
    if (p.ShowProgress && frac > 0) {
      gui::El bar = ui.Box("countdown");
      bar.Absolute(0, gui::Length::Auto(), gui::Length::Auto(), 0).Width(gui::Pct(frac * 100));
      bar.Height(3).Background(kit.Color("accent-600")).PassThrough().AccessibilityHidden();
    }
  });
  out.Element = card;
  return out;
}

void Toaster(const Kit& kit, gui::Ui& ui, ToastStore* store, const ToasterProps& props) {
  if (store == nullptr) return;
  Placement place = Normalize(props.Position);
  int max_visible = props.MaxVisible < 1 ? 3 : props.MaxVisible;
  auto& items = store->items_;
  while (int(items.size()) > max_visible) {
    std::function<void()> done = std::move(items.front().options.OnDismiss);
    items.erase(items.begin());
    if (done) done();
  }
  int64_t now = ui.FrameTime();
  int64_t default_ms = props.DurationMs == 0 ? kToastDefaultMs : props.DurationMs;
  std::vector<std::function<void()>> expired;
  // The first record drawn: the ones before it wait.
  const auto first_shown = [&] {
    return props.MaxShown > 0 && int(items.size()) > props.MaxShown
               ? items.size() - size_t(props.MaxShown)
               : size_t(0);
  };
  const size_t waiting = first_shown();
  for (size_t i = 0; i < items.size();) {
    ToastStore::Record& r = items[i];
    if (r.lastTick && i < waiting) {
      r.lastTick = now;
    } else if (!r.lastTick) {
      int64_t life = r.options.DurationMs != 0 ? r.options.DurationMs : default_ms;
      r.resolvedDuration = r.remaining = life < 0 ? 0 : life;
      r.lastTick = now;
    } else if (r.resolvedDuration > 0) {
      if (!store->paused_ && !props.Held && now > *r.lastTick) r.remaining -= now - *r.lastTick;
      r.lastTick = now;
      if (r.remaining <= 0) {
        expired.push_back(std::move(r.options.OnDismiss));
        items.erase(items.begin() + long(i));
        continue;
      }
    }
    ++i;
  }
  for (auto& f : expired) {
    if (f) f();
  }
  if (items.empty()) store->paused_ = false;
  if (props.Held) return;

  gui::Size win = ui.WindowSize();
  float inset = win.w > 0 && win.w < 640 ? 12 : 24;
  if (props.InFlow || props.Area) inset = 8;
  bool reduced = ui.ReducedMotion();
  bool paused = false;
  std::vector<std::function<void()>> clicks;
  std::vector<std::string> dismiss;
  std::string_view close_label =
      props.CloseLabel.empty() ? std::string_view("Dismiss notification") : props.CloseLabel;
  gui::El layer = ui.Column("vadorir.toaster");
  float width = ToastWidth(win.w);
  if (props.InFlow) {
    layer.Shrink(0).PassThrough();
    if (!items.empty()) layer.Padding(gui::Insets{0, inset, inset, inset});
  } else if (props.Area) {
    const gui::Rect& a = *props.Area;
    layer.Overlay().Absolute(a.x, a.y).Size(a.w, a.h).ZIndex(130).Padding(inset).PassThrough();
    width = std::min(width, std::max(0.0f, a.w - 2 * inset));
  } else {
    layer.Overlay().Absolute(0, 0, 0, 0).ZIndex(130).Padding(inset).PassThrough();
  }
  layer.Justify(place.top ? gui::Justify::kStart : gui::Justify::kEnd).AlignItems(place.cross);
  layer.Children([&] {
    gui::El stack = ui.Column("stack");
    if (props.InFlow) {
      stack.Width(gui::Pct(100)).MaxWidth(gui::Length::Px(width));
    } else {
      stack.Width(width);
    }
    stack.Gap(12).PassThrough().Role(gui::Role::kRegion);
    stack.AccessibleName(props.Label.empty() ? std::string_view("Notifications") : props.Label);
    stack.Children([&] {
      for (size_t i = first_shown(); i < items.size(); ++i) {
        const ToastStore::Record& r = items[i];
        char key[160];
        std::snprintf(key, sizeof key, "toast-%s-%llu", r.id.c_str(),
                      static_cast<unsigned long long>(r.revision));
        gui::El slot = ui.Box(gui::Key::Item(key));
        if (!reduced) {
          float dir = place.top ? -1 : 1;
          gui::PresenceSpec spec;
          spec.enter = gui::PresencePose{0, 0, 12 * dir, 0.97f, 4};
          spec.exit = gui::PresencePose{0, 0, 8 * dir, 0.96f, 3};
          spec.enter_motion = gui::Motion::Tween(250, kEaseOutCubic);
          spec.exit_motion = gui::Motion::Tween(180, kEaseOutCubic);
          slot.Presence(spec);
          slot.Transition(gui::kTransitionLayout, gui::Motion::Tween(250, kEaseOutCubic));
        }
        NotificationProps np;
        np.Title = r.title;
        np.TitleImage = r.options.TitleImage;
        np.Description = r.options.Description;
        np.Timestamp = r.options.Timestamp;
        np.Status = r.options.Status;
        np.Loading = r.options.Loading;
        np.Actions = r.options.Actions;
        np.NonDismissible = r.options.NonDismissible;
        np.CloseLabel =
            r.options.CloseLabel.empty() ? std::string(close_label) : r.options.CloseLabel;
        if (r.options.Progress) {
          np.ShowProgress = true;
          np.Progress = *r.options.Progress;
        } else if (r.resolvedDuration > 0) {
          np.ShowProgress = true;
          np.Progress = float(r.remaining) / float(r.resolvedDuration);
        }
        NotificationResult res;
        slot.Children([&] { res = Notification(kit, ui, np); });
        if (slot.Hovered() || slot.FocusWithin()) paused = true;
        if (res.CloseClicked) dismiss.push_back(r.id);
        if (res.ActionClicked >= 0) {
          const ToastAction& a = r.options.Actions[size_t(res.ActionClicked)];
          if (a.OnClick) clicks.push_back(a.OnClick);
          if (!a.KeepOpen) dismiss.push_back(r.id);
        }
      }
    });
  });
  store->paused_ = paused && !items.empty();
  for (auto& f : clicks) f();
  for (const std::string& id : dismiss) store->Dismiss(id);
  if (!items.empty() && !store->paused_) {
    int64_t tick = reduced ? 100 : 33;
    int64_t wait = -1;
    for (size_t i = first_shown(); i < items.size(); ++i) {
      const ToastStore::Record& r = items[i];
      if (r.resolvedDuration <= 0) continue;
      int64_t w = std::clamp<int64_t>(r.remaining, 1, tick);
      wait = wait < 0 ? w : std::min(wait, w);
    }
    if (wait > 0) ui.RequestFrameAfter(wait);
  }
}

}  // namespace zuvi::vadorir
