// The about page over the scripted service: the settings workspace on the "about" page with the
// page's dialogs drawn over it as the window's overlay draws them, fake update callbacks that
// record what the page asked, and helpers that look at the last frame.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/desktop/internal/desktopui/workspaces/about/dialogs.h"
#include "app/desktop/internal/desktopui/workspaces/about/page.h"
#include "app/desktop/internal/desktopui/workspaces/about/updates.h"
#include "app/desktop/internal/desktopui/workspaces/settings/settings_test_util.h"

namespace zuvi::desktopui::about::testing {

class AboutFixture : public settings::testing::SettingsFixture {
 protected:
  // The page over a configuration with the channel configured; before is run on the view state
  // before the first frame (to install callbacks or fetchers).
  void OpenAbout(std::string channel = "stable", std::function<void(ViewState&)> before = nullptr) {
    config::Config cfg;
    cfg.desktop.update_channel = std::move(channel);
    settings::SettingsHooks hooks;
    hooks.pages["about"] = AboutPageHook();
    setup = [this, before](Desktop& d) {
      ViewState& view = d.view();
      view.commands.Handle<cmd::OpenExternalURL>([this](std::string_view url) -> base::Status {
        opened.emplace_back(url);
        return {};
      });
      if (before) before(view);
    };
    Open(cfg, "about", std::move(hooks));
    // The window draws the dialogs in its overlay layer over every page.
    host.SetView([this](gui::Ui& ui) {
      ui.Root().Children([&] {
        desktopkit::Kit kit = desktopkit::For(dark);
        HostToolbars bars;
        WorkspaceFrame frame{ui, v(), kit, dark, 1, 1000, bars};
        layout = ws->Build(frame);
        gui::El main = ui.Column("main");
        if (painted) main.Background(kit.Color("background-secondary-default"));
        main.Width(gui::Length::Px(880)).Children([&] {
          if (layout.content) layout.content();
        });
        ui.Box("about-overlay").Children([&] { AboutDialogs(ui, v(), kit); });
      });
    });
    Frame();
  }
  // Installs fake update callbacks over status.
  void FakeUpdater(ViewState& view) {
    SetUpdater(
        view, [this] { return status; }, [this] { ++checks; },
        [this](std::optional<bool> check, std::optional<bool> download) {
          prefs.emplace_back(check, download);
          if (check) status.AutoCheckUpdate = *check;
          if (download) status.AutoDownloadUpdate = *download;
        });
  }
  // Whether the last frame shows text: a node's own text or an accessible name holds it.
  bool Shows(std::string_view text) {
    tree = host.Accessibility();
    if (tree.Dump().find(text) != std::string::npos) return true;
    const gui::Tree& t = host.LastTree();
    for (uint32_t i = 0; i < t.size(); ++i) {
      if (t.Text(t.at(i)).find(text) != std::string_view::npos) return true;
    }
    return false;
  }
  // Lets a dialog's opening or closing motion end.
  void SettleMotion() {
    for (int i = 0; i < 3; ++i) {
      clock.Advance(400);
      Frame();
    }
  }
  // Whether the last frame holds an element under key.
  bool HasKey(std::string_view key) {
    const gui::Tree& t = host.LastTree();
    for (uint32_t i = 0; i < t.size(); ++i) {
      if (t.Key(t.at(i)) == key) return true;
    }
    return false;
  }
  // Whether the last frame holds key inside an element under ancestor.
  bool HasKeyIn(std::string_view ancestor, std::string_view key) {
    const gui::Tree& t = host.LastTree();
    for (uint32_t i = 0; i < t.size(); ++i) {
      if (t.Key(t.at(i)) != key) continue;
      for (uint32_t p = t.at(i).parent; p != gui::kNoNode; p = t.at(p).parent) {
        if (t.Key(t.at(p)) == ancestor) return true;
      }
    }
    return false;
  }
  std::vector<std::string> ToastTitles() {
    std::vector<std::string> out;
    for (const auto& r : v().toasts.items()) out.push_back(r.title);
    return out;
  }

  UpdateStatus status{.Owner = "direct"};
  int checks = 0;
  std::vector<std::pair<std::optional<bool>, std::optional<bool>>> prefs;
  std::vector<std::string> opened;
};

}  // namespace zuvi::desktopui::about::testing
