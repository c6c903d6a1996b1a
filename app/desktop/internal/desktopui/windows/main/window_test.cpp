// The main window's parts as its shell draws them, over the scripted service.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/fake_client_test_util.h"
#include "app/desktop/internal/desktopui/live/live_mutations.h"
#include "app/desktop/internal/desktopui/live/live_selection.h"
#include "app/desktop/internal/desktopui/live/live_test_util.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/windows/main/window_keys.h"
#include "app/desktop/internal/desktopui/windows/main/workspaces.h"
#include "app/desktop/internal/desktopui/workspaces/history/page/history_page.h"
#include "app/desktop/internal/desktopui/workspaces/history/rows.h"
#include "app/desktop/internal/desktopui/workspaces/history/sending/history_dock.h"
#include "app/desktop/internal/desktopui/workspaces/history/state/commands.h"
#include "app/desktop/internal/desktopui/workspaces/transfers/centre.h"
#include "gui/headless_host.h"

namespace zuvi::desktopui::mainwindow {
namespace {

using desktopui::testing::Items;

struct SentRemoval {
  std::string method, path;
  friend bool operator==(const SentRemoval&, const SentRemoval&) = default;
  friend void PrintTo(const SentRemoval& r, std::ostream* os) { *os << r.method << " " << r.path; }
};

class WindowTest : public ::testing::Test {
 protected:
  WindowTest() {
    fake_->SetItems(Items(3));
    desk_ = std::make_unique<Desktop>(base::Context::Background(clock_), fake_);
    shell_ = std::make_unique<shell::Shell>(*desk_, shell::ShellHost{.wake = [this] { Woken(); }});
    window_.SetView([this](gui::Ui& ui) { shell_->View(ui); });
  }
  ~WindowTest() override { desk_->Close(); }

  RemovalSender Sender() {
    return [this](const base::Context&, std::string_view method, std::string_view path) {
      {
        std::lock_guard<std::mutex> l(mu_);
        sent_.push_back({std::string(method), std::string(path)});
      }
      return base::Status();
    };
  }
  // The window as the main window registers it.
  void RegisterAll() { RegisterWorkspaces(*shell_, WindowParts{*desk_, host_, Sender()}); }
  // With the plugin and audit pages too, over a service socket nobody listens on (the pages call
  // it only once they are shown).
  void RegisterAllWithClient() {
    RegisterWorkspaces(*shell_, WindowParts{*desk_, host_, Sender(),
                                            api::Client(::testing::TempDir() + "absent.sock")});
  }
  // The rail's items in order, primary then secondary, as "id label icon".
  std::vector<std::string> Rail() {
    std::vector<std::string> rows;
    shell::RailItems items = shell_->ActivityRailItems();
    for (const auto* group : {&items.primary, &items.secondary}) {
      for (const desktopkit::ActivityRailItem& i : *group) {
        rows.push_back(i.ID + " " + i.Label + " " + i.Icon);
      }
      rows.push_back("|");
    }
    return rows;
  }
  // Clicks the rail's button of the page and draws the frames that see it.
  void PickRail(std::string_view page) {
    for (const gui::AccessibleNode& n : window_.Accessibility().nodes) {
      if (n.key != page || n.role != gui::Role::kButton) continue;
      std::optional<gui::Rect> b = window_.ui().BoundsOf(n.id);
      if (!b || b->w < 1 || b->h < 1) continue;
      window_.Click({b->x + b->w / 2, b->y + b->h / 2});
      Frames(2);
      return;
    }
    ADD_FAILURE() << "no rail button " << page << "\n" << window_.Accessibility().Dump();
  }
  // Only the prompts, over the bare frame (drawing the history page costs time).
  void RegisterPrompts() {
    shell_->AddOverlay(ConfirmOverlay(Sender()));
    shell_->AddOverlay(LightweightCloseOverlay());
  }

  // Draws frames until pred holds, waiting for the live model between them.
  [[nodiscard]] bool FramesUntil(const std::function<bool()>& pred) {
    while (true) {
      int seen = wakes();
      clock_.Advance(400);  // lets the dialogs' entrances finish
      window_.Frame();
      if (pred()) return true;
      std::unique_lock<std::mutex> l(mu_);
      if (!cv_.wait_for(l, std::chrono::seconds(20), [&] { return wakes_ > seen; })) return false;
    }
  }
  [[nodiscard]] bool Loaded() {
    return FramesUntil([&] {
      const LiveState& live = desk_->live();
      return live.loaded && !live.loading && live.core->results.size() == 0 && !live.busy;
    });
  }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) {
      clock_.Advance(400);
      window_.Frame();
    }
  }
  // The centre of the first element whose text is exactly text.
  gui::Point At(std::string_view text) {
    const gui::Tree& t = window_.LastTree();
    for (const gui::Node& n : t.nodes()) {
      if (t.Text(n) == text) {
        return {n.geo.window.x + n.geo.window.w / 2, n.geo.window.y + n.geo.window.h / 2};
      }
    }
    ADD_FAILURE() << "no text " << text;
    return {-1, -1};
  }
  bool Shows(std::string_view text) {
    const gui::Tree& t = window_.LastTree();
    for (const gui::Node& n : t.nodes()) {
      if (t.Text(n).find(text) != std::string_view::npos) return true;
    }
    return false;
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
  std::vector<SentRemoval> sent() {
    std::lock_guard<std::mutex> l(mu_);
    return sent_;
  }
  ViewState& v() { return desk_->view(); }

  base::ManualClock clock_{desktopui::testing::kStartMs};
  std::shared_ptr<desktopui::testing::FakeClient> fake_ =
      std::make_shared<desktopui::testing::FakeClient>();
  MainWindowHost host_;
  std::unique_ptr<Desktop> desk_;
  std::unique_ptr<shell::Shell> shell_;
  gui::HeadlessHost window_{clock_, gui::HeadlessOptions{.size = {1200, 760}}};
  std::mutex mu_;
  std::condition_variable cv_;
  int wakes_ = 0;
  std::vector<SentRemoval> sent_;
};

TEST_F(WindowTest, TrackedTransfersShowOnTheRailAndOpenTheCentre) {
  auto op = base::json::Parse(
      R"({"id":"op1","request_id":"r","kind":"send","history_id":"h0","created_at_ms":1,)"
      R"("updated_at_ms":2,"phase":"failed","targets":[{"backend_id":"p2p",)"
      R"("target_kind":"device","target_id":"d1","state":"failed","error":{"code":"timeout",)"
      R"("message":""}}]})");
  ASSERT_TRUE(op.has_value());
  fake_->SetOperations({*op});
  RegisterAll();
  ASSERT_TRUE(FramesUntil([&] { return !desk_->live().tracking.transfer_ops.empty(); }));
  Frames(1);
  const gui::AccessibleNode* trigger =
      window_.Accessibility().FindNamed(gui::Role::kButton, "传输任务");
  ASSERT_NE(trigger, nullptr) << window_.Accessibility().Dump();
  window_.Click(window_.Center("trigger"));
  Frames(2);
  EXPECT_TRUE(transfers::TransferCentreOpen(v()));
  EXPECT_TRUE(Shows("1 项存在未送达目标"));
  EXPECT_TRUE(Shows("连接超时"));
}

TEST_F(WindowTest, HistoryPageShowsTheRows) {
  RegisterAll();
  ASSERT_TRUE(Loaded());
  EXPECT_EQ(v().page, "history");
  ASSERT_EQ(v().live->history_rows.entries.size(), 3u);
  EXPECT_EQ(
      shell_->OverlayOrder(),
      (std::vector<std::string>{"devices", "tags", "action-result", "confirm", "about",
                                "lightweight-close", "announcement-detail", "wayland-shortcuts"}));
  EXPECT_NE(window_.Bounds("v3-layout-stage"), std::nullopt);

  const char* dir = std::getenv("ZUVI_SCREENSHOT_DIR");
  if (!dir) return;
  for (const char* theme : {"light", "dark"}) {
    v().theme = theme;
    for (float width : {1200.0f, 500.0f}) {
      window_.Resize({width, 760}, 1);
      Frames(2);
      v().sidebar_hidden = false;
      Frames(3);
      std::string name = std::string("main-window-") + theme + "-" +
                         std::to_string(static_cast<int>(width)) + ".png";
      ASSERT_TRUE(window_.SavePng(std::filesystem::path(dir) / name));
    }
  }
}

// Whether every node under the first element with the literal key kept its boxes from the frame
// before (false when there is no such element).
bool KeptWhole(gui::HeadlessHost& window, std::string_view key) {
  const gui::Tree& t = window.LastTree();
  const uint32_t root = t.FindKey(key);
  if (root == gui::kNoNode) return false;
  const gui::LayoutMemory& memory = window.core().layout_memory();
  for (uint32_t i = root; i < t.size(); ++i) {
    if ((i == root || t.IsAncestor(root, i)) && !memory.Kept(i)) return false;
  }
  return true;
}

// A frame with nothing new lays out and paints nothing; a frame that scrolls the history copies
// the rows that stay in view and neither lays out nor paints the sidebar, the toolbar or the
// details again.
TEST_F(WindowTest, AFrameLaysOutOnlyWhatChanged) {
  fake_->SetItems(Items(80));
  RegisterAll();
  ASSERT_TRUE(Loaded());
  Frames(3);
  window_.Frame();
  for (int i = 0; i < 2; ++i) {
    gui::FrameStats idle = window_.Frame();
    EXPECT_EQ(idle.laid_out, 0u);
    EXPECT_TRUE(idle.damage.empty());
  }

  std::optional<gui::Rect> stage = window_.Bounds("results-stage");
  ASSERT_TRUE(stage.has_value());
  window_.Wheel({stage->x + stage->w / 2, stage->y + stage->h / 2}, {0, 90});
  gui::FrameStats scrolled = window_.Frame();
  // The rows that stay in view are moved by copying their pixels, and nothing beside the list is
  // painted again.
  EXPECT_TRUE(scrolled.copied.has_value());
  EXPECT_LT(scrolled.laid_out, window_.LastTree().size() / 2);
  for (std::string_view part : {"split-sidebar-body", "split-toolbar", "detail-s1-stage"}) {
    EXPECT_TRUE(KeptWhole(window_, part)) << part;
    std::optional<gui::Rect> b = window_.Bounds(part);
    ASSERT_TRUE(b.has_value()) << part;
    for (const gui::Rect& r : scrolled.damage.rects()) {
      EXPECT_FALSE(r.Intersect(*b).w > 1 && r.Intersect(*b).h > 1) << part;
    }
  }

  // With a row selected, in the list and in the grid, the painters of the rows and cards (their
  // marks, rings and glyphs) keep their pictures: an idle frame still paints nothing.
  for (const char* layout : {"list", "grid"}) {
    v().commands.Run<cmd::SetHistoryLayout>(v(), std::string_view(layout));
    Frames(3);
    gui::Point row = window_.Center("h2");
    ASSERT_GE(row.x, 0) << layout;
    window_.Click(row);
    Frames(3);
    ASSERT_EQ(SelectedID(v()), "h2") << layout;
    window_.Frame();
    gui::FrameStats idle = window_.Frame();
    EXPECT_EQ(idle.laid_out, 0u) << layout;
    EXPECT_TRUE(idle.damage.empty()) << layout;
    const gui::Tree& t = window_.LastTree();
    const uint32_t stage_node = t.FindKey("results-stage");
    ASSERT_NE(stage_node, gui::kNoNode) << layout;
    for (uint32_t i = stage_node; i < t.size(); ++i) {
      const gui::Node& n = t.at(i);
      if (n.painter != gui::kNoNode && t.IsAncestor(stage_node, i)) {
        EXPECT_TRUE(n.paint_keyed) << layout << ": " << t.Key(n);
      }
    }
  }
}

// The window's own workspaces, placed by what each describes: the rail's order, groups, texts
// and icons, the sidebar toggle's tone order, the pages that carry the host's toolbar controls,
// and the routes and the way back from the settings.
TEST_F(WindowTest, TheWorkspacesPlaceThemselves) {
  RegisterAllWithClient();
  EXPECT_EQ(Rail(), (std::vector<std::string>{"history 历史 history", "devices 设备 devices",
                                              "plugins 插件 plugins", "audit 审计日志 shield", "|",
                                              "settings 设置 gear", "|"}));
  std::vector<std::pair<int, std::string>> tones;
  std::vector<std::string> toolbars;
  for (const char* page : {"history", "devices", "plugins", "audit", "settings"}) {
    Workspace* w = shell_->Find(page);
    ASSERT_NE(w, nullptr) << page;
    tones.emplace_back(w->Place().tone_rank, page);
    if (w->Place().host_toolbars) toolbars.emplace_back(page);
  }
  std::ranges::sort(tones);
  std::vector<std::string> tone_order;
  for (const auto& t : tones) tone_order.push_back(t.second);
  EXPECT_EQ(tone_order,
            (std::vector<std::string>{"devices", "settings", "plugins", "history", "audit"}));
  EXPECT_EQ(toolbars, (std::vector<std::string>{"history", "devices"}));
  EXPECT_EQ(shell_->HomePage(), "history");

  ASSERT_TRUE(Loaded());
  struct Case {
    const char* route;
    const char* page;
    const char* section;
  } cases[] = {
      {"devices:d1", "devices", "general"},
      {"settings", "settings", "quickPanel"},
      {"settings:sync", "settings", "quickPanel"},
      {"main", "history", "quickPanel"},
      {"settings:notifications", "settings", "notifications"},
  };
  for (const Case& c : cases) {
    shell_->Open(c.route);
    EXPECT_EQ(v().page, c.page) << c.route;
    EXPECT_EQ(v().commands.Ask<cmd::SettingsSection>(std::string(), std::as_const(v())), c.section)
        << c.route;
  }
  EXPECT_EQ(v().prev_workspace, "history");
  Frames(2);
  window_.PressKey(gui::KeyCode::kEscape);
  Frames(1);
  EXPECT_EQ(v().page, "history") << "Escape leaves the settings";
  PickRail("settings");
  EXPECT_EQ(v().page, "settings");
  PickRail("settings");
  EXPECT_EQ(v().page, "history") << "so does their rail item";
}

// A workspace of its own folder (here this file) reaches the window through one registration
// line: it shows on the rail where its place puts it, can be switched to, and is drawn.
class NotesWorkspace final : public Workspace {
 public:
  std::string_view Page() const override { return "notes"; }
  WorkspacePlace Place() const override {
    return {.label = "Notes", .icon = "history", .rail_rank = 35, .tone_rank = 60};
  }
  WorkspaceLayout Build(WorkspaceFrame& frame) override {
    WorkspaceLayout out;
    out.props.Title = "Notes";
    out.content = [&ui = frame.ui] { ui.Text("notes-body", "notes-body"); };
    return out;
  }
};

TEST_F(WindowTest, ANewWorkspaceNeedsOnlyItsFolderAndOneRegistrationLine) {
  RegisterAllWithClient();
  shell_->Add(std::make_unique<NotesWorkspace>());
  EXPECT_EQ(Rail(),
            (std::vector<std::string>{"history 历史 history", "devices 设备 devices",
                                      "plugins 插件 plugins", "notes Notes history",
                                      "audit 审计日志 shield", "|", "settings 设置 gear", "|"}));
  ASSERT_TRUE(Loaded());
  EXPECT_EQ(window_.Bounds("notes-body"), std::nullopt);
  PickRail("notes");
  EXPECT_EQ(v().page, "notes");
  EXPECT_NE(window_.Bounds("notes-body"), std::nullopt);
  EXPECT_TRUE(Shows("notes-body"));
  PickRail("settings");
  PickRail("settings");
  EXPECT_EQ(v().page, "notes") << "the settings go back to it";
}

TEST_F(WindowTest, ARowsContextMenuFavouritesIt) {
  RegisterAll();
  ASSERT_TRUE(Loaded());
  gui::Point row = window_.Center("h1");
  ASSERT_GE(row.x, 0);
  window_.Click(row, gui::PointerButton::kRight);
  Frames(2);
  ASSERT_TRUE(Shows("收藏"));
  EXPECT_TRUE(Shows("发送到"));
  EXPECT_TRUE(Shows("删除"));
  window_.Click(At("收藏"));
  ASSERT_TRUE(
      FramesUntil([&] { return fake_->calls("UpdateHistory") == 1 && !desk_->live().busy; }));
  EXPECT_EQ(SelectedID(v()), "h1");
}

TEST_F(WindowTest, EveryWayToDeleteAnEntryAsksFirst) {
  RegisterAll();
  ASSERT_TRUE(Loaded());
  const struct {
    const char* way;
    std::function<void(gui::Point row)> act;
  } cases[] = {
      {"the Delete key on the clicked row",
       [&](gui::Point row) {
         window_.Click(row);
         Frames(2);
         window_.PressKey(gui::KeyCode::kDelete);
       }},
      {"the row's menu",
       [&](gui::Point row) {
         window_.Click(row, gui::PointerButton::kRight);
         Frames(2);
         window_.Click(At("删除"));
       }},
      {"the grid's drawer",
       [&](gui::Point) {
         v().commands.Run<cmd::SetHistoryLayout>(v(), std::string_view("grid"));
         Frames(2);
         window_.Click(window_.Center("h1"));
         Frames(2);
         window_.Click(window_.Center("drawer-del"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.way);
    v().commands.Run<cmd::SetHistoryLayout>(v(), std::string_view("list"));
    v().confirm = {};
    Frames(2);
    gui::Point row = window_.Center("h1");
    ASSERT_GE(row.x, 0);
    c.act(row);
    Frames(2);
    ASSERT_TRUE(v().confirm.Pending());
    EXPECT_EQ(v().confirm.Entries, (std::vector<std::string>{"h1"}));
    EXPECT_EQ(v().confirm.Title, "删除 1 条历史？");
  }
  // Counted in the form the number takes.
  v().live->config.config.desktop.language = "en";
  AskToDeleteEntries(v(), {"h1"});
  EXPECT_EQ(v().confirm.Title, "Delete 1 history item?");
  AskToDeleteEntries(v(), {"h1", "h2"});
  EXPECT_EQ(v().confirm.Title, "Delete 2 history items?");
}

// A pointer that jumps onto a button and clicks at once (a flick of the mouse) sends no motion
// before the press: the press alone must find the button, and the window must show what the
// button did without waiting for another event. The frames are only those the window asks for,
// the clock stepping one refresh at a time (17 ms: a 60 Hz refresh in whole milliseconds).
TEST_F(WindowTest, AButtonPressedWithoutMotionActsAtOnce) {
  RegisterAll();
  ASSERT_TRUE(Loaded());
  auto frames_while_due = [&] {
    for (int i = 0; i < 120 && window_.FrameIfDue(); ++i) clock_.Advance(17);
  };
  auto press_at = [&](gui::Point p) {
    window_.PointerDown(p);
    window_.PointerUp(p);
    frames_while_due();
  };
  auto open_drawer = [&] {
    v().commands.Run<cmd::SetHistoryLayout>(v(), std::string_view("grid"));
    Frames(4);  // the list gives way to the grid over three frames
    window_.Click(window_.Center("h1"));
    Frames(2);
    ASSERT_NE(window_.Bounds("drawer-root"), std::nullopt);
    // The pointer rests on the drawer's body, away from its bar.
    window_.MovePointer(window_.Center("drawer-body-stage"));
    Frames(2);
  };
  const struct {
    const char* button;
    std::function<void()> setup;
    std::function<gui::Point()> place;
    std::function<bool()> acted;
    bool through_service = false;  // acted once the service has answered
  } cases[] = {
      {"the drawer's delete", open_drawer, [&] { return window_.Center("drawer-del"); },
       [&] { return Shows("删除 1 条历史？"); }},
      {"the drawer's close", open_drawer, [&] { return window_.Center("drawer-close"); },
       [&] { return window_.Bounds("drawer-root") == std::nullopt; }},
      {"the drawer's next", open_drawer, [&] { return window_.Center("next"); },
       [&] { return SelectedID(v()) == "h2" && window_.Bounds("title-in-h2") != std::nullopt; }},
      {"the confirmation's cancel",
       [&] {
         AskToDeleteEntries(v(), {"h1"});
         Frames(2);
         ASSERT_TRUE(Shows("删除 1 条历史？"));
       },
       [&] { return At("取消"); }, [&] { return !Shows("删除 1 条历史？"); }},
      // The row shows its copy button only while the pointer is over it.
      {"a list row's copy",
       [&] {
         window_.MovePointer(window_.Center("h1"));
         Frames(2);
       },
       [&] {
         window_.MovePointer(window_.Center("h2"));
         Frames(2);
         gui::Point copy = window_.Center("quick-copy");
         window_.MovePointer(window_.Center("h1"));
         Frames(2);
         return copy;
       },
       [&] { return fake_->calls("RestoreHistory") == 1 && SelectedID(v()) == "h2"; }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    v().commands.Run<cmd::SetHistoryLayout>(v(), std::string_view("list"));
    v().confirm = {};
    SelectEntry(v(), "h1");
    v().commands.Run<cmd::CloseHistoryDetail>(v());
    Frames(2);
    c.setup();
    gui::Point at = c.place();
    ASSERT_GE(at.x, 0);
    ASSERT_FALSE(c.acted());
    press_at(at);
    if (c.through_service) {
      EXPECT_TRUE(FramesUntil(c.acted));
    } else {
      EXPECT_TRUE(c.acted());
    }
  }
}

TEST_F(WindowTest, LeavingHistoryClosesTheQuickLook) {
  history::HistoryPage page;
  ViewState& s = v();
  history::InstallHistoryCommands(s);
  struct Case {
    const char* what;
    void (*open)(ViewState&);
  } cases[] = {
      {"quick look", [](ViewState& s) { s.commands.Run<cmd::OpenQuickLook>(s); }},
      {"tag editor", [](ViewState& s) { s.commands.Run<cmd::OpenTagEditor>(s); }},
      {"action result",
       [](ViewState& s) { s.commands.Run<cmd::ShowActionResult>(s, ActionResult{}); }},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(page.Modal(s)) << c.what;
    c.open(s);
    EXPECT_TRUE(page.Modal(s)) << c.what;
    s.commands.Run<cmd::CloseQuickLook>(s);
    s.commands.Run<cmd::CloseHistoryDialogs>(s);
  }
  s.commands.Run<cmd::OpenQuickLook>(s);
  ASSERT_TRUE(page.Modal(s));
  page.Leave(s);
  EXPECT_FALSE(page.Modal(s)) << "leaving closed the quick look";
}

TEST_F(WindowTest, ConfirmedRemovalsReachTheService) {
  // The service knows the device (revision 0) with its binding, and the channel.
  api::Status status{.id = "svc-1", .name = "This PC"};
  api::PeerStatus device{.id = "d1", .name = "Phone", .revision = 0};
  device.bindings.push_back(*base::json::Parse(R"({"id": "b2:x", "revision": 3})"));
  status.peers.push_back(device);
  status.peers.push_back(api::PeerStatus{.id = "c/1", .kind = "external", .revision = 7});
  fake_->SetStatus(status);
  RegisterPrompts();
  ASSERT_TRUE(Loaded());
  ASSERT_EQ(v().live->roster.channels.size(), 1u);
  struct Case {
    const char* id;
    SentRemoval want;
    const char* notice;  // the toast once the service took it
  } cases[] = {
      {"device:d1", {"DELETE", "/v1/peers/d1"}, "设备已移除"},  // below revision 1: no revision
      {"binding:d1:b2:x", {"DELETE", "/v1/bindings/b2:x?revision=3"}, "同步路径已移除"},
      {"channel:c/1", {"DELETE", "/v1/channels/c%2F1?revision=7"}, "外部渠道已移除"},
      {"channel:gone", {"DELETE", "/v1/channels/gone?revision=0"}, "外部渠道已移除"},
  };
  std::vector<SentRemoval> want;
  for (const Case& c : cases) {
    v().confirm = mainprompts::Confirmation{.Title = "移除？", .ID = c.id};
    Frames(2);
    EXPECT_TRUE(shell_->Modal()) << c.id;
    window_.Click(At("移除"));
    want.push_back(c.want);
    ASSERT_TRUE(FramesUntil([&] { return sent().size() == want.size() && !desk_->live().busy; }))
        << c.id;
    EXPECT_FALSE(v().confirm.Pending()) << c.id;
    EXPECT_FALSE(shell_->Modal()) << c.id;
    EXPECT_TRUE(FramesUntil([&] { return Shows(c.notice); })) << c.id << ": no notice";
  }
  EXPECT_EQ(sent(), want);
}

TEST_F(WindowTest, WindowKeysRunTheirCommandsExceptUnderAPrompt) {
  RegisterPrompts();
  keyboard::KeyboardState keys;
  BindWindowKeys(*shell_, v(), keys);
  ASSERT_TRUE(Loaded());
  window_.PressKey(gui::KeyCode::kEqual, gui::kModCtrl);
  Frames(1);
  EXPECT_EQ(v().zoom_step, 1);

  // "D" on the hovered entry asks for its deletion; the prompt then holds the keys.
  // The history page is not drawn here: its answer for the entry under the pointer stands in.
  v().commands.Handle<cmd::HoveredHistoryItem>([](const ViewState&) { return std::string("h1"); });
  window_.PressKey(gui::KeyCode::kD);
  Frames(1);
  ASSERT_TRUE(v().confirm.Pending());
  EXPECT_EQ(v().confirm.Entries, (std::vector<std::string>{"h1"}));
  Frames(1);
  window_.PressKey(gui::KeyCode::kEqual, gui::kModCtrl);
  Frames(1);
  EXPECT_EQ(v().zoom_step, 1);

  // A binding saved in the configuration replaces the default on the next frame.
  v().confirm = {};
  desk_->live().config.config.desktop.shortcuts["global.zoomIn"] = {"mod+k"};
  window_.PressKey(gui::KeyCode::kEqual, gui::kModCtrl);
  Frames(1);
  window_.PressKey(gui::KeyCode::kK, gui::kModCtrl);
  Frames(1);
  EXPECT_EQ(v().zoom_step, 2);
}

TEST_F(WindowTest, TheSettingsShortcutSwitchesThroughTheShell) {
  RegisterAll();
  keyboard::KeyboardState keys;
  BindWindowKeys(*shell_, v(), keys);
  ASSERT_TRUE(Loaded());
  auto toggle_settings = [&] {
    window_.PressKey(gui::KeyCode::kComma, gui::kModCtrl);
    Frames(1);
  };
  // Leaving the history by the shortcut runs the page's leave as the rail does: the dock's
  // device picker closes.
  sending::ToggleDockPicker(v());
  toggle_settings();
  EXPECT_EQ(v().page, "settings");
  EXPECT_FALSE(sending::DockPickerOpen(v()));
  toggle_settings();
  EXPECT_EQ(v().page, "history");
  // Entered by the shortcut from the devices, the settings' own way back returns there.
  PickRail("devices");
  ASSERT_EQ(v().page, "devices");
  toggle_settings();
  ASSERT_EQ(v().page, "settings");
  ASSERT_TRUE(v().commands.Run<cmd::ReturnFromSettings>(v()));
  EXPECT_EQ(v().page, "devices");
  // Entered by the rail from the devices, the shortcut goes back there, not to the page an
  // earlier shortcut left.
  PickRail("settings");
  ASSERT_EQ(v().page, "settings");
  toggle_settings();
  EXPECT_EQ(v().page, "devices");
}

TEST_F(WindowTest, SearchShortcutFocusesTheHistorySearch) {
  RegisterAll();
  keyboard::KeyboardState keys;
  BindWindowKeys(*shell_, v(), keys);
  ASSERT_TRUE(Loaded());
  ASSERT_NE(window_.Bounds("search-unified"), std::nullopt) << "the toolbar holds the search";
  EXPECT_FALSE(window_.ui().FocusTakesText());
  window_.PressKey(gui::KeyCode::kF, gui::kModCtrl);
  Frames(2);
  EXPECT_TRUE(window_.ui().FocusTakesText()) << "a text field has the focus";
  window_.TypeText("abc");
  Frames(1);
  EXPECT_EQ(
      v().commands.Ask<cmd::CurrentHistorySearch>(HistorySearchRequest{}, v()).conditions.query,
      "abc")
      << "the text went to the history's search";
}

// Escape in the empty search field hands the keyboard to the results, in the list and the grid:
// Down moves the selection at once, and the window's keys work again.
TEST_F(WindowTest, EscapeFromTheSearchLeavesTheKeyboardWithTheResults) {
  RegisterAll();
  keyboard::KeyboardState keys;
  BindWindowKeys(*shell_, v(), keys);
  ASSERT_TRUE(Loaded());
  for (const char* layout : {"list", "grid"}) {
    SCOPED_TRACE(layout);
    v().commands.Run<cmd::SetHistoryLayout>(v(), std::string_view(layout));
    Frames(2);
    window_.Click(window_.Center("h1"));
    Frames(2);
    ASSERT_EQ(SelectedID(v()), "h1");
    if (std::string_view(layout) == "grid") {
      window_.PressKey(gui::KeyCode::kEscape);  // the card's drawer covers the toolbar
      Frames(2);
    }
    window_.PressKey(gui::KeyCode::kF, gui::kModCtrl);
    Frames(2);
    ASSERT_TRUE(window_.ui().FocusTakesText());
    window_.PressKey(gui::KeyCode::kEscape);
    Frames(2);
    EXPECT_FALSE(window_.ui().FocusTakesText()) << "the search field kept the keyboard";
    window_.PressKey(std::string_view(layout) == "grid" ? gui::KeyCode::kRight
                                                        : gui::KeyCode::kDown);
    Frames(2);
    EXPECT_EQ(SelectedID(v()), "h2");
  }
}

TEST_F(WindowTest, ConfirmedDeletionDeletesTheEntries) {
  RegisterPrompts();
  ASSERT_TRUE(Loaded());
  const std::vector<std::string> ids = {"h0", "h2"};
  mainprompts::RequestDelete(v().confirm, ids, [this](std::string_view k) { return Tr(v(), k); });
  Frames(2);
  window_.Click(At("移除"));
  ASSERT_TRUE(
      FramesUntil([&] { return fake_->calls("DeleteHistory") == 2 && !desk_->live().busy; }));
  EXPECT_TRUE(sent().empty());
}

TEST_F(WindowTest, ClearingTheHistoryGoesThroughTheSettingsWorkspace) {
  RegisterPrompts();
  ASSERT_TRUE(Loaded());
  int cleared = 0;
  v().commands.Handle<cmd::ClearAllHistory>([&cleared](ViewState&) { ++cleared; });
  v().confirm = mainprompts::Confirmation{.Title = "清空？", .ID = "history:clear-all"};
  Frames(2);
  window_.Click(At("移除"));
  Frames(2);
  EXPECT_EQ(cleared, 1);
  EXPECT_TRUE(sent().empty());
}

TEST_F(WindowTest, LightweightCloseBackToNormalSavesTheMode) {
  RegisterPrompts();
  ASSERT_TRUE(Loaded());
  std::vector<bool> closed;
  v().lightweight_close.onConfirm = [&closed](bool ticked) { closed.push_back(ticked); };
  v().live->config.config.desktop.mode = "lightweight";
  EXPECT_FALSE(mainprompts::RequestLightweightClose(v().lightweight_close, nullptr));
  Frames(2);
  EXPECT_TRUE(shell_->Modal());
  window_.Click(At("回到正常模式"));
  ASSERT_TRUE(FramesUntil([&] { return !fake_->saved_toml().empty() && !desk_->live().busy; }));
  // Normal is the default mode: the file no longer sets one.
  base::Result<config::ParseResult> saved = config::ParseWithMeta(fake_->saved_toml().back());
  ASSERT_TRUE(saved.has_value()) << fake_->saved_toml().back();
  EXPECT_EQ(saved->config.desktop.mode, "normal") << fake_->saved_toml().back();
  EXPECT_EQ(fake_->saved_toml().back().find("lightweight"), std::string::npos);
  EXPECT_TRUE(closed.empty());
  EXPECT_FALSE(shell_->Modal());
}

TEST_F(WindowTest, SourceNames) {
  RegisterPrompts();
  ASSERT_TRUE(Loaded());
  v().live->roster.devices.push_back(Device{.id = "d1", .name = "Phone"});
  v().live->catalogue["source"] = {HistorySearchCandidate{.value = "plug", .label = "Plugin X"}};
  struct Case {
    const char* source;
    const char* zh;
    const char* en;
  } cases[] = {
      {"local", "本机", "This device"},  {"plug", "Plugin X", "Plugin X"},
      {"external", "外部来源", nullptr}, {"d1", "Phone", "Phone"},
      {"gone", "已移除设备", nullptr},
  };
  for (const Case& c : cases) {
    v().live->config.config.desktop.language = "zh-CN";
    EXPECT_EQ(history::SourceName(v(), c.source), c.zh) << c.source;
    v().live->config.config.desktop.language = "en";
    std::string en = history::SourceName(v(), c.source);
    if (c.en) {
      EXPECT_EQ(en, c.en) << c.source;
    } else {
      EXPECT_NE(en, c.zh) << c.source << ": translated";
    }
  }
}

}  // namespace
}  // namespace zuvi::desktopui::mainwindow
