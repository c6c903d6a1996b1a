// The settings workspace over the scripted service: a Desktop on a manual clock with its first
// data loaded, the workspace drawn in a headless window the way the shell draws it (sidebar
// slot, then content), and helpers to click what a user sees.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "app/desktop/internal/desktopui/live/live_test_util.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/settings/settings.h"
#include "app/desktop/internal/desktopui/workspaces/settings/state.h"
#include "gui/headless_host.h"
#include "internal/localconfig/parse.h"

namespace zuvi::desktopui::settings::testing {

class SettingsFixture : public desktopui::testing::LiveFixture {
 protected:
  // Starts the model over cfg, waits for its first data and opens the workspace on page.
  // file: the configuration file the service reads cfg from (empty: one that sets all of cfg).
  void Open(const config::Config& cfg, std::string page, SettingsHooks hooks = {},
            std::string file = {}) {
    api::ConfigState st;
    st.revision = "r1";
    st.config = cfg;
    st.path = std::move(file);
    fake->SetConfig(st);
    fake->AdoptSaves();
    fake->SetItems(desktopui::testing::Items(1));
    Start();
    InstallSettingsCommands(v());
    if (setup) setup(*desk);
    ASSERT_TRUE(PumpUntil([&] { return live().loaded; }));
    ASSERT_TRUE(Settle());
    ws = NewSettingsWorkspace(std::move(hooks));
    v().page = "settings";
    Pages(v()).sections.Value = std::move(page);
    host.SetView([this](gui::Ui& ui) {
      desktopkit::Kit kit = desktopkit::For(dark);
      ui.Root().Background(kit.WorkspaceCanvas()).Children([&] {
        HostToolbars bars;
        WorkspaceFrame frame{ui, v(), kit, dark, 1, 1000, bars};
        layout = ws->Build(frame);
        gui::El shell = ui.Row("shell");
        // Pictures show the page on the window's surface; the checks need no paint of it.
        if (painted) shell.Background(kit.Color("background-secondary-default"));
        shell.Width(gui::Length::Px(1100)).Height(gui::Length::Px(2400)).Children([&] {
          ui.Column("side").Width(gui::Length::Px(220)).Height(gui::Length::Px(2400)).Children([&] {
            if (layout.props.Sidebar) layout.props.Sidebar();
          });
          // A definite width, as the split view gives its content.
          ui.Column("main").Width(gui::Length::Px(content_width)).Children([&] {
            if (layout.content) layout.content();
          });
        });
      });
    });
    Frame();
    Frame();
  }
  void Frame() {
    desk->Poll();
    host.Frame();
  }
  const gui::AccessibleNode* Named(gui::Role role, std::string_view name) {
    tree = host.Accessibility();
    return tree.FindNamed(role, name);
  }
  gui::Point CenterOf(const gui::AccessibleNode* n) {
    std::optional<gui::Rect> r = host.ui().BoundsOf(n->id);
    if (!r) return {-1, -1};
    return {r->x + r->w / 2, r->y + r->h / 2};
  }
  // Clicks the named control in the next frame (without drawing it).
  void QueueClick(gui::Role role, std::string_view name) {
    const gui::AccessibleNode* n = Named(role, name);
    ASSERT_NE(n, nullptr) << name << "\n" << tree.Dump();
    host.Click(CenterOf(n));
  }
  void Click(gui::Role role, std::string_view name) {
    QueueClick(role, name);
    Frame();
  }
  void Toggle(std::string_view name) { Click(gui::Role::kSwitch, name); }
  // Whether text appears anywhere in the accessibility tree of the last frame.
  bool Shown(std::string_view text) {
    tree = host.Accessibility();
    return tree.Dump().find(text) != std::string::npos;
  }
  // The title of the newest toast, or "" when none is up.
  std::string LastToast() {
    return v().toasts.items().empty() ? "" : v().toasts.items().back().title;
  }
  bool SwitchOn(std::string_view name) {
    const gui::AccessibleNode* n = Named(gui::Role::kSwitch, name);
    return n && n->Is(gui::kStateChecked);
  }
  bool Disabled(gui::Role role, std::string_view name) {
    const gui::AccessibleNode* n = Named(role, name);
    return n && n->disabled;
  }
  // Picks the item of value in the select labelled label.
  void Choose(std::string_view label, std::string_view value) {
    Click(gui::Role::kComboBox, label);
    Frame();
    host.Click(host.Center(value));
    Frame();
    // Let the menu finish closing.
    clock.Advance(500);
    Frame();
  }
  // Whether the row under the element key is drawn dimmed.
  bool Dimmed(std::string_view key) {
    const gui::Tree& t = host.LastTree();
    for (uint32_t i = 0; i < t.size(); ++i) {
      if (t.Key(t.at(i)) != key || t.at(i).first_child == gui::kNoNode) continue;
      const gui::Node& row = t.at(t.at(i).first_child);
      EXPECT_EQ(t.Key(row), "settings-row") << key;
      return row.opacity < 1;
    }
    ADD_FAILURE() << "no element " << key;
    return false;
  }
  // The configurations the service was sent, decoded.
  std::vector<config::Config> Saved() {
    std::vector<config::Config> out;
    for (const std::string& text : fake->saved_toml()) {
      base::Result<config::ParseResult> r = config::ParseWithMeta(text);
      EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message()) << "\n" << text;
      if (r) out.push_back(r->config);
    }
    return out;
  }
  // Lets motions end and, when ZUVI_SCREENSHOT_DIR is set, keeps the frame there as <name>.png
  // (light or dark as drawn) for the developer to look at.
  void PictureIfAsked(const std::string& name) {
    for (int i = 0; i < 8; ++i) {
      clock.Advance(100);
      Frame();
    }
    const char* dir = std::getenv("ZUVI_SCREENSHOT_DIR");
    if (dir == nullptr || *dir == 0) return;
    const std::string file = std::string(dir) + "/" + name + (dark ? "-dark" : "-light") + ".png";
    EXPECT_TRUE(host.SavePng(file)) << file;
  }
  // Waits until the save in flight has been answered, then draws a frame so that controls drawn
  // busy meanwhile take clicks again.
  void SettleSave() {
    ASSERT_TRUE(PumpUntil([&] { return !live().busy; }));
    Frame();
  }

  // The appearance the workspace is drawn in (set before Open).
  bool dark = false;
  // Whether the window's surface is painted under the workspace.
  bool painted = false;
  // The width the page is laid out in (set before Open).
  float content_width = 880;
  // The last frame's node of an accessible element.
  const gui::Node* NodeOf(const gui::AccessibleNode* n) {
    if (!n) return nullptr;
    uint32_t i = host.LastTree().Find(n->id);
    return i == gui::kNoNode ? nullptr : &host.LastTree().at(i);
  }
  // The first node with the literal key inside the subtree of parent.
  const gui::Node* Inside(const gui::Node* parent, std::string_view key) {
    const gui::Tree& t = host.LastTree();
    if (!parent) return nullptr;
    uint32_t root = uint32_t(parent - &t.at(0));
    for (uint32_t i = root; i < t.size(); ++i) {
      if (t.Key(t.at(i)) == key && t.IsAncestor(root, i)) return &t.at(i);
    }
    return nullptr;
  }

  // Writes the window's picture to ZUVI_SCREENSHOT_DIR as name.png when that is set.
  void Picture(const std::string& name) {
    const char* dir = std::getenv("ZUVI_SCREENSHOT_DIR");
    if (dir == nullptr) return;
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(host.SavePng(std::filesystem::path(dir) / (name + ".png")).has_value());
  }

  // Installs the host's hooks on the Desktop before the first frame.
  std::function<void(Desktop&)> setup;
  gui::HeadlessHost host{clock, gui::HeadlessOptions{{1100, 2400}, 1}};
  std::unique_ptr<Workspace> ws;
  WorkspaceLayout layout;
  gui::AccessibleTree tree;
};

}  // namespace zuvi::desktopui::settings::testing
