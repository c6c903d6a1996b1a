#include "app/desktop/internal/desktopui/shell/shell.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/desktop/internal/desktopui/live/fake_client_test_util.h"
#include "app/desktop/internal/desktopui/live/live_browsing.h"
#include "app/desktop/internal/desktopui/toasts.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "base/clock.h"
#include "base/context.h"
#include "gui/headless_host.h"

namespace zuvi::desktopui::shell {
namespace {

// What a stand-in workspace saw of the shell.
struct Calls {
  int enter = 0, leave = 0, escape = 0, keys = 0, built = 0;
  bool host_toolbars = false;  // the last build was given the host's toolbar controls
  float trailing_w = -1;       // what the last build's frame said the window's buttons take
  std::vector<std::string> switching, routes;
  float escape_width = 0;
};

// The places the stand-ins take by default: those the window's own workspaces describe.
WorkspacePlace PlaceOf(std::string_view page) {
  static const std::map<std::string_view, WorkspacePlace> kPlaces = {
      {"history",
       {.label = "历史",
        .icon = "history",
        .rail_rank = 10,
        .tone_rank = 40,
        .host_toolbars = true,
        .home = true}},
      {"devices",
       {.label = "设备",
        .icon = "devices",
        .rail_rank = 20,
        .tone_rank = 10,
        .host_toolbars = true}},
      {"plugins", {.label = "插件", .icon = "plugins", .rail_rank = 30, .tone_rank = 30}},
      {"audit", {.label = "审计日志", .icon = "shield", .rail_rank = 40, .tone_rank = 50}},
      {"settings",
       {.label = "设置",
        .icon = "gear",
        .secondary = true,
        .rail_rank = 10,
        .tone_rank = 20,
        .aside = true}},
  };
  auto it = kPlaces.find(page);
  return it == kPlaces.end() ? WorkspacePlace{} : it->second;
}

class FakeWorkspace final : public Workspace {
 public:
  FakeWorkspace(std::string page, Calls& calls)
      : place(PlaceOf(page)), page_(std::move(page)), calls_(calls) {}

  std::string_view Page() const override { return page_; }
  WorkspacePlace Place() const override { return place; }
  std::optional<std::string_view> RouteTarget(std::string_view route) const override {
    return PageRoute(page_, route);
  }
  WorkspaceLayout Build(WorkspaceFrame& frame) override {
    ++calls_.built;
    calls_.host_toolbars = frame.host.leading && frame.host.trailing;
    calls_.trailing_w = frame.toolbar_trailing_w;
    WorkspaceLayout out;
    out.props.Title = page_;
    gui::Ui* ui = &frame.ui;
    std::string key = "content-" + page_;
    out.props.Sidebar = [ui] { ui->Box("fake-sidebar").Height(gui::Length::Px(40)); };
    out.content = [ui, key, v = &frame.v, says = shows_connection] {
      ui->Box(std::string_view(key)).Grow(1).Role(gui::Role::kGroup).AccessibleName(key);
      if (says) v->page_shows_connection = true;
    };
    return out;
  }
  void Enter(ViewState& v) override {
    (void)v;
    ++calls_.enter;
  }
  void Leave(ViewState& v) override {
    (void)v;
    ++calls_.leave;
  }
  void Switching(ViewState& v, std::string_view to) override {
    (void)v;
    calls_.switching.emplace_back(to);
  }
  void Route(ViewState& v, std::string_view target) override {
    (void)v;
    calls_.routes.emplace_back(target);
  }
  bool WantsEscape(const ViewState& v) const override {
    (void)v;
    return wants_escape;
  }
  bool Escape(ViewState& v, float width) override {
    (void)v;
    ++calls_.escape;
    calls_.escape_width = width;
    return true;
  }
  bool CapturingKeys(const ViewState& v) const override {
    (void)v;
    return capturing;
  }
  void BindKeys(gui::Ui& ui, ViewState& v) override {
    (void)ui;
    (void)v;
    ++calls_.keys;
  }
  bool Modal(const ViewState& v) const override {
    (void)v;
    return modal;
  }
  RailMark Mark(const ViewState& v) const override {
    (void)v;
    return mark;
  }
  std::function<void(bool)> RailEntry(gui::Ui& ui, ViewState& v,
                                      const desktopkit::Kit& kit) override {
    (void)v;
    (void)kit;
    if (!rail_entry) return {};
    return [&ui](bool strip) { ui.Box(strip ? "entry-strip" : "entry-rail").Size(20, 20); };
  }
  std::optional<desktopkit::StatusTone> SidebarTone(const ViewState& v) const override {
    if (page_ == "devices" && !v.live->roster.pending.empty()) return desktopkit::ToneDanger;
    return tone;
  }

  WorkspacePlace place;
  bool wants_escape = false, capturing = false, modal = false, rail_entry = false;
  bool shows_connection = false;  // the page says itself whether the service is reached
  RailMark mark;
  std::optional<desktopkit::StatusTone> tone;

 private:
  std::string page_;
  Calls& calls_;
};

class ShellTest : public ::testing::Test {
 protected:
  ShellTest() {
    desk_ = std::make_unique<Desktop>(base::Context::Background(clock_), fake_);
    shell_ = std::make_unique<Shell>(*desk_, ShellHost{
                                                 .wake = [this] { Woken(); },
                                                 .quit = [this] { ++quits_; },
                                                 .system_dark = [this] { return system_dark_; },
                                             });
    host_.SetView([this](gui::Ui& ui) { shell_->View(ui); });
  }
  ~ShellTest() override { desk_->Close(); }

  // A shell over another host (before Register).
  void Rehost(ShellHost host) {
    host.wake = [this] { Woken(); };
    shell_ = std::make_unique<Shell>(*desk_, std::move(host));
  }

  // Registers stand-ins for the pages, in the order given, and draws frames until the first
  // history read (with the service's status) has been applied, so that no late result changes
  // what the test sets up.
  void Register(std::initializer_list<std::string_view> pages) {
    for (std::string_view p : pages) Add(p, PlaceOf(p));
    Load();
  }
  void Add(std::string_view page, const WorkspacePlace& place) {
    auto w = std::make_unique<FakeWorkspace>(std::string(page), calls_[std::string(page)]);
    w->place = place;
    ws_[std::string(page)] = w.get();
    shell_->Add(std::move(w));
  }
  void Load() {
    host_.Resize({1200, 700}, 1);
    while (true) {
      int seen = wakes();
      host_.Frame();
      const LiveState& live = desk_->live();
      if (live.loaded && !live.loading && live.core->results.size() == 0) break;
      ASSERT_TRUE(WaitWake(seen)) << "the first history read never arrived";
    }
  }
  void Woken() {
    {
      std::lock_guard<std::mutex> l(mu_);
      ++wakes_;
    }
    cv_.notify_all();
  }
  int wakes() {
    std::lock_guard<std::mutex> l(mu_);
    return wakes_;
  }
  bool WaitWake(int seen) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, std::chrono::seconds(20), [&] { return wakes_ > seen; });
  }
  // Draws frames, waiting for the model's wakes between them, until pred holds.
  [[nodiscard]] bool FramesUntil(const std::function<bool()>& pred) {
    while (true) {
      int seen = wakes();
      host_.Frame();
      if (pred()) return true;
      if (!WaitWake(seen)) return false;
    }
  }
  // The bounds of the status the frame reports under name, if it reports one.
  std::optional<gui::Rect> StatusBounds(std::string_view name) {
    for (const gui::AccessibleNode& n : host_.Accessibility().nodes) {
      if (n.role == gui::Role::kStatus && n.name == name) return host_.ui().BoundsOf(n.id);
    }
    return std::nullopt;
  }
  // The bounds of the page's content (the stand-in's box).
  std::optional<gui::Rect> ContentBounds(std::string_view page) {
    const std::string name = "content-" + std::string(page);
    for (const gui::AccessibleNode& n : host_.Accessibility().nodes) {
      if (n.role == gui::Role::kGroup && n.name == name) return host_.ui().BoundsOf(n.id);
    }
    return std::nullopt;
  }
  // The status the frame reports whose name starts with title.
  std::optional<gui::AccessibleNode> StatusStarting(std::string_view title) {
    for (const gui::AccessibleNode& n : host_.Accessibility().nodes) {
      if (n.role == gui::Role::kStatus && n.name.starts_with(title)) return n;
    }
    return std::nullopt;
  }
  void Frame(float width, float height = 700) {
    host_.Resize({width, height}, 1);
    host_.Frame();
  }
  // Clicks the first rail button (column or strip) of the page and draws the frame that sees it.
  void PickRail(std::string_view page) {
    gui::AccessibleTree tree = host_.Accessibility();
    std::optional<gui::Rect> r;
    for (const gui::AccessibleNode& n : tree.nodes) {
      if (n.key != page || n.role != gui::Role::kButton) continue;
      std::optional<gui::Rect> b = host_.ui().BoundsOf(n.id);
      if (b && b->w > 1 && b->h > 1) {
        r = b;
        break;
      }
    }
    ASSERT_TRUE(r) << page << "\n" << tree.Dump();
    host_.Click({r->x + r->w / 2, r->y + r->h / 2});
    host_.Frame();
  }
  std::vector<std::string> RailIDs() {
    std::vector<std::string> ids;
    RailItems items = shell_->ActivityRailItems();
    for (const auto& i : items.primary) ids.push_back(i.ID);
    for (const auto& i : items.secondary) ids.push_back(i.ID);
    return ids;
  }
  ViewState& v() { return desk_->view(); }

  base::ManualClock clock_{1'700'000'000'000};
  std::shared_ptr<testing::FakeClient> fake_ = std::make_shared<testing::FakeClient>();
  std::unique_ptr<Desktop> desk_;
  std::unique_ptr<Shell> shell_;
  gui::HeadlessHost host_{clock_, gui::HeadlessOptions{.size = {1200, 700}}};
  std::map<std::string, Calls> calls_;
  std::map<std::string, FakeWorkspace*> ws_;
  std::mutex mu_;
  std::condition_variable cv_;
  int wakes_ = 0;
  int quits_ = 0;
  bool system_dark_ = false;
};

TEST_F(ShellTest, BreakpointsFollowTheWidthAndKeepTheUsersToggle) {
  Register({"history"});
  struct Step {
    const char* what;
    float width;
    int zoom;
    std::optional<bool> user_hides;  // the user's toggle before the frame
    bool compact, ultra, hidden;
  } steps[] = {
      {"wide", 1000, 0, {}, false, false, false},
      {"entering compact hides the sidebar", 850, 0, {}, true, false, true},
      {"the user's toggle stays inside compact", 800, 0, false, true, false, false},
      {"the user hides it again", 860, 0, true, true, false, true},
      {"leaving compact at 900 shows it", 900, 0, {}, false, false, false},
      {"the user's toggle stays outside compact", 1000, 0, true, false, false, true},
      {"zoom 2 at 1000 is 833 wide: compact", 1000, 2, {}, true, false, true},
      {"zoom back", 1000, 0, {}, false, false, false},
      {"narrow is not ultra-narrow", 600, 0, {}, true, false, true},
      {"500 is ultra-narrow", 500, 0, false, true, true, false},
      {"540 is not", 540, 0, {}, true, false, false},
  };
  for (const Step& s : steps) {
    v().zoom_step = s.zoom;
    if (s.user_hides) v().sidebar_hidden = *s.user_hides;
    Frame(s.width);
    EXPECT_EQ(v().compact, s.compact) << s.what;
    EXPECT_EQ(v().ultra_narrow, s.ultra) << s.what;
    EXPECT_EQ(v().sidebar_hidden, s.hidden) << s.what;
  }
}

TEST_F(ShellTest, UltraNarrowShowsTheStripAndBadgesTheToggle) {
  api::Status status{.id = "svc-1", .name = "This PC"};
  status.pending.push_back(api::PendingPeer{.id = "p1", .name = "Phone"});
  fake_->SetStatus(status);
  Register({"history", "devices", "settings"});
  ASSERT_EQ(v().live->roster.pending.size(), 1u);
  Frame(1200);
  EXPECT_NE(host_.Bounds("activity-rail"), std::nullopt);
  EXPECT_EQ(host_.Bounds("activity-rail-strip"), std::nullopt);
  EXPECT_EQ(shell_->WorkspaceSidebarBadge(), std::nullopt) << "the rail shows its own badges";

  Frame(500);
  v().sidebar_hidden = false;  // the user opens the floating sidebar
  host_.Frame();
  clock_.Advance(1000);  // its entrance runs to the end
  host_.Frame();
  std::optional<gui::Rect> rail = host_.Bounds("activity-rail");
  EXPECT_TRUE(!rail || rail->w < 1) << "the rail column is hidden";
  EXPECT_NE(host_.Bounds("activity-rail-strip"), std::nullopt);
  EXPECT_EQ(shell_->WorkspaceSidebarBadge(), desktopkit::ToneDanger);

  // A strip pick of the current page switches (to itself) and hides the sidebar.
  PickRail("history");
  EXPECT_EQ(v().page, "history");
  EXPECT_TRUE(v().sidebar_hidden);
  EXPECT_EQ(calls_["history"].leave, 0);
  EXPECT_EQ(calls_["devices"].switching, (std::vector<std::string>{"history"}));

  // Any other pick switches and hides it too.
  v().sidebar_hidden = false;
  host_.Frame();
  clock_.Advance(1000);
  host_.Frame();
  PickRail("settings");
  EXPECT_EQ(v().page, "settings");
  EXPECT_TRUE(v().sidebar_hidden);
  EXPECT_EQ(calls_["history"].leave, 1);
}

TEST_F(ShellTest, SidebarBadgeTakesTheFirstToneInItsOrder) {
  Register({"history", "devices", "plugins", "audit", "settings"});
  v().ultra_narrow = true;
  ws_["plugins"]->tone = desktopkit::ToneInfo;
  EXPECT_EQ(shell_->WorkspaceSidebarBadge(), desktopkit::ToneInfo);
  ws_["settings"]->tone = desktopkit::ToneWarning;
  EXPECT_EQ(shell_->WorkspaceSidebarBadge(), desktopkit::ToneWarning) << "settings before plugins";
  ws_["devices"]->tone = desktopkit::ToneSuccess;
  EXPECT_EQ(shell_->WorkspaceSidebarBadge(), desktopkit::ToneSuccess);
  v().live->roster.pending.push_back(PendingDevice{.id = "p1"});
  EXPECT_EQ(shell_->WorkspaceSidebarBadge(), desktopkit::ToneDanger);
  v().ultra_narrow = false;
  EXPECT_EQ(shell_->WorkspaceSidebarBadge(), std::nullopt);
}

TEST_F(ShellTest, RailPicksToggleSwitchAndReturn) {
  Register({"history", "devices", "settings"});
  Frame(1200);
  ASSERT_FALSE(v().sidebar_hidden);

  PickRail("history");
  EXPECT_EQ(v().page, "history");
  EXPECT_TRUE(v().sidebar_hidden) << "the current workspace's item toggles the sidebar";
  PickRail("history");
  EXPECT_FALSE(v().sidebar_hidden);

  // Waiting devices: the devices workspace is entered (and opens its queue there).
  v().live->roster.pending.push_back(PendingDevice{.id = "p1"});
  PickRail("devices");
  EXPECT_EQ(v().page, "devices");
  EXPECT_EQ(calls_["devices"].enter, 1);
  EXPECT_EQ(calls_["history"].leave, 1);

  PickRail("settings");
  EXPECT_EQ(v().page, "settings");
  EXPECT_EQ(v().prev_workspace, "devices");
  PickRail("settings");
  EXPECT_EQ(v().page, "devices") << "settings picked on settings returns";
  EXPECT_FALSE(v().sidebar_hidden);
}

TEST_F(ShellTest, RailItemsFollowTheRegisteredWorkspaces) {
  Register({"settings", "audit", "history", "devices"});
  EXPECT_EQ(RailIDs(), (std::vector<std::string>{"history", "devices", "audit", "settings"}));
  ws_["devices"]->mark = RailMark{.badge = 2, .badge_tone = desktopkit::ToneDanger};
  ws_["audit"]->mark = RailMark{.indicator = desktopkit::ToneWarning};
  ws_["settings"]->mark = RailMark{.shortcut_hint = "Ctrl+,"};
  v().page = "audit";
  RailItems items = shell_->ActivityRailItems();
  ASSERT_EQ(items.primary.size(), 3u);
  ASSERT_EQ(items.secondary.size(), 1u);
  EXPECT_EQ(items.primary[0].Label, "历史");
  EXPECT_EQ(items.primary[0].Icon, "history");
  EXPECT_EQ(items.primary[1].Badge, "2");
  EXPECT_EQ(items.primary[1].BadgeTone, desktopkit::ToneDanger);
  EXPECT_EQ(items.primary[1].Indicator, nullptr);
  ASSERT_NE(items.primary[2].Indicator, nullptr);
  EXPECT_EQ(*items.primary[2].Indicator, desktopkit::ToneWarning);
  EXPECT_TRUE(items.primary[2].Active);
  EXPECT_FALSE(items.primary[0].Active);
  EXPECT_EQ(items.secondary[0].Icon, "gear");
  EXPECT_EQ(items.secondary[0].ShortcutHint, "Ctrl+,");

  v().live->config.config.desktop.language = "en";
  EXPECT_EQ(shell_->ActivityRailItems().secondary[0].Label, "Settings");
}

// The shell knows no page by name: where each stands, which is home and which is visited aside
// comes from the workspaces' places.
TEST_F(ShellTest, PlacesDecideTheRailTheHomeAndTheAsidePage) {
  Rehost(ShellHost{.toolbar_leading = [](gui::Ui&) {}, .toolbar_trailing = [](gui::Ui&) {}});
  Add("notes", {.label = "Notes",
                .icon = "note",
                .rail_rank = 20,
                .tone_rank = 2,
                .host_toolbars = true,
                .home = true});
  Add("inbox", {.label = "Inbox", .icon = "inbox", .rail_rank = 10, .tone_rank = 1});
  Add("prefs",
      {.label = "Prefs", .icon = "gear", .secondary = true, .rail_rank = 2, .aside = true});
  Add("help", {.label = "Help", .icon = "help", .secondary = true, .rail_rank = 1});
  Load();
  EXPECT_EQ(v().page, "notes") << "the home page stands in for a page without a workspace";
  EXPECT_EQ(RailIDs(), (std::vector<std::string>{"inbox", "notes", "help", "prefs"}));
  RailItems items = shell_->ActivityRailItems();
  ASSERT_EQ(items.primary.size(), 2u);
  EXPECT_EQ(items.primary[1].Label, "Notes");
  EXPECT_EQ(items.primary[1].Icon, "note");
  EXPECT_TRUE(items.primary[1].Active);
  EXPECT_TRUE(calls_["notes"].host_toolbars);

  PickRail("inbox");
  EXPECT_EQ(v().page, "inbox");
  host_.Frame();
  EXPECT_FALSE(calls_["inbox"].host_toolbars) << "its place asks for none";
  PickRail("prefs");
  EXPECT_EQ(v().prev_workspace, "inbox");
  PickRail("help");
  EXPECT_EQ(v().prev_workspace, "inbox") << "only an aside page remembers";
  PickRail("prefs");
  EXPECT_EQ(v().prev_workspace, "help");
  host_.Frame();  // binds the aside page's Escape
  host_.PressKey(gui::KeyCode::kEscape);
  host_.Frame();
  EXPECT_EQ(v().page, "help") << "Escape goes back from the aside page";
  PickRail("prefs");
  PickRail("prefs");
  EXPECT_EQ(v().page, "help") << "so does its rail item";
  shell_->Open("main");
  EXPECT_EQ(v().page, "notes");

  v().ultra_narrow = true;
  ws_["notes"]->tone = desktopkit::ToneWarning;
  EXPECT_EQ(shell_->WorkspaceSidebarBadge(), desktopkit::ToneWarning);
  ws_["inbox"]->tone = desktopkit::ToneInfo;
  EXPECT_EQ(shell_->WorkspaceSidebarBadge(), desktopkit::ToneInfo) << "the lower tone rank";
}

TEST_F(ShellTest, SettingsRememberTheWorkspaceTheyWereEnteredFrom) {
  Register({"history", "audit", "settings"});
  shell_->SwitchWorkspace("audit");
  shell_->SwitchWorkspace("settings");
  shell_->SwitchWorkspace("settings");
  EXPECT_EQ(v().prev_workspace, "audit") << "entering twice keeps the first";
  EXPECT_EQ(calls_["settings"].enter, 1);

  Frame(1200);
  host_.PressKey(gui::KeyCode::kEscape);
  host_.Frame();
  EXPECT_EQ(v().page, "audit");
  EXPECT_EQ(calls_["settings"].leave, 1);

  // In compact mode returning hides the sidebar.
  shell_->SwitchWorkspace("settings");
  Frame(800);
  v().sidebar_hidden = true;
  shell_->ReturnFromAside();
  EXPECT_EQ(v().page, "audit");
  EXPECT_TRUE(v().sidebar_hidden);

  // Entered from history (or with nothing remembered): back to history.
  v().prev_workspace = "settings";
  shell_->SwitchWorkspace("settings");
  v().prev_workspace.clear();
  shell_->ReturnFromAside();
  EXPECT_EQ(v().page, "history");
}

TEST_F(ShellTest, SwitchingTellsEveryWorkspaceAndTidiesOnlyOnChange) {
  Register({"history", "devices"});
  shell_->SwitchWorkspace("history");
  EXPECT_EQ(calls_["history"].leave, 0);
  EXPECT_EQ(calls_["history"].enter, 0);
  EXPECT_EQ(calls_["devices"].switching, (std::vector<std::string>{"history"}));
  shell_->SwitchWorkspace("devices");
  EXPECT_EQ(calls_["history"].leave, 1);
  EXPECT_EQ(calls_["devices"].enter, 1);
  EXPECT_EQ(calls_["history"].switching, (std::vector<std::string>{"history", "devices"}));
}

TEST_F(ShellTest, WorkspacesSwitchThroughTheSeams) {
  Register({"history", "devices", "settings"});
  v().commands.Get<cmd::SwitchWorkspace>()(v(), "devices");
  EXPECT_EQ(v().page, "devices");
  EXPECT_EQ(calls_["devices"].enter, 1);
  v().commands.Get<cmd::SwitchWorkspace>()(v(), "settings");
  v().commands.Get<cmd::ReturnFromSettings>()(v());
  EXPECT_EQ(v().page, "devices");
  v().commands.Get<cmd::SwitchWorkspace>()(v(), "audit");
  EXPECT_EQ(v().page, "devices") << "no audit workspace";
  shell_.reset();
  EXPECT_FALSE(v().commands.Get<cmd::SwitchWorkspace>()) << "gone with the shell";
  EXPECT_FALSE(v().commands.Get<cmd::ReturnFromSettings>());
}

TEST_F(ShellTest, UnbuiltWorkspacesAreAbsent) {
  Register({"history"});
  EXPECT_EQ(RailIDs(), (std::vector<std::string>{"history"}));
  shell_->SwitchWorkspace("devices");
  shell_->SwitchWorkspace("settings");
  EXPECT_EQ(v().page, "history");
  EXPECT_TRUE(calls_["history"].switching.empty()) << "an absent page is not a switch";

  for (const char* page : {"plugins", "nonsense", ""}) {
    v().page = page;
    Frame(1200);
    EXPECT_EQ(v().page, "history") << page;
  }
  EXPECT_NE(host_.Bounds("content-history"), std::nullopt);
}

TEST_F(ShellTest, WithoutAHomeWorkspaceTheFrameStillDraws) {
  Register({"settings"});
  Frame(1200);
  EXPECT_EQ(v().page, "history") << "the page stays, drawn as the bare frame";
  EXPECT_NE(host_.Bounds("split-root"), std::nullopt);
  EXPECT_NE(host_.Bounds("activity-rail"), std::nullopt);
  EXPECT_EQ(RailIDs(), (std::vector<std::string>{"settings"}));
  PickRail("settings");
  EXPECT_EQ(v().page, "settings");
  host_.Frame();
  EXPECT_NE(host_.Bounds("content-settings"), std::nullopt);
}

TEST_F(ShellTest, OverlaysDrawByLayer) {
  Register({"history"});
  std::vector<std::string> drawn;
  struct Layered {
    const char* key;
    int layer;
  } overlays[] = {
      {"wayland-shortcuts", 7},   {"zzz-extra", 9},     {"confirm", 3},    {"devices", 0},
      {"lightweight-close", 5},   {"about", 4},         {"zzz-second", 9}, {"tags", 1},
      {"announcement-detail", 6}, {"action-result", 2},
  };
  for (const Layered& o : overlays) {
    shell_->AddOverlay(
        {.key = o.key,
         .layer = o.layer,
         .draw = [&drawn, key = o.key](gui::Ui&, ViewState&, const desktopkit::Kit&) {
           drawn.emplace_back(key);
         }});
  }
  std::vector<std::string> want{"devices",
                                "tags",
                                "action-result",
                                "confirm",
                                "about",
                                "lightweight-close",
                                "announcement-detail",
                                "wayland-shortcuts",
                                "zzz-extra",
                                "zzz-second"};
  EXPECT_EQ(shell_->OverlayOrder(), want);
  Frame(1200);
  EXPECT_EQ(drawn, want);
}

// A toast covers nothing the user acts on: without a dialog it stands at the foot of the page,
// which lays out above it; with a dialog open it stands beside the dialog where it fits (below,
// above, at a side); where it fits nowhere it waits unseen, its time stopped, and shows once the
// dialog is closed.
TEST_F(ShellTest, ToastsCoverNeitherThePageNorAnOpenDialog) {
  struct Case {
    const char* name;
    float dialog_w, dialog_h;  // 0: no dialog
    const char* where;         // "page", "below", "above", "side" or "held"
  };
  const Case cases[] = {
      {"no dialog", 0, 0, "page"},
      {"a dialog leaving room below", 760, 400, "below"},
      {"a narrow dialog as high as the window", 300, 660, "side"},
      {"a dialog filling the window", 1100, 660, "held"},
  };
  Register({"history", "devices"});
  float dialog_w = 0, dialog_h = 0;
  shell_->AddOverlay(
      {.key = "add-device",
       .draw =
           [&](gui::Ui& ui, ViewState&, const desktopkit::Kit&) {
             if (dialog_w == 0) return;
             gui::El d = ui.Dialog("add-device");
             d.Width(gui::Length::Px(dialog_w)).Role(gui::Role::kDialog);
             d.Children([&] {
               ui.Box("body").Height(gui::Length::Px(dialog_h - 32));
               ui.Button("footer").Height(gui::Length::Px(32)).AccessibleName("footer-action");
             });
           },
       .modal = [&](const ViewState&) { return dialog_w > 0; }});
  const auto bounds_of = [&](gui::Role role, std::string_view name) -> std::optional<gui::Rect> {
    for (const gui::AccessibleNode& n : host_.Accessibility().nodes) {
      if (n.role == role && n.name.starts_with(name)) return host_.ui().BoundsOf(n.id);
    }
    return std::nullopt;
  };
  // The toast's card: the status that holds its text.
  const auto toast_bounds = [&]() -> std::optional<gui::Rect> {
    const gui::AccessibleTree tree = host_.Accessibility();
    const gui::AccessibleNode* card = nullptr;
    for (const gui::AccessibleNode& n : tree.nodes) {
      if (n.role == gui::Role::kStatus) card = &n;
      if (card && n.name.starts_with("请求已发送")) return host_.ui().BoundsOf(card->id);
    }
    return std::nullopt;
  };
  const auto overlap = [](const gui::Rect& a, const gui::Rect& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
  };
  const auto frames = [&] {
    Frame(1200);
    for (int i = 0; i < 3; ++i) {
      clock_.Advance(400);
      host_.Frame();
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dialog_w = c.dialog_w;
    dialog_h = c.dialog_h;
    ToastSuccess(v(), "请求已发送，请核对指纹", {.ID = "sent"});
    // The stack takes its place from the frame that drew the dialog, then moves there.
    frames();
    const std::optional<gui::Rect> toast = toast_bounds();
    if (std::string_view(c.where) == "held") {
      EXPECT_EQ(toast, std::nullopt) << "no room beside the dialog";
      clock_.Advance(vadorir::kToastDefaultMs * 2);
      frames();
      EXPECT_EQ(toast_bounds(), std::nullopt);
      dialog_w = 0;
      frames();
      EXPECT_NE(toast_bounds(), std::nullopt) << "its time did not run while it waited";
    } else if (std::string_view(c.where) == "page") {
      ASSERT_NE(toast, std::nullopt) << host_.Accessibility().Dump();
      const std::optional<gui::Rect> page = bounds_of(gui::Role::kGroup, "content-history");
      ASSERT_NE(page, std::nullopt);
      EXPECT_LE(page->y + page->h, toast->y + 0.5f) << "the page lays out above the toast";
      EXPECT_GE(toast->x, page->x - 0.5f) << "within the page, off the sidebar";
    } else {
      ASSERT_NE(toast, std::nullopt) << host_.Accessibility().Dump();
      const std::optional<gui::Rect> dialog = bounds_of(gui::Role::kDialog, "");
      ASSERT_NE(dialog, std::nullopt);
      EXPECT_FALSE(overlap(*toast, *dialog))
          << "toast at " << toast->x << "," << toast->y << " " << toast->w << "x" << toast->h
          << "; dialog at " << dialog->x << "," << dialog->y << " " << dialog->w << "x"
          << dialog->h;
      if (std::string_view(c.where) == "below") EXPECT_GE(toast->y, dialog->y + dialog->h);
      if (std::string_view(c.where) == "side") EXPECT_GE(toast->x, dialog->x + dialog->w);
    }
    ToastDismiss(v(), "sent");
    dialog_w = 0;
    frames();
  }
}

TEST_F(ShellTest, ModalStateSwitchesTheKeysOffButNotQuit) {
  Register({"history", "devices"});
  bool confirm_open = false;
  shell_->AddOverlay({.key = "confirm",
                      .draw = [](gui::Ui&, ViewState&, const desktopkit::Kit&) {},
                      .modal = [&confirm_open](const ViewState&) { return confirm_open; }});
  shell_->SwitchWorkspace("devices");
  ws_["devices"]->wants_escape = true;
  Frame(1200);
  int keys = calls_["devices"].keys;
  EXPECT_GT(keys, 0);
  EXPECT_EQ(calls_["history"].keys, keys) << "every workspace binds its keys on every page";

  struct Case {
    const char* what;
    bool overlay, workspace, capturing;
    bool bound;
  } cases[] = {
      {"nothing open", false, false, false, true},
      {"an open overlay", true, false, false, false},
      {"another page's dialog", false, true, false, false},
      {"a recording page", false, false, true, false},
  };
  for (const Case& c : cases) {
    confirm_open = c.overlay;
    ws_["history"]->modal = c.workspace;
    ws_["devices"]->capturing = c.capturing;
    EXPECT_EQ(shell_->Modal(), c.overlay || c.workspace) << c.what;
    host_.Frame();  // registers the keys (or not) for the next frame
    int before_keys = calls_["devices"].keys, before_escape = calls_["devices"].escape;
    host_.PressKey(gui::KeyCode::kEscape);
    host_.PressKey(gui::KeyCode::kQ, gui::kModCtrl);
    int quits = quits_;
    host_.Frame();
    EXPECT_EQ(calls_["devices"].keys > before_keys, c.bound) << c.what;
    EXPECT_EQ(calls_["devices"].escape - before_escape, c.bound ? 1 : 0) << c.what;
    EXPECT_EQ(quits_, quits + (c.capturing ? 0 : 1))
        << c.what << ": Ctrl+Q quits unless a page records it";
  }
  EXPECT_EQ(calls_["devices"].escape_width, 1200);
}

TEST_F(ShellTest, EscapeLeavesTheFloatingSidebarAlone) {
  Register({"history", "devices"});
  shell_->SwitchWorkspace("devices");
  ws_["devices"]->wants_escape = true;
  Frame(800);
  v().sidebar_hidden = false;  // the floating sidebar is open
  host_.Frame();
  host_.PressKey(gui::KeyCode::kEscape);
  host_.Frame();
  EXPECT_EQ(calls_["devices"].escape, 0);

  v().sidebar_hidden = true;
  host_.Frame();
  host_.PressKey(gui::KeyCode::kEscape);
  host_.Frame();
  EXPECT_EQ(calls_["devices"].escape, 1);
  EXPECT_EQ(calls_["devices"].escape_width, 800);

  // Pages that do not ask for Escape never get it.
  ws_["devices"]->wants_escape = false;
  host_.Frame();
  host_.PressKey(gui::KeyCode::kEscape);
  host_.Frame();
  EXPECT_EQ(calls_["devices"].escape, 1);
}

TEST_F(ShellTest, RoutesOpenTheirPages) {
  Register({"history", "devices", "settings"});
  struct Case {
    const char* route;
    const char* page;
  } cases[] = {
      {"settings", "settings"},  {"main", "history"},      {"settings:notifications", "settings"},
      {"devices:d1", "devices"}, {"devices", "devices"},   {"devices:", "devices"},
      {"audit", "devices"},      {"settingsx", "devices"},
  };
  for (const Case& c : cases) {
    shell_->Open(c.route);
    EXPECT_EQ(v().page, c.page) << c.route;
  }
  EXPECT_EQ(calls_["devices"].routes, (std::vector<std::string>{"d1", "", ""}));
  EXPECT_EQ(calls_["settings"].routes, (std::vector<std::string>{"", "notifications"}));
  EXPECT_TRUE(calls_["history"].routes.empty()) << "\"main\" is the shell's own route";
}

TEST_F(ShellTest, RoutesToAbsentPagesDoNothing) {
  std::vector<std::string> sections;
  v().commands.Handle<cmd::ShowSettingsSection>(
      [&sections](ViewState&, std::string_view s) { sections.emplace_back(s); });
  Register({"history"});
  shell_->Open("settings");
  shell_->Open("devices:d1");
  EXPECT_EQ(v().page, "history");
  EXPECT_TRUE(sections.empty()) << "no settings section was asked for";
}

TEST_F(ShellTest, PendingCountIsReportedOnEveryChange) {
  Register({"history"});
  std::vector<int> reported;
  desk_->SetPendingCountChanged([&reported](int n) { reported.push_back(n); });
  Frame(1200);
  host_.Frame();
  v().live->roster.pending.push_back(PendingDevice{.id = "p1"});
  v().live->roster.pending.push_back(PendingDevice{.id = "p2"});
  host_.Frame();
  v().live->roster.pending.clear();
  host_.Frame();
  EXPECT_EQ(reported, (std::vector<int>{0, 2, 0}));
}

TEST(CompleteProps, FillsTheShellsPartOverTheBuilders) {
  ViewState v;
  int drawn = 0;
  desktopkit::Slot rail = [&drawn] { drawn += 1; };
  desktopkit::Slot strip = [&drawn] { drawn += 10; };
  desktopkit::Slot host_leading = [&drawn] { drawn += 100; };
  const desktopkit::StatusTone danger = desktopkit::ToneDanger;

  // A wide window, a host without chrome: the builder's toolbar controls and radius go or stay.
  desktopkit::SplitViewProps p;
  p.ToolbarLeadingControls = [] {};
  p.ToolbarTrailing = [] {};
  p.WorkspaceCornerRadius = 8;
  p.SidebarHeader = [] {};
  CompleteProps(p, v, ShellFrame{.scale = 1.2f, .rail = rail, .strip = strip});
  EXPECT_FLOAT_EQ(p.ContentScale, 1.2f);
  EXPECT_FLOAT_EQ(p.WorkspaceCornerRadius, 8) << "no host radius: the builder's stays";
  EXPECT_FALSE(p.ToolbarLeadingControls);
  EXPECT_FALSE(p.ToolbarTrailing);
  EXPECT_FALSE(p.SidebarHeader) << "the strip heads the sidebar only when ultra-narrow";
  EXPECT_EQ(p.SidebarHidden, &v.sidebar_hidden);
  EXPECT_FALSE(p.SidebarOverlay);
  EXPECT_FALSE(p.ActivityRailHidden);
  EXPECT_EQ(p.SidebarToggleLabel, "切换侧栏");
  EXPECT_EQ(p.SidebarBadge, nullptr);
  p.ActivityRail();
  EXPECT_EQ(drawn, 1);

  // Ultra-narrow with the host's chrome.
  v.compact = v.ultra_narrow = true;
  desktopkit::SplitViewProps q;
  q.SidebarToggleLabel = "Sidebar";
  CompleteProps(q, v,
                ShellFrame{.scale = 1.2f,
                           .corner_radius = 12,
                           .leading = host_leading,
                           .host_leading_w = 70,
                           .host_trailing_w = 90,
                           .rail = rail,
                           .strip = strip,
                           .badge = &danger});
  EXPECT_FLOAT_EQ(q.WorkspaceCornerRadius, 10) << "the host's radius in content pixels";
  EXPECT_FLOAT_EQ(q.HostLeadingWidth, 70);
  EXPECT_FLOAT_EQ(q.HostTrailingWidth, 90);
  EXPECT_TRUE(q.SidebarOverlay);
  EXPECT_TRUE(q.ActivityRailHidden);
  EXPECT_EQ(q.SidebarToggleLabel, "Sidebar") << "the builder's label stays";
  ASSERT_NE(q.SidebarBadge, nullptr);
  EXPECT_EQ(*q.SidebarBadge, desktopkit::ToneDanger);
  ASSERT_TRUE(q.SidebarHeader);
  q.SidebarHeader();
  q.ToolbarLeadingControls();
  EXPECT_EQ(drawn, 111);
}

TEST_F(ShellTest, HostChromeReachesTheFrame) {
  std::vector<std::string> drawn;
  std::vector<std::pair<float, bool>> decorated;
  Rehost(ShellHost{
      .system_dark = [] { return true; },
      .toolbar_leading =
          [&drawn](gui::Ui& ui) {
            drawn.push_back("leading");
            ui.Box("host-leading").Size(20, 20);
          },
      .toolbar_trailing = [&drawn](gui::Ui&) { drawn.push_back("trailing"); },
      .decorate_root = [&decorated](gui::Ui&, gui::El&, float scale,
                                    bool dark) { decorated.emplace_back(scale, dark); },
  });
  Register({"history", "devices", "settings"});
  v().zoom_step = 1;
  host_.Frame();
  ASSERT_FALSE(decorated.empty());
  EXPECT_FLOAT_EQ(decorated.back().first, 1.1f);
  EXPECT_TRUE(decorated.back().second);
  EXPECT_TRUE(calls_["history"].host_toolbars);
  EXPECT_NE(host_.Bounds("host-leading"), std::nullopt);
  shell_->SwitchWorkspace("devices");
  host_.Frame();
  EXPECT_TRUE(calls_["devices"].host_toolbars);
  shell_->SwitchWorkspace("settings");
  host_.Frame();
  EXPECT_FALSE(calls_["settings"].host_toolbars) << "only history and devices place them";
  EXPECT_NE(host_.Bounds("host-leading"), std::nullopt) << "the toolbar still carries them";
  EXPECT_EQ(calls_["settings"].trailing_w, desktopkit::kHostToolbarDefaultWidth)
      << "and every page knows the room the window's buttons take";
  Rehost(ShellHost{.toolbar_trailing = [](gui::Ui&) {}, .host_trailing_w = 90});
  Register({"settings"});
  host_.Frame();
  EXPECT_EQ(calls_["settings"].trailing_w, 90);
  Rehost(ShellHost{});
  Register({"settings"});
  host_.Frame();
  EXPECT_EQ(calls_["settings"].trailing_w, 0) << "a window without buttons of its own";
}

TEST_F(ShellTest, RailCarriesAWorkspacesEntry) {
  Register({"history", "devices"});
  host_.Frame();
  EXPECT_EQ(host_.Bounds("entry-rail"), std::nullopt);
  ws_["devices"]->rail_entry = true;
  host_.Frame();
  EXPECT_NE(host_.Bounds("entry-rail"), std::nullopt);
  Frame(500);
  v().sidebar_hidden = false;
  host_.Frame();
  clock_.Advance(1000);
  host_.Frame();
  EXPECT_NE(host_.Bounds("entry-strip"), std::nullopt);
}

TEST(DarkTheme, FollowsTheSettingAndThePlatform) {
  struct Case {
    const char* theme;
    bool system_dark, dark;
  } cases[] = {
      {"system", true, true}, {"system", false, false}, {"dark", false, true},
      {"light", true, false}, {"", true, false},        {"Dark", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DarkTheme(c.theme, c.system_dark), c.dark) << c.theme << " " << c.system_dark;
  }
}

TEST_F(ShellTest, TheFrameDrawsInTheResolvedTheme) {
  Register({"history"});
  system_dark_ = true;
  Frame(1200);
  gui::Color dark = host_.PixelAt(1100, 650);
  system_dark_ = false;
  host_.Frame();
  gui::Color light = host_.PixelAt(1100, 650);
  EXPECT_LT(dark.r, light.r) << "the system's dark appearance darkens the window";
  v().theme = "dark";
  host_.Frame();
  EXPECT_EQ(host_.PixelAt(1100, 650).r, dark.r);
}

// The model wakes the window from the start: a history page that arrives before the shell's
// first frame (while the window still shows the preparing screen) asks for the frame that draws it.
TEST_F(ShellTest, TheFirstHistoryPageWakesTheWindowBeforeTheShellsFirstFrame) {
  int seen = wakes();
  desk_->Poll();  // as the preparing screen polls the model
  EXPECT_TRUE(WaitWake(seen));
}

// A service that stops after the window was connected: the window says it is connecting again,
// below the toolbar over whatever page is up, until the service answers; a page that says so
// itself gets no second word.
TEST_F(ShellTest, AStoppedServiceIsSaidOverEveryPageUntilItAnswersAgain) {
  fake_->SetItems({testing::TextItem("h1"), testing::TextItem("h2")});
  Register({"history", "devices"});
  Frame(1200);
  EXPECT_EQ(StatusBounds(kConnectingText), std::nullopt);

  fake_->Stop();
  ASSERT_TRUE(FramesUntil([&] { return ServiceAway(desk_->live()); }));
  host_.Frame();
  std::optional<gui::Rect> said = StatusBounds(kConnectingText);
  ASSERT_NE(said, std::nullopt) << host_.Accessibility().Dump();
  EXPECT_GE(said->y, 52) << "below the toolbar";
  EXPECT_GT(said->w, 1);
  EXPECT_EQ(v().live->history_rows.entries.size(), 2u) << "over the history still shown";

  shell_->SwitchWorkspace("devices");
  host_.Frame();
  EXPECT_NE(StatusBounds(kConnectingText), std::nullopt) << "on every page";
  ws_["devices"]->shows_connection = true;
  host_.Frame();
  EXPECT_EQ(StatusBounds(kConnectingText), std::nullopt) << "the page says it itself";
  ws_["devices"]->shows_connection = false;

  fake_->Restart();
  clock_.Advance(kHistoryRetryMs + 1);
  ASSERT_TRUE(FramesUntil([&] { return !ServiceAway(desk_->live()); }));
  host_.Frame();
  EXPECT_EQ(StatusBounds(kConnectingText), std::nullopt);
}

// A service whose history database is damaged: the window says so below the toolbar over every
// page, with what it means (new copies are not kept), what to do and the service's own account of
// the file, for as long as the service says so.
TEST_F(ShellTest, ADamagedHistoryIsSaidOverEveryPage) {
  const std::string damage =
      "the database file /p/zuvi.db is damaged (database disk image is malformed (11)); it is "
      "left as it is and nothing is written to it; new copies are not kept.";
  api::Status status{.id = "svc-1", .name = "This PC"};
  status.history_damage = damage;
  fake_->SetStatus(status);
  fake_->SetItems({testing::TextItem("h1")});
  Register({"history", "devices"});
  Frame(1200);
  const auto banner = [&] { return StatusStarting(kHistoryDamagedText); };
  std::optional<gui::AccessibleNode> said = banner();
  ASSERT_NE(said, std::nullopt) << host_.Accessibility().Dump();
  EXPECT_NE(said->name.find(kHistoryRecoverText), std::string::npos) << said->name;
  EXPECT_EQ(said->description, damage);
  std::optional<gui::Rect> at = host_.ui().BoundsOf(said->id);
  ASSERT_NE(at, std::nullopt);
  EXPECT_GE(at->y, 52) << "below the toolbar";
  EXPECT_EQ(v().live->history_rows.entries.size(), 1u) << "over the history still shown";

  shell_->SwitchWorkspace("devices");
  host_.Frame();
  EXPECT_NE(banner(), std::nullopt) << "on every page";

  // A service over a sound database (a recovered one) says nothing.
  status.history_damage.clear();
  fake_->SetStatus(status);
  fake_->Stop();
  ASSERT_TRUE(FramesUntil([&] { return ServiceAway(desk_->live()); }));
  fake_->Restart();
  clock_.Advance(kHistoryRetryMs + 1);
  ASSERT_TRUE(FramesUntil([&] { return !ServiceAway(desk_->live()); }));
  host_.Frame();
  EXPECT_EQ(banner(), std::nullopt);
}

// What the window says of the history (a damaged database with the items it could not read, a
// full disk, a page of the list that could not be read) is a card above the page that pushes the
// page down rather than covering its first row, and goes when the service no longer says it.
TEST_F(ShellTest, TheHistorysNoticesHeadThePageWithoutCoveringItAndGoWhenTheServiceClearsThem) {
  struct Case {
    std::string name;
    std::function<void(api::Status&)> set;
    std::function<void(LiveState&)> local;  // a notice of the window's own reading
    std::string_view title;
    std::string detail;
    std::string description;
  };
  const std::string damage = "the database file /p/zuvi.db is damaged";
  const std::string full = "the disk is full";
  const std::string page = "database disk image is malformed";
  const std::string timeout = "context deadline exceeded";
  const std::vector<Case> cases = {
      {"damaged, 935 unreadable",
       [&](api::Status& s) {
         s.history_damage = damage;
         s.history_unreadable = 935;
       },
       nullptr, kHistoryDamagedText, "935 项历史记录无法读取。 " + std::string(kHistoryRecoverText),
       damage},
      {"damaged, none counted", [&](api::Status& s) { s.history_damage = damage; }, nullptr,
       kHistoryDamagedText, std::string(kHistoryRecoverText), damage},
      {"disk full", [&](api::Status& s) { s.history_disk_full = full; }, nullptr,
       kHistoryDiskFullText, std::string(kHistoryDiskFullDetailText), full},
      {"a page unread in a damaged history",
       [&](api::Status& s) {
         s.history_damage = damage;
         s.history_unreadable = 3;
       },
       [&](LiveState& l) { l.page_error = page; }, kHistoryPageErrorText,
       std::string(kHistoryPageRetryText), page},
      // A page that timed out while the service was busy, its history sound: slow, not unread.
      {"a page timed out", nullptr, [&](LiveState& l) { l.page_error = timeout; },
       kHistoryPageSlowText, std::string(kHistoryPageSlowDetailText), timeout},
  };
  fake_->SetItems({testing::TextItem("h1")});
  Register({"history", "devices"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    api::Status status{.id = "svc-1", .name = "This PC"};
    if (c.set) c.set(status);
    fake_->SetStatus(status);
    fake_->PushEvent("history");
    ASSERT_TRUE(FramesUntil([&] {
      const LiveState& l = desk_->live();
      return l.history_damage == status.history_damage &&
             l.history_unreadable == status.history_unreadable &&
             l.history_disk_full == status.history_disk_full;
    }));
    if (c.local) c.local(*v().live);
    for (std::string_view page_name : {"history", "devices"}) {
      shell_->SwitchWorkspace(page_name);
      host_.Frame();
      host_.Frame();
      std::optional<gui::AccessibleNode> said = StatusStarting(c.title);
      ASSERT_NE(said, std::nullopt) << page_name << "\n" << host_.Accessibility().Dump();
      EXPECT_EQ(said->name, std::string(c.title) + ". " + c.detail);
      EXPECT_EQ(said->description, c.description);
      std::optional<gui::Rect> card = host_.ui().BoundsOf(said->id);
      std::optional<gui::Rect> content = ContentBounds(page_name);
      ASSERT_NE(card, std::nullopt);
      ASSERT_NE(content, std::nullopt);
      EXPECT_GE(card->y, 52) << "below the toolbar";
      EXPECT_GT(card->h, 1);
      EXPECT_LE(card->y + card->h, content->y) << "the page starts below the card";
    }
    v().live->page_error.clear();
  }
  // Unread is said only of a history the service says is damaged.
  v().live->page_error = timeout;
  host_.Frame();
  EXPECT_EQ(StatusStarting(kHistoryPageErrorText), std::nullopt);
  v().live->page_error.clear();
  // A service that says nothing more: no card, and the page takes the room again.
  fake_->SetStatus(api::Status{.id = "svc-1", .name = "This PC"});
  fake_->PushEvent("history");
  ASSERT_TRUE(FramesUntil([&] { return desk_->live().history_disk_full.empty(); }));
  host_.Frame();
  for (const Case& c : cases) EXPECT_EQ(StatusStarting(c.title), std::nullopt) << c.name;
  std::optional<gui::Rect> content = ContentBounds("devices");
  ASSERT_NE(content, std::nullopt);
  EXPECT_LT(content->y, 60) << "nothing stands above the page";
}

}  // namespace
}  // namespace zuvi::desktopui::shell
