// The fixture of the detail views' tests: a Desktop that is never polled (the tests set the live
// model's fields themselves), a headless window on the same manual clock, and lookups by key.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopui/live/fake_client_test_util.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/workspaces/history/state/commands.h"
#include "base/clock.h"
#include "gui/headless_host.h"

namespace zuvi::desktopui::history::detailtest {

inline Entry MakeEntry(std::string id, ContentKind kind, std::string text) {
  Entry e;
  e.id = std::move(id);
  e.kind = kind;
  e.text = std::move(text);
  e.title = e.text;
  e.generated_title = false;
  e.source = "local";
  e.date = "今天 10:30";
  return e;
}

// An RGBA picture of the given size, reduced to edge (0: full size).
inline HistoryImagePtr MakePicture(int w, int h, int edge) {
  auto p = std::make_shared<HistoryImage>();
  p->width = w;
  p->height = h;
  p->edge = edge;
  p->rgba.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, 0x80);
  return p;
}

class DetailViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    desk_ = std::make_unique<Desktop>(base::Context::Background(clock_), fake_);
    history::InstallHistoryCommands(desk_->view());
  }
  void TearDown() override { desk_->Close(); }
  ViewState& v() { return desk_->view(); }
  LiveState& live() { return desk_->live(); }

  // Draws view inside a full-size column from now on, and draws two frames (the second sees the
  // first one's layout).
  void Show(std::function<void(gui::Ui&)> view) {
    view_ = std::move(view);
    host_.SetView([this](gui::Ui& ui) {
      ui.Root().Children([&] {
        ui.Column("host").Width(gui::Pct(100)).Grow(1).Gap(16).Children([&] { view_(ui); });
      });
    });
    host_.Frame();
    host_.Frame();
  }
  void Advance(int64_t ms) {
    clock_.Advance(ms);
    host_.Frame();
  }
  const gui::Node* Node(std::string_view key) const {
    const gui::Tree& t = host_.LastTree();
    uint32_t i = t.FindKey(key);
    return i == gui::kNoNode ? nullptr : &t.at(i);
  }
  bool Has(std::string_view key) const { return Node(key) != nullptr; }
  int Count(std::string_view key) const {
    const gui::Tree& t = host_.LastTree();
    int n = 0;
    for (uint32_t i = 0; i < t.size(); ++i) n += t.Key(t.at(i)) == key;
    return n;
  }
  // Every text drawn, in tree order.
  std::vector<std::string> Texts() const {
    const gui::Tree& t = host_.LastTree();
    std::vector<std::string> out;
    for (uint32_t i = 0; i < t.size(); ++i) {
      if (t.at(i).kind == gui::NodeKind::kText) out.emplace_back(t.Text(t.at(i)));
    }
    return out;
  }
  bool ShowsText(std::string_view text) const {
    for (const std::string& s : Texts()) {
      if (s == text) return true;
    }
    return false;
  }
  float Top(std::string_view key) const {
    auto b = host_.Bounds(key);
    return b ? b->y : -1;
  }

  base::ManualClock clock_{1'700'000'000'000};
  std::shared_ptr<desktopui::testing::FakeClient> fake_ =
      std::make_shared<desktopui::testing::FakeClient>();
  std::unique_ptr<Desktop> desk_;
  gui::HeadlessHost host_{clock_, gui::HeadlessOptions{{900, 1400}, 1}};
  desktopkit::Kit kit_ = desktopkit::For(false);
  std::function<void(gui::Ui&)> view_;
};

}  // namespace zuvi::desktopui::history::detailtest
