// A window with a scrollable grid of a few hundred cards: the first thing to run and look at.
//
//   zuvi-gui-demo [--scale=2] [--frameless] [--windows=N] [--screenshot=PATH] [--headless=PATH]
//
// --screenshot paints the first frames in a real window, saves them as PNG and exits;
// --headless paints without a display; --windows opens N windows over the same cards.
#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "gui/demo/card_grid.h"
#include "gui/headless_host.h"
#include "gui/sdl_host.h"

namespace {

using namespace zuvi;

int Fail(const base::Error& e) {
  std::fprintf(stderr, "zuvi-gui-demo: %s\n", e.message().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  float scale = 1;
  int windows = 1;
  std::string screenshot, headless;
  gui::demo::CardGridState state;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a.starts_with("--scale=")) {
      scale = std::stof(std::string(a.substr(8)));
    } else if (a.starts_with("--windows=")) {
      windows = std::max(1, std::stoi(std::string(a.substr(10))));
    } else if (a == "--frameless") {
      state.frameless = true;
    } else if (a.starts_with("--screenshot=")) {
      screenshot = a.substr(13);
    } else if (a.starts_with("--headless=")) {
      headless = a.substr(11);
    } else {
      std::fprintf(
          stderr,
          "usage: zuvi-gui-demo [--scale=N] [--frameless] [--windows=N] [--screenshot=PATH] "
          "[--headless=PATH]\n");
      return 2;
    }
  }
  auto view = [&](gui::Ui& ui) { gui::demo::CardGridView(ui, state); };

  if (!headless.empty()) {
    gui::HeadlessHost host(base::RealClock(), gui::HeadlessOptions{{1000, 700}, scale});
    host.SetView(view);
    host.Frame();
    // Scroll a little, select two cards and hover a third, so the picture shows the feedback.
    host.Wheel(gui::Point{500, 400}, gui::Point{0, 90});
    host.Frame();
    auto card = [&](int i) {
      const gui::Tree& t = host.LastTree();
      const gui::Node& cards = t.at(t.FindKey("cards"));
      uint32_t n = cards.first_child;
      for (int k = 0; k < i && n != gui::kNoNode; ++k) n = t.at(n).next_sibling;
      const gui::Rect& r = t.at(n).geo.window;
      return gui::Point{r.x + r.w / 2, r.y + r.h / 2};
    };
    host.Click(card(5));
    host.Frame();
    host.Click(card(10));
    host.Frame();
    host.MovePointer(card(6));
    host.Frame();
    // Type into the search field and leave a composition open, to show the preedit in place.
    host.Click(host.Center("search"));
    host.Frame();
    host.TypeText("剪贴 clip 😀");
    host.Frame();
    host.Compose("ban", 3);
    host.Frame();
    host.Frame();
    // Open the header menu and its submenu.
    host.Click(host.Center("more"));
    host.Frame();
    host.Frame();
    host.MovePointer(host.Center("sort"));
    host.Frame();
    host.Frame();
    host.MovePointer(host.Center("newest"));
    host.Frame();
    auto status = host.SavePng(headless);
    if (!status) return Fail(status.error());
    return 0;
  }

  auto app = gui::SdlApp::Create(base::RealClock());
  if (!app) return Fail(app.error());
  gui::WindowOptions options;
  options.title = "zuvi gui demo";
  options.size = {1000, 700};
  options.scale = scale;
  options.frameless = state.frameless;
  options.clear = gui::Color::Rgb(0xf3f4f6);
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
