#include "app/desktop/internal/waylandbinds/waylandbinds.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "base/fs.h"

namespace zuvi::waylandbinds {
namespace {

platform::EnvLookup Env(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) {
    auto it = vars.find(std::string(name));
    return it == vars.end() ? std::string() : it->second;
  };
}

std::string ReadTestdata(std::string_view name) {
  auto got =
      base::ReadFile(std::string(ZUVI_WAYLANDBINDS_TESTDATA) + "/" + std::string(name), 1 << 20);
  EXPECT_TRUE(got.has_value()) << name;
  return got.value_or("");
}

class TempDir {
 public:
  TempDir()
      : path_(
            (std::filesystem::temp_directory_path() / base::UniqueName("waylandbinds-")).string()) {
    EXPECT_TRUE(base::MkdirAll(path_).has_value());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Every kind of binding: plain, two-stroke, a key without a compositor name, one that does not
// normalise and one whose physical form repeats ctrl.
ShortcutSettings Mixed() {
  ShortcutSettings s;
  s.quick_panel_shortcut = "Win+V";
  s.shortcuts["global.showMainWindow"] = {"Ctrl+Alt+M", "mod+k t", "ctrl+insert"};
  s.shortcuts["global.showFavoritePanel"] = {"ctrl+shift+f1", "hyper+q", "mod+ctrl+x",
                                             "alt+arrowleft", "super+`"};
  return s;
}

const CommandSpec kSpec{"/opt/My App/duvi-rererid", "/home/u/it's"};

TEST(RenderTest, EachCompositorMatchesItsExpectedFile) {
  struct Case {
    std::string compositor, file;
    int written, unsupported;
  };
  const Case cases[] = {
      {"niri", "niri-binds.kdl", 6, 3},
      {"hyprland", "hyprland-binds.conf", 6, 3},
      {"sway", "sway-binds.conf", 6, 3},
      {"generic", "generic.txt", 7, 2},
  };
  for (const Case& c : cases) {
    Rendered r = Render(c.compositor, kSpec, "/home/u/.config", Mixed());
    EXPECT_EQ(r.content, ReadTestdata(c.file)) << c.compositor;
    EXPECT_EQ(r.written, c.written) << c.compositor;
    EXPECT_EQ(r.two_stroke, 1) << c.compositor;
    EXPECT_EQ(r.unsupported, c.unsupported) << c.compositor;
  }
}

TEST(RenderTest, PathsIncludesAndMainConfig) {
  Rendered niri = Render("niri", {}, "/home/u/.config", {});
  EXPECT_EQ(niri.path, "/home/u/.config/zuvi/niri-binds.kdl");
  EXPECT_EQ(niri.include, "include \"/home/u/.config/zuvi/niri-binds.kdl\"");
  EXPECT_EQ(niri.main_config, "~/.config/niri/config.kdl");
  Rendered hypr = Render("hyprland", {}, "/home/u/.config/", {});
  EXPECT_EQ(hypr.path, "/home/u/.config/zuvi/hyprland-binds.conf");
  EXPECT_EQ(hypr.include, "source = /home/u/.config/zuvi/hyprland-binds.conf");
  EXPECT_EQ(hypr.main_config, "~/.config/hypr/hyprland.conf");
  Rendered sway = Render("sway", {}, "/home/my user/.config", {});
  EXPECT_EQ(sway.include, "include '/home/my user/.config/zuvi/sway-binds.conf'");
  EXPECT_EQ(sway.main_config, "~/.config/sway/config");
  Rendered generic = Render("generic", {}, "/home/u/.config", {});
  EXPECT_EQ(generic.path, "");
  EXPECT_EQ(generic.include, "");
  EXPECT_EQ(generic.main_config, "");
  EXPECT_EQ(Render("niri", {}, "  ", {}).path, "");
  EXPECT_EQ(IncludeDirective("niri", ""), "");
}

TEST(RenderTest, DefaultsAndEmptyBindings) {
  // Without overrides only the floating stack has a default; the blank executable falls back.
  Rendered sway = Render("sway", {" ", ""}, "/c", {});
  EXPECT_EQ(sway.content,
            "# Managed by RiraDeriDide \xe2\x80\x94 edits in Settings > Shortcuts update this file "
            "automatically.\nbindsym Control+Mod1+c exec duvi-rererid --stack\n");
  ShortcutSettings none;
  none.shortcuts["global.toggleFloatingStack"] = {};
  none.quick_panel_shortcut = "";
  Rendered niri = Render("niri", {}, "/c", none);
  EXPECT_EQ(niri.content,
            "// Managed by RiraDeriDide \xe2\x80\x94 edits in Settings > Shortcuts update this "
            "file automatically.\nbinds {\n}\n");
  EXPECT_EQ(niri.written, 0);
}

TEST(QuotingTest, KdlAndShell) {
  EXPECT_EQ(KdlString("a\\b\"c\nd\re\tf'g"), "\"a\\\\b\\\"c\\nd\\re\\tf'g\"");
  const std::pair<const char*, const char*> shell[] = {
      {"", "''"},
      {"/usr/bin/duvi-rererid", "/usr/bin/duvi-rererid"},
      {"ZUVI_HOME=/a:b.c", "ZUVI_HOME=/a:b.c"},
      {"a b", "'a b'"},
      {"it's", "'it'\\''s'"},
      {"$HOME", "'$HOME'"},
      {"--quick-panel", "--quick-panel"},
  };
  for (const auto& [in, out] : shell) EXPECT_EQ(ShellQuote(in), out) << in;
}

TEST(SessionTest, WaylandAndCompositorDetection) {
  EXPECT_FALSE(IsWaylandSession("windows", true, Env({{"WAYLAND_DISPLAY", "wayland-0"}})));
  EXPECT_TRUE(IsWaylandSession("linux", true, Env({})));
  EXPECT_TRUE(IsWaylandSession("linux", false, Env({{"WAYLAND_DISPLAY", "wayland-0"}})));
  EXPECT_FALSE(IsWaylandSession("linux", false, Env({{"WAYLAND_DISPLAY", "  "}})));
  EXPECT_TRUE(IsWaylandSession("linux", false, Env({{"XDG_SESSION_TYPE", " Wayland "}})));
  EXPECT_FALSE(IsWaylandSession("linux", false, Env({{"XDG_SESSION_TYPE", "x11"}})));

  EXPECT_EQ(DetectCompositor(Env({{"SWAYSOCK", "/run/s"}, {"XDG_CURRENT_DESKTOP", "niri"}})),
            "sway");
  EXPECT_EQ(DetectCompositor(Env({{"NIRI_SOCKET", "/n"}, {"SWAYSOCK", "/s"}})), "niri");
  EXPECT_EQ(DetectCompositor(Env({{"HYPRLAND_INSTANCE_SIGNATURE", "x"}, {"SWAYSOCK", "/s"}})),
            "hyprland");
  EXPECT_EQ(DetectCompositor(Env({{"NIRI_SOCKET", " "}, {"XDG_SESSION_DESKTOP", "Hyprland"}})),
            "hyprland");
  EXPECT_EQ(DetectCompositor(Env({{"XDG_CURRENT_DESKTOP", "GNOME"}})), "generic");
}

TEST(SyncTest, WritesOnlyOnChangeAndLeavesHandEditedFilesAlone) {
  TempDir tmp;
  const std::string config = tmp.path() + "/config";
  // The user's own files: the main configuration with its include line and hand edits, and a
  // hand-written snippet beside the managed file.
  ASSERT_TRUE(base::MkdirAll(config + "/zuvi").has_value());
  const std::string main_text =
      "# mine\nbindsym Mod4+Return exec foot\ninclude '" + config + "/zuvi/sway-binds.conf'\n";
  ASSERT_TRUE(base::AtomicReplace(config + "/sway-main", main_text).has_value());
  ASSERT_TRUE(base::AtomicReplace(config + "/zuvi/mine.conf", std::string("keep\n")).has_value());

  auto first = SyncForDesktop("sway", kSpec, config, Mixed());
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_TRUE(first->wrote);
  EXPECT_EQ(base::ReadFile(first->rendered.path, 1 << 20).value_or(""),
            ReadTestdata("sway-binds.conf"));
  const auto stamp = std::filesystem::last_write_time(first->rendered.path);

  auto again = SyncForDesktop("sway", kSpec, config, Mixed());
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(again->wrote);
  EXPECT_EQ(std::filesystem::last_write_time(first->rendered.path), stamp);

  ShortcutSettings changed = Mixed();
  changed.quick_panel_shortcut = "Ctrl+Alt+V";
  auto third = SyncForDesktop("sway", kSpec, config, changed);
  ASSERT_TRUE(third.has_value());
  EXPECT_TRUE(third->wrote);
  EXPECT_NE(base::ReadFile(third->rendered.path, 1 << 20).value_or("").find("Control+Mod1+v"),
            std::string::npos);
  EXPECT_EQ(base::ReadFile(config + "/sway-main", 1 << 20).value_or(""), main_text);
  EXPECT_EQ(base::ReadFile(config + "/zuvi/mine.conf", 1 << 20).value_or(""), "keep\n");
  // A hand edit inside the managed file is replaced by a complete rendering.
  ASSERT_TRUE(base::AtomicReplace(third->rendered.path, std::string("edited\n")).has_value());
  auto fourth = SyncForDesktop("sway", kSpec, config, changed);
  ASSERT_TRUE(fourth.has_value());
  EXPECT_TRUE(fourth->wrote);
  EXPECT_EQ(base::ReadFile(third->rendered.path, 1 << 20).value_or(""), third->rendered.content);
  // Only the managed file and the user's own file are in the directory: no temporary left.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(config + "/zuvi")) {
    ++entries;
  }
  EXPECT_EQ(entries, 2u);
}

TEST(SyncTest, GenericWritesNothingAndErrorsAreReported) {
  TempDir tmp;
  auto generic = SyncForDesktop("generic", kSpec, tmp.path(), Mixed());
  ASSERT_TRUE(generic.has_value());
  EXPECT_FALSE(generic->wrote);
  EXPECT_FALSE(std::filesystem::exists(tmp.path() + "/zuvi"));

  auto blank = SyncManagedFile("  ", "x");
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error().message(), "managed shortcut file path is empty");

  // The directory's place is taken by a file.
  ASSERT_TRUE(base::AtomicReplace(tmp.path() + "/zuvi", std::string("x")).has_value());
  auto blocked = SyncManagedFile(tmp.path() + "/zuvi/sway-binds.conf", "x");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().message().rfind("create managed shortcut dir: ", 0), 0u)
      << blocked.error().message();
}

}  // namespace
}  // namespace zuvi::waylandbinds
