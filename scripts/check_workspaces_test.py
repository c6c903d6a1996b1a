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

# Two workspaces and a shell that knows neither.
TREE = {
    UI + "/notes/workspace.cpp": """\
        class NotesWorkspace final : public Workspace {
          std::string_view Page() const override { return "notes"; }
        };
        """,
    UI + "/inbox/workspace.h": """\
        class InboxWorkspace final : public Workspace {
         public:
          std::string_view Page() const override {
            return "inbox";
          }
        };
        """,
    UI + "/notes/notes_test.cpp": """\
        std::string_view Page() const override { return "scratch"; }
        """,
    UI + "/shell/shell.cpp": """\
        #include "app/desktop/internal/desktopui/shell/shell.h"
        #include "app/desktop/internal/desktopui/view_state.h"
        // The notes page is no concern of the shell; "notes" in a comment names nothing.
        /* nor "inbox" here */
        int64_t kBig = 1'000'000;
        char kColon = ':';
        std::string_view kMain = "main";
        std::string_view kKey = "notes-sidebar";
        std::string_view kScratch = "scratch";
        """,
    UI + "/shell/shell_test.cpp": """\
        #include "app/desktop/internal/desktopui/fake_client_test_util.h"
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
             '#include "app/desktop/internal/desktopui/notes/workspace.h"\n', 1,
             'includes the workspace folder "app/desktop/internal/desktopui/notes" '
             "(shell_includes_no_workspace)"),
            ("a workspace header in the shell's test", UI + "/shell/shell_test.cpp",
             '#include "app/desktop/internal/desktopui/inbox/workspace.h"\n', 1,
             'includes the workspace folder "app/desktop/internal/desktopui/inbox"'),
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
                         UI + "/drafts/workspace.cpp":
                             'std::string_view Page() const override { return "drafts"; }\n'})
        self.assertEqual(code, 1, err)
        self.assertIn('"drafts"', err)


class WorkspaceStateTest(unittest.TestCase):
    def test_the_owner_names_its_state(self):
        code, err = run({
            **TREE,
            UI + "/devices/state.h": "struct DevicesState {};\n",
            UI + "/devices/hero.cpp": "void F(ViewState& v) { devices::State(v).note.clear(); }\n",
            UI + "/pairing/sheet.cpp":
                f'#include "{UI}/devices/state.h"\nDevicesState& d = devices::State(v);\n',
            UI + "/history/rows.cpp": "v.commands.Run<cmd::OpenPendingDevice>(v);\n",
            UI + "/history/state/state.h": "struct HistoryViewState {};\n",
            UI + "/search/model.cpp": "history::State(v).query.clear();\n",
            UI + "/tagging/tag_editor.cpp":
                f'#include "{UI}/history/state/state.h"\nHistoryViewState& h = history::State(v);\n',
            UI + "/keyboard/commands.cpp": "v.commands.Run<cmd::CloseHistoryDetail>(v);\n",
            UI + "/settings/relay.cpp":
                f'#include "{UI}/settings/state.h"\nSettingsPagesState& s = settings::Pages(v);\n',
            UI + "/cloudsettings/account.cpp": "settings::ForgetRelayURLDraft(v);\n",
            UI + "/history/sidebar.cpp": 'history::State(v).nav.Value = "all";\n',
            UI + "/devices/selection.cpp": 'v.commands.Run<cmd::SetHistoryScope>(v, "all");\n',
            UI + "/live_browsing.cpp": "if (live.selected.empty()) SelectEntry(v, first);\n",
            UI + "/live_details.cpp": "start(v.live->selected);\n",
            UI + "/live_test_util.h": "EXPECT_EQ(live().selected, id);\n",
            UI + "/history/list.cpp": "SetSelectedID(v, id);\n",
            UI + "/quickpanel/live_quick.cpp": "SelectEntry(v, s.preview_id);\n",
            UI + "/quickpanel/view.cpp": "if (s.selected >= count) {}\n",
        })
        self.assertEqual(code, 0, err)
        self.assertEqual(err, "")

    def test_another_folder_naming_the_state_fails(self):
        cases = [
            ("the type", UI + "/history/rows.cpp", "const DevicesState& d = x;\n", 1),
            ("the accessor", UI + "/live.cpp", "\n\nif (devices::State(v).device_task.empty()) {}\n",
             3),
            ("the header", UI + "/fingerprintpanel/panel.cpp", f'#include "{UI}/devices/state.h"\n',
             1),
            ("a folder beside the tree", "bench/devices_bench.cpp", "DevicesState s;\n", 1),
            ("another workspace's state", UI + "/live.cpp", "audit::Marks(v).dirty = true;\n", 1),
            ("the history's accessor", UI + "/live_browsing.cpp",
             "history::State(v).detail_open = true;\n", 1),
            ("the history's type", UI + "/keyboard/commands.cpp", "\nHistoryViewState h;\n", 2),
            ("the history's header", UI + "/quickpanel/view.cpp",
             f'#include "{UI}/history/state/state.h"\n', 1),
            ("a file named like the history's folder", UI + "/history_state.h",
             "struct HistoryViewState {};\n", 1),
            ("the settings pages' type", UI + "/toasts.cpp", "const SettingsPagesState* s;\n", 1),
            ("the settings pages' accessor", UI + "/live_browsing.cpp",
             "settings::Pages(v).device_name = name;\n", 1),
            ("the settings pages' header", UI + "/cloudsettings/account.cpp",
             f'#include "{UI}/settings/state.h"\n', 1),
            ("the transfer centre's state", UI + "/live_operations.cpp",
             "transfers::TransferCentre(v).popover_open = false;\n", 1),
            ("the send dock's state", UI + "/history/page/history_page.cpp",
             "sending::SendDock(v).picker_open = false;\n", 1),
            ("the history's sidebar scope", UI + "/keyboard/commands.cpp",
             'history::State(v).nav.Value = "pinned";\n', 1),
        ]
        for what, rel, text, line in cases:
            with self.subTest(what):
                code, err = run({**TREE, rel: text})
                self.assertEqual(code, 1, err)
                self.assertIn(f"{rel}:{line}: names the ", err)
                self.assertIn("workspace's state", err)
                self.assertIn("(workspace_state_stays_home)", err)
                self.assertIn("check-workspaces: 1 finding(s)", err)

    def test_another_file_naming_the_live_selection_fails(self):
        cases = [
            ("a workspace", UI + "/history/list.cpp", "v.live->selected = id;\n", 1),
            ("a workspace's test", UI + "/history/list_test.cpp",
             '\nEXPECT_EQ(live().selected, "h0");\n', 2),
            ("a file named like the model in a folder", UI + "/quickpanel/live_quick.cpp",
             "if (v.live->selected.empty()) {}\n", 1),
            ("the view's shared functions", UI + "/shared.cpp",
             "v.live -> selected = std::string(id);\n", 1),
            ("a folder beside the tree", "bench/history_window_bench.cpp",
             "drawn = w.view().live->selected;\n", 1),
        ]
        for what, rel, text, line in cases:
            with self.subTest(what):
                code, err = run({**TREE, rel: text})
                self.assertEqual(code, 1, err)
                self.assertIn(f"{rel}:{line}: names the live model's state (live", err)
                self.assertIn(r"outside its files (live[a-z_]*\.(h|cpp))", err)
                self.assertIn("(workspace_state_stays_home)", err)
                self.assertIn("check-workspaces: 1 finding(s)", err)


if __name__ == "__main__":
    unittest.main()
