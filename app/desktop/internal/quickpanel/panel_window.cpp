#include "app/desktop/internal/quickpanel/panel_window.h"

#include <thread>
#include <utility>
#include <vector>

#include "app/desktop/internal/desktopkit/kit.h"

namespace zuvi::quickpanel {

namespace {

constexpr const char* kEscapeOutcome = "dismissed_escape";
constexpr int64_t kLoadMs = 5'000;

}  // namespace

SdlPanelWindow::SdlPanelWindow(gui::SdlApp& app, const api::Client* client,
                               std::function<void(std::function<void()>)> spawn)
    : app_(app), client_(client), spawn_(std::move(spawn)) {}

SdlPanelWindow::~SdlPanelWindow() {
  *alive_ = false;
  Hide();
}

bool SdlPanelWindow::Show() {
  if (window_ != nullptr) {
    window_->Raise();
    return true;
  }
  gui::WindowOptions o;
  o.title = kPanelTitle;
  o.size = gui::Size{float(kPanelWidth), float(kPanelHeight)};
  if (position_) o.position = gui::ScreenPoint{int(position_->X), int(position_->Y)};
  o.resizable = false;
  o.always_on_top = true;
  o.on_close = [this] {
    closing_ = true;
    Dismiss();
    closing_ = false;
    window_ = nullptr;
  };
  base::Result<gui::SdlWindow*> opened =
      app_.OpenWindow(std::move(o), [this](gui::Ui& ui) { View(ui); });
  if (!opened) return false;
  window_ = *opened;
  window_->Raise();
  ++opening_;
  list_.SetEntries({});
  list_.SetMessage("Loading…");
  Load();
  return true;
}

void SdlPanelWindow::Hide() {
  gui::SdlWindow* w = std::exchange(window_, nullptr);
  if (w != nullptr && !closing_) app_.CloseWindow(w);
}

bool SdlPanelWindow::Focused() { return window_ != nullptr && window_->focused(); }

void SdlPanelWindow::Load() {
  if (client_ == nullptr) {
    list_.SetMessage("");
    return;
  }
  auto task = [this, client = client_, opening = opening_, alive = alive_] {
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), kLoadMs);
    base::Result<std::vector<PanelEntry>> loaded = LoadRecentEntries(ctx, *client, kPanelListLimit);
    app_.Post([this, opening, alive, loaded = std::move(loaded)]() mutable {
      if (!*alive || opening != opening_ || window_ == nullptr) return;
      if (loaded) {
        list_.SetEntries(std::move(*loaded));
        if (list_.entries().empty()) list_.SetMessage("The history is empty");
      } else {
        list_.SetMessage(loaded.error().message());
      }
      window_->ui().RequestFrame();
      if (panel_ != nullptr) panel_->HistoryLoaded(loaded.has_value());
    });
  };
  if (spawn_) {
    spawn_(std::move(task));
  } else {
    std::thread(std::move(task)).detach();
  }
}

void SdlPanelWindow::Dismiss() {
  if (panel_ != nullptr) {
    panel_->HideWithOutcome(kEscapeOutcome);
  } else {
    Hide();
  }
}

void SdlPanelWindow::View(gui::Ui& ui) {
  const desktopkit::Kit kit = desktopkit::For(ui.theme().dark);
  // The window must not close inside its own frame: the actions run after it.
  list_.View(ui, kit,
             {.apply =
                  [this, alive = alive_](const std::string& id) {
                    app_.Post([this, alive, id] {
                      if (!*alive || panel_ == nullptr || window_ == nullptr) return;
                      base::Status started = panel_->controller().Start(id, false, true, false);
                      if (!started) {
                        list_.SetMessage(started.error().message());
                        window_->ui().RequestFrame();
                      }
                    });
                  },
              .dismiss =
                  [this, alive = alive_] {
                    app_.Post([this, alive] {
                      if (*alive && window_ != nullptr) Dismiss();
                    });
                  }});
}

}  // namespace zuvi::quickpanel
