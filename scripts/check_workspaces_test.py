#!/usr/bin/env python3
"""Tests of scripts/check-workspaces on small trees of its own."""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check-workspaces")
UI = "app/desktop/internal/desktopui"
WS = UI + "/workspaces"
LIST = WS + "/workspaces.txt"

# Two workspaces, listed, and a shell that knows neither.
TREE = {
    LIST: """\
        # The workspaces.
        inbox:
        notes: NotesState notes::State( state.h
        """,
    WS + "/notes/workspace.cpp": """\
        class NotesWorkspace final : public Workspace {
          std::string_view Page() const override { return "notes"; }
        };
        """,
    WS + "/inbox/workspace.h": """\
        class InboxWorkspace final : public Workspace {
         public:
          std::string_view Page() const override {
            return "inbox";
          }
        };
        """,
    WS + "/notes/notes_test.cpp": """\
        std::string_view Page() const override { return "scratch"; }
        """,
    UI + "/shell/shell.cpp": """\
        #include "app/desktop/internal/desktopui/shell/shell.h"
        #include "app/desktop/internal/desktopui/view_state.h"
        #include "app/desktop/internal/desktopui/live/live.h"
        // The notes page is no concern of the shell; "notes" in a comment names nothing.
        /* nor "inbox" here */
        int64_t kBig = 1'000'000;
        char kColon = ':';
        std::string_view kMain = "main";
        std::string_view kKey = "notes-sidebar";
        std::string_view kScratch = "scratch";
        """,
    UI + "/shell/shell_test.cpp": """\
        #include "app/desktop/internal/desktopui/live/fake_client_test_util.h"
        FakeWorkspace notes("notes");
        """,
}


def write_tree(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(textwrap.dedent(text))


def run(files):
    with tempfile.TemporaryDirectory() as root:
        write_tree(root, files)
        p = subprocess.run([sys.executable, SCRIPT, "--root", root], capture_output=True,
                           text=True, check=False)
        return p.returncode, p.stderr


class CheckWorkspacesTest(unittest.TestCase):
    def test_a_shell_that_names_no_workspace_passes(self):
        code, err = run(TREE)
        self.assertEqual(code, 0, err)
        self.assertEqual(err, "")

    def test_what_fails_names_the_file_the_line_and_the_rule(self):
        cases = [
            ("a page", UI + "/shell/rail.cpp", 'auto p = "notes";\n', 1,
             'names the workspace page "notes" (shell_names_no_page)'),
            ("a page of a multi-line Page()", UI + "/shell/shell.h", 'x;\nif (p == "inbox") {}\n',
             2, 'names the workspace page "inbox"'),
            ("a route", UI + "/shell/shell.cpp", 'Open("inbox:42");\n', 1,
             'names the workspace page "inbox:42"'),
            ("a route's prefix", UI + "/shell/shell.cpp", 'route.starts_with("notes:");\n', 1,
             'names the workspace page "notes:"'),
            ("a string after an escaped quote", UI + "/shell/rail.cpp",
             'auto s = "say \\"hi\\""; auto p = "notes";\n', 1,
             'names the workspace page "notes"'),
            ("a workspace folder's header", UI + "/shell/rail.cpp",
             f'#include "{WS}/notes/workspace.h"\n', 1,
             f'includes the workspace folder "{WS}/notes" (shell_includes_no_workspace)'),
            ("a workspace header in the shell's test", UI + "/shell/shell_test.cpp",
             f'#include "{WS}/inbox/workspace.h"\n', 1,
             f'includes the workspace folder "{WS}/inbox"'),
            ("a workspace part's header", UI + "/shell/rail.cpp",
             f'#include "{WS}/notes/drafts/list.h"\n', 1,
             f'includes the workspace folder "{WS}/notes/drafts"'),
            ("a widget's header", UI + "/shell/rail.cpp",
             f'#include "{UI}/widgets/qrcode/qrcode.h"\n', 1,
             f'includes the folder "{UI}/widgets/qrcode"'),
        ]
        for what, rel, text, line, message in cases:
            with self.subTest(what):
                code, err = run({**TREE, rel: text})
                self.assertEqual(code, 1, err)
                self.assertIn(f"{rel}:{line}: {message}", err)
                self.assertIn("check-workspaces: 1 finding(s)", err)

    def test_pages_come_from_the_workspaces(self):
        # A shell file may name a page that no workspace shows.
        code, err = run({**TREE, UI + "/shell/rail.cpp": 'auto p = "drafts";\n'})
        self.assertEqual(code, 0, err)
        # Once a workspace shows it, the same literal is a finding.
        code, err = run({**TREE, UI + "/shell/rail.cpp": 'auto p = "drafts";\n',
                         WS + "/notes/drafts/workspace.cpp":
                             'std::string_view Page() const override { return "drafts"; }\n'})
        self.assertEqual(code, 1, err)
        self.assertIn('"drafts"', err)


# The list of the window's workspaces as the tree writes it, with the folders it names.
STATE_LIST = {
    LIST: """\
        about: AboutState about::State(
        audit: AuditMarks audit::Marks( marks.h
        devices: DevicesState devices::State( state.h
        # The send dock holds its state to its own folder.
        history: HistoryViewState history::State( state/state.h
        history/sending: SendDockState sending::SendDock( dock_state.h
        inbox:
        notes:
        plugins: plugins::PageState page_state.h
        settings: SettingsPagesState settings::Pages( state.h
        transfers: TransferCentreState transfers::TransferCentre( state.h
        """,
    WS + "/about/page.cpp": "",
    WS + "/audit/marks.h": "struct AuditMarks {};\n",
    WS + "/devices/state.h": "struct DevicesState {};\n",
    WS + "/settings/state.h": "struct SettingsPagesState {};\n",
    WS + "/history/sending/dock_state.h": "struct SendDockState {};\n",
    WS + "/plugins/page_state.h": "namespace plugins { struct PageState {}; }\n",
    WS + "/transfers/state.h": "struct TransferCentreState {};\n",
}
STATE_TREE = {**TREE, **STATE_LIST}


class WorkspaceStateTest(unittest.TestCase):
    def test_the_owner_names_its_state(self):
        code, err = run({
            **STATE_TREE,
            WS + "/devices/hero.cpp": "void F(ViewState& v) { devices::State(v).note.clear(); }\n",
            WS + "/devices/pairing/sheet.cpp":
                f'#include "{WS}/devices/state.h"\nDevicesState& d = devices::State(v);\n',
            WS + "/history/rows.cpp": "v.commands.Run<cmd::OpenPendingDevice>(v);\n",
            WS + "/history/state/state.h": "struct HistoryViewState {};\n",
            WS + "/history/search/model.cpp": "history::State(v).query.clear();\n",
            WS + "/history/tagging/tag_editor.cpp":
                f'#include "{WS}/history/state/state.h"\n'
                "HistoryViewState& h = history::State(v);\n",
            WS + "/history/sending/dock.cpp":
                f'#include "{WS}/history/sending/dock_state.h"\nsending::SendDock(v).open = 1;\n',
            UI + "/keyboard/commands.cpp": "v.commands.Run<cmd::CloseHistoryDetail>(v);\n",
            WS + "/settings/relay.cpp":
                f'#include "{WS}/settings/state.h"\nSettingsPagesState& s = settings::Pages(v);\n',
            WS + "/settings/cloud/account.cpp": "SettingsPagesState& s = settings::Pages(v);\n",
            WS + "/history/sidebar.cpp": 'history::State(v).nav.Value = "all";\n',
            WS + "/devices/selection.cpp": 'v.commands.Run<cmd::SetHistoryScope>(v, "all");\n',
            WS + "/plugins/hub.cpp":
                f'#include "{WS}/plugins/page_state.h"\nplugins::PageState s;\n',
            UI + "/windows/main/workspaces.cpp": "auto m = PluginsWorkspaceModel(*pages);\n",
            UI + "/live/live_browsing.cpp": "if (live.selected.empty()) SelectEntry(v, first);\n",
            UI + "/live/content.cpp": "start(v.live->selected);\n",
            UI + "/live/live_test_util.h": "EXPECT_EQ(live().selected, id);\n",
            WS + "/history/list.cpp": "SetSelectedID(v, id);\n",
            UI + "/windows/quick/live_quick.cpp": "SelectEntry(v, s.preview_id);\n",
            UI + "/windows/quick/view.cpp": "if (s.selected >= count) {}\n",
        })
        self.assertEqual(code, 0, err)
        self.assertEqual(err, "")

    def test_another_folder_naming_the_state_fails(self):
        cases = [
            ("the type", WS + "/history/rows.cpp", "const DevicesState& d = x;\n",
             "devices workspace", 1),
            ("the accessor", UI + "/live/live.cpp",
             "\n\nif (devices::State(v).device_task.empty()) {}\n", "devices workspace", 3),
            ("the header", UI + "/widgets/fingerprintcat/avatar.cpp",
             f'#include "{WS}/devices/state.h"\n', "devices workspace", 1),
            ("a folder beside the tree", "bench/devices_bench.cpp", "DevicesState s;\n",
             "devices workspace", 1),
            ("another workspace's state", UI + "/live/live.cpp", "audit::Marks(v).dirty = true;\n",
             "audit workspace", 1),
            ("the audit's header", WS + "/plugins/hub.cpp", f'#include "{WS}/audit/marks.h"\n',
             "audit workspace", 1),
            ("the history's accessor", UI + "/live/live_browsing.cpp",
             "history::State(v).detail_open = true;\n", "history workspace", 1),
            ("the history's type", UI + "/keyboard/commands.cpp", "\nHistoryViewState h;\n",
             "history workspace", 2),
            ("the history's header", UI + "/windows/quick/view.cpp",
             f'#include "{WS}/history/state/state.h"\n', "history workspace", 1),
            ("a file named like the history's folder", WS + "/history_state.h",
             "struct HistoryViewState {};\n", "history workspace", 1),
            ("the settings pages' type", UI + "/toasts.cpp", "const SettingsPagesState* s;\n",
             "settings workspace", 1),
            ("the settings pages' accessor", UI + "/live/live_browsing.cpp",
             "settings::Pages(v).device_name = name;\n", "settings workspace", 1),
            ("the settings pages' header", WS + "/about/page.cpp",
             f'#include "{WS}/settings/state.h"\n', "settings workspace", 1),
            ("the transfer centre's state", UI + "/live/live_operations.cpp",
             "transfers::TransferCentre(v).popover_open = false;\n", "transfers workspace", 1),
            ("the send dock's state in the rest of its workspace",
             WS + "/history/page/history_page.cpp",
             "sending::SendDock(v).picker_open = false;\n", "history workspace's sending part", 1),
            ("the send dock's header", WS + "/transfers/centre.cpp",
             f'#include "{WS}/history/sending/dock_state.h"\n',
             "history workspace's sending part", 1),
            ("the plugins' page state", UI + "/windows/main/workspaces.cpp",
             "plugins::PageState* page = nullptr;\n", "plugins workspace", 1),
            ("the about page's state", UI + "/windows/main/workspaces.cpp",
             "about::State(v).open = true;\n", "about workspace", 1),
            ("the history's sidebar scope", UI + "/keyboard/commands.cpp",
             'history::State(v).nav.Value = "pinned";\n', "history workspace", 1),
        ]
        for what, rel, text, owner, line in cases:
            with self.subTest(what):
                code, err = run({**STATE_TREE, rel: text})
                self.assertEqual(code, 1, err)
                self.assertIn(f"{rel}:{line}: names the {owner}'s state", err)
                self.assertIn("(workspace_state_stays_home)", err)
                self.assertIn("check-workspaces: 1 finding(s)", err)

    def test_another_file_naming_the_live_selection_fails(self):
        cases = [
            ("a workspace", WS + "/history/list.cpp", "v.live->selected = id;\n", 1),
            ("a workspace's test", WS + "/history/list_test.cpp",
             '\nEXPECT_EQ(live().selected, "h0");\n', 2),
            ("a file named like the model in a folder", UI + "/windows/quick/live_quick.cpp",
             "if (v.live->selected.empty()) {}\n", 1),
            ("the view's shared functions", UI + "/shared.cpp",
             "v.live -> selected = std::string(id);\n", 1),
            ("a folder beside the tree", "bench/history_window_bench.cpp",
             "drawn = w.view().live->selected;\n", 1),
        ]
        for what, rel, text, line in cases:
            with self.subTest(what):
                code, err = run({**STATE_TREE, rel: text})
                self.assertEqual(code, 1, err)
                self.assertIn(f"{rel}:{line}: names the live model's state (live", err)
                self.assertIn(f"outside its folder ({UI}/live/)", err)
                self.assertIn("(workspace_state_stays_home)", err)
                self.assertIn("check-workspaces: 1 finding(s)", err)


class WorkspaceListTest(unittest.TestCase):
    def test_a_workspace_folder_missing_from_the_list_fails(self):
        code, err = run({**TREE, WS + "/drafts/workspace.cpp": "int drafts;\n"})
        self.assertEqual(code, 1, err)
        self.assertIn(f"{WS}/drafts:0: is a workspace folder that {LIST} does not list "
                      "(workspaces_listed)", err)
        self.assertIn("check-workspaces: 1 finding(s)", err)
        # Listed, it passes; its parts need no line of their own.
        listed = TREE[LIST] + "drafts:\n"
        code, err = run({**TREE, LIST: listed, WS + "/drafts/workspace.cpp": "int drafts;\n",
                         WS + "/drafts/outline/outline.cpp": "int outline;\n"})
        self.assertEqual(code, 0, err)

    def test_a_wrong_line_of_the_list_fails(self):
        cases = [
            ("a folder that is not", "drafts: DraftsState\n",
             f'names the folder "{WS}/drafts", which is not'),
            ("no colon", "notes NotesState\n", 'expected "<folder>: <names>"'),
            ("a word that names nothing", "inbox: inbox::State(v)\n",
             '"inbox::State(v)" is no type, accessor ("ns::F(") or header (".h")'),
        ]
        for what, line, message in cases:
            with self.subTest(what):
                code, err = run({**TREE, LIST: TREE[LIST] + line})
                self.assertEqual(code, 1, err)
                self.assertIn(f"{LIST}:4: {message} (workspaces_listed)", err)

    def test_a_workspaces_folder_without_its_list_fails(self):
        tree = {k: v for k, v in TREE.items() if k != LIST}
        code, err = run(tree)
        self.assertEqual(code, 1, err)
        self.assertIn(f"{LIST}:0: is missing", err)


if __name__ == "__main__":
    unittest.main()
