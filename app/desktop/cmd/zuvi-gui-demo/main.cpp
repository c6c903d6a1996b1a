// A window with a scrollable grid of a few hundred cards, and a list page of 100,000 rows: the
// first thing to run and look at.
//
//   zuvi-gui-demo [--scale=2] [--frameless] [--windows=N] [--page=list] [--row=N] [--toasts]
//                 [--menu] [--screenshot=PATH] [--headless=PATH]
//
// --screenshot paints the first frames in a real window, saves them as PNG and exits;
// --headless paints without a display, on a manual clock, three pictures: PATH (cards, input,
// menu, toasts), PATH-motion.png (taken while the menu fades out, the page switch's indicator
// slides and the list page comes in) and PATH-list.png (the list with a pinned day header and
// the detail pane cross-fading); --windows opens N windows over the same cards; --page, --row
// (the list's selected row), --toasts and --menu choose what a real window starts with.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/cmd/zuvi-gui-demo/card_grid.h"
#include "app/desktop/cmd/zuvi-gui-demo/history_list.h"
#include "app/desktop/internal/desktopkit/kit.h"
#include "base/clock.h"
#include "gui/headless_host.h"
#include "gui/sdl_host.h"

namespace {

using namespace zuvi;

int Fail(const base::Error& e) {
  std::fprintf(stderr, "zuvi-gui-demo: %s\n", e.message().c_str());
  return 1;
}

// PATH with its ".png" replaced by suffix.
std::string Sibling(const std::string& path, std::string_view suffix) {
  std::string base = path.ends_with(".png") ? path.substr(0, path.size() - 4) : path;
  return base + std::string(suffix);
}

int Headless(const std::string& path, float scale, gui::demo::CardGridState& state) {
  base::ManualClock clock;
  gui::HeadlessHost host(clock, gui::HeadlessOptions{{1000, 700}, scale});
  host.SetView([&](gui::Ui& ui) { gui::demo::CardGridView(ui, state); });
  auto frame = [&](int64_t ms = 16) {
    clock.Advance(ms);
    host.Frame();
  };
  auto settle = [&](int64_t ms) {
    for (int64_t t = 0; t < ms; t += 16) frame();
  };
  auto save = [&](const std::string& to) {
    auto status = host.SavePng(to);
    if (!status) return Fail(status.error());
    std::printf("%s\n", to.c_str());
    return 0;
  };
  frame();
  // Scroll a little, select two cards and hover a third, so the picture shows the feedback.
  host.Wheel(gui::Point{500, 400}, gui::Point{0, 90});
  frame();
  auto card = [&](int i) {
    const gui::Tree& t = host.LastTree();
    const gui::Node& cards = t.at(t.FindKey("cards"));
    uint32_t n = cards.first_child;
    for (int k = 0; k < i && n != gui::kNoNode; ++k) n = t.at(n).next_sibling;
    const gui::Rect& r = t.at(n).geo.window;
    return gui::Point{r.x + r.w / 2, r.y + r.h / 2};
  };
  host.Click(card(5));
  settle(400);
  host.Click(card(10));
  frame();
  host.MovePointer(card(6));
  settle(100);  // the second toast is still coming in
  // Type into the search field and leave a composition open, to show the preedit in place.
  host.Click(host.Center("search"));
  frame();
  host.TypeText("剪贴 clip 😀");
  frame();
  host.Compose("ban", 3);
  frame();
  frame();
  // Open the header menu and its submenu.
  host.Click(host.Center("more"));
  settle(200);
  host.MovePointer(host.Center("sort"));
  settle(200);
  host.MovePointer(host.Center("newest"));
  frame();
  if (int rc = save(path)) return rc;

  // The list segment: the press outside the menu closes it (it fades out), the indicator slides.
  auto page_switch = host.Bounds("page_switch");
  host.Click(page_switch ? gui::Point{page_switch->x + page_switch->w * 0.75f,
                                      page_switch->y + page_switch->h / 2}
                         : gui::Point{-1, -1});
  frame();
  frame();  // the first frame without the menu: its exit starts
  frame(60);
  if (int rc = save(Sibling(path, "-motion.png"))) return rc;

  // The list: scrolled to where the second day's header pushes the first one out, the row under
  // the pointer selected, then two rows down by keys; the picture is taken while the detail pane
  // cross-fades.
  settle(400);
  host.Wheel(host.Center("history"), gui::Point{0, 945});
  settle(200);
  host.Click(gui::Point{300, 260});
  settle(300);
  host.PressKey(gui::KeyCode::kDown);
  host.PressKey(gui::KeyCode::kDown);
  frame();
  frame(100);
  return save(Sibling(path, "-list.png"));
}
}  // namespace

int main(int argc, char** argv) {
  float scale = 1;
  int windows = 1;
  std::string screenshot, headless;
  bool toasts = false;
  long row = -1;
  gui::demo::CardGridState state;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a.starts_with("--scale=")) {
      scale = std::stof(std::string(a.substr(8)));
    } else if (a.starts_with("--windows=")) {
      windows = std::max(1, std::stoi(std::string(a.substr(10))));
    } else if (a == "--frameless") {
      state.frameless = true;
    } else if (a == "--page=list") {
      state.page = gui::demo::CardGridState::Page::kList;
    } else if (a.starts_with("--row=")) {
      row = std::stol(std::string(a.substr(6)));
    } else if (a == "--toasts") {
      toasts = true;
    } else if (a == "--menu") {
      state.menu_open = true;
    } else if (a.starts_with("--screenshot=")) {
      screenshot = a.substr(13);
    } else if (a.starts_with("--headless=")) {
      headless = a.substr(11);
    } else {
      std::fprintf(
          stderr,
          "usage: zuvi-gui-demo [--scale=N] [--frameless] [--windows=N] [--page=list] [--row=N] "
          "[--toasts] [--menu] [--screenshot=PATH] [--headless=PATH]\n");
      return 2;
    }
  }
  bool first = true;
  auto view = [&](gui::Ui& ui) {
    if (first && toasts) {
      gui::demo::ShowToast(state, "已复制 Copied · 剪贴板 📋", ui.FrameTime());
      gui::demo::ShowToast(state, "已同步 Synced to 2 devices", ui.FrameTime());
    }
    // The menu is placed against its button, known from the second frame.
    if (first && state.menu_open) ui.RequestFrame();
    if (first && row >= 0) {
      state.history = std::make_unique<gui::demo::HistoryList>();
      state.history->list().Select(size_t(row));
    }
    first = false;
    gui::demo::CardGridView(ui, state);
  };

  if (!headless.empty()) return Headless(headless, scale, state);

  auto app = gui::SdlApp::Create(base::RealClock());
  if (!app) return Fail(app.error());
  gui::WindowOptions options;
  options.title = "zuvi gui demo";
  options.size = {1000, 700};
  options.scale = scale;
  options.frameless = state.frameless;
  options.clear = desktopkit::For(false).WorkspaceCanvas();
  std::vector<gui::SdlWindow*> opened;
  for (int i = 0; i < windows; ++i) {
    auto window = (*app)->OpenWindow(options, view);
    if (!window) return Fail(window.error());
    opened.push_back(*window);
    options.size = {700, 500};  // the others smaller, so they are told apart
  }
  if (!screenshot.empty()) {
    for (int i = 0; i < 3; ++i) (*app)->Pump();
    for (size_t i = 0; i < opened.size(); ++i) {
      std::string path = i == 0 ? screenshot : screenshot + "." + std::to_string(i) + ".png";
      auto status = opened[i]->SavePng(path);
      if (!status) return Fail(status.error());
    }
    return 0;
  }
  auto run = (*app)->Run();
  if (!run) return Fail(run.error());
  return 0;
}
