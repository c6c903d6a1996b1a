#!/usr/bin/env python3
"""Tests of scripts/check-workspaces on small trees of its own."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check-workspaces")
UI = "app/desktop/internal/desktopui"


class WorkspaceStateTest(unittest.TestCase):
    def run_check(self, files):
        with tempfile.TemporaryDirectory() as root:
            for path, text in files.items():
                full = os.path.join(root, path)
                os.makedirs(os.path.dirname(full), exist_ok=True)
                with open(full, "w", encoding="utf-8") as f:
                    f.write(text)
            return subprocess.run([sys.executable, SCRIPT, "--root", root],
                                  capture_output=True, text=True)

    def test_the_owner_names_its_state(self):
        r = self.run_check({
            f"{UI}/devices/state.h": "struct DevicesState {};\n",
            f"{UI}/devices/hero.cpp": "void F(ViewState& v) { devices::State(v).note.clear(); }\n",
            f"{UI}/pairing/sheet.cpp":
                f'#include "{UI}/devices/state.h"\nDevicesState& d = devices::State(v);\n',
            f"{UI}/history/rows.cpp": "v.commands.Run<cmd::OpenPendingDevice>(v);\n",
        })
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, "")

    def test_another_folder_naming_the_state_fails(self):
        cases = {
            "the type": (f"{UI}/history/rows.cpp", "const DevicesState& d = x;\n"),
            "the accessor": (f"{UI}/live.cpp", "\n\nif (devices::State(v).device_task.empty()) {}\n"),
            "the header": (f"{UI}/fingerprintpanel/panel.cpp",
                           f'#include "{UI}/devices/state.h"\n'),
            "a folder beside the tree": ("bench/devices_bench.cpp", "DevicesState s;\n"),
        }
        for name, (path, text) in cases.items():
            with self.subTest(name):
                r = self.run_check({path: text})
                self.assertEqual(r.returncode, 1)
                self.assertIn(path + ":", r.stderr)
                self.assertIn("devices workspace's state", r.stderr)
        r = self.run_check({cases["the accessor"][0]: cases["the accessor"][1]})
        self.assertIn(f"{UI}/live.cpp:3:", r.stderr, "the line is named")


if __name__ == "__main__":
    unittest.main()
