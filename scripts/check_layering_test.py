#!/usr/bin/env python3
"""Tests of scripts/check-layering on small trees of its own."""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check-layering")

TABLE = """\
@layers: base platform internal engine
@system: base
@system-files: engine/legacy_test.cpp
base:
internal/store: base
engine: base internal/store
engine tests: internal/testing
internal/testing: base
"""

# The targets of the small tree: each package a library, the test helpers headers alone.
CMAKE = {
    "CMakeLists.txt": """\
        add_subdirectory(base)
        add_subdirectory(internal/store)
        add_subdirectory(internal/testing)
        add_subdirectory(engine)
        """,
    "base/CMakeLists.txt": "zuvi_library(base SOURCES error.h)\n",
    "internal/store/CMakeLists.txt": "zuvi_library(store SOURCES store.cpp DEPS zuvi::base)\n",
    "internal/testing/CMakeLists.txt":
        "zuvi_headers(testing HEADERS fake.h DEPS zuvi::base)\n",
    "engine/CMakeLists.txt": """\
        zuvi_library(engine SOURCES engine.cpp engine_x.cpp DEPS zuvi::store)
        zuvi_test(engine SOURCES engine_test.cpp DEPS zuvi::engine zuvi::testing)
        """,
}


class CheckLayeringTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        self.write("scripts/layering.txt", TABLE)
        for rel, text in CMAKE.items():
            self.write(rel, text)
        self.write("base/error.h", "#pragma once\n")
        self.write("internal/store/store.h", '#include "base/error.h"\n')
        self.write("internal/testing/fake.h", '#include "base/error.h"\n')
        self.write("engine/engine.h", '#include "internal/store/store.h"\n#include "engine_x.h"\n')
        self.write("engine/engine_x.h", "#include <vector>\n")
        self.write("engine/engine_test.cpp", '#include "internal/testing/fake.h"\n')
        self.write("engine/engine.cpp", '#include "engine/engine.h"\n')
        self.write("internal/store/store.cpp", '#include "internal/store/store.h"\n')

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, rel, text):
        path = os.path.join(self.root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(textwrap.dedent(text))

    def run_check(self):
        return subprocess.run([sys.executable, SCRIPT, "--root", self.root],
                              capture_output=True, text=True, check=False)

    def test_allowed_tree_passes(self):
        r = self.run_check()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, "")

    def test_wrong_include_fails_naming_file_include_and_edge(self):
        self.write("internal/store/rows.cpp",
                   '#include "internal/store/store.h"\n#include "engine/engine.h"\n')
        r = self.run_check()
        self.assertEqual(r.returncode, 1)
        self.assertIn('internal/store/rows.cpp:2: #include "engine/engine.h"', r.stderr)
        self.assertIn("missing edge internal/store -> engine", r.stderr)
        self.assertIn("scripts/layering.txt", r.stderr)
        self.assertIn("1 problem(s)", r.stderr)

    def test_test_only_edges_stay_out_of_code(self):
        self.write("engine/engine.cpp", '#include "internal/testing/fake.h"\n')
        r = self.run_check()
        self.assertEqual(r.returncode, 1)
        self.assertIn("engine/engine.cpp:1", r.stderr)
        self.assertNotIn("engine_test.cpp", r.stderr)
        self.assertIn("missing edge engine -> internal/testing", r.stderr)

    def test_package_missing_from_table_fails_asking_to_add_it(self):
        self.write("internal/localapi/client.cpp", '#include "base/error.h"\n')
        r = self.run_check()
        self.assertEqual(r.returncode, 1)
        self.assertIn("package internal/localapi is not in scripts/layering.txt", r.stderr)
        self.assertIn("add a line 'internal/localapi:", r.stderr)

    def test_include_of_unknown_directory_fails(self):
        self.write("engine/bad.cpp", '#include "nowhere/thing.h"\n')
        r = self.run_check()
        self.assertEqual(r.returncode, 1)
        self.assertIn('engine/bad.cpp:1: #include "nowhere/thing.h" names nowhere', r.stderr)

    def test_table_naming_an_unlisted_package_fails(self):
        self.write("scripts/layering.txt", TABLE + "engine: internal/typo\n")
        r = self.run_check()
        self.assertEqual(r.returncode, 1)
        self.assertIn("engine lists internal/typo, which is not a package", r.stderr)

    def test_build_and_hidden_directories_are_skipped(self):
        self.write("build/test/gen/x.cpp", '#include "engine/engine.h"\n')
        self.write(".git/hooks/y.cpp", '#include "engine/engine.h"\n')
        r = self.run_check()
        self.assertEqual(r.returncode, 0, r.stderr)

    def test_system_headers_only_where_allowed(self):
        self.write("base/fs.cpp", "#include <fcntl.h>\n#include <sys/stat.h>\n")
        self.write("engine/legacy_test.cpp", "#include <unistd.h>\n")
        self.write("engine/engine.cpp", "#include <stdlib.h>\n#include <vector>\n")
        r = self.run_check()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.write("engine/files.cpp", "#include <cstdio>\n  #include <sys/stat.h>\n")
        r = self.run_check()
        self.assertEqual(r.returncode, 1)
        self.assertIn("engine/files.cpp:2: #include <sys/stat.h>: operating-system headers", r.stderr)
        self.assertIn("1 problem(s)", r.stderr)

    def test_stale_system_exemption_fails(self):
        self.write("engine/legacy_test.cpp", "#include <vector>\n")
        r = self.run_check()
        self.assertEqual(r.returncode, 1)
        self.assertIn("engine/legacy_test.cpp: includes no operating-system header any more",
                      r.stderr)

    def test_undeclared_dependency_fails_naming_file_include_and_declaration(self):
        # The table allows engine -> internal/store, but the target does not link it.
        self.write("engine/engine_test.cpp", '#include "engine/engine.h"\n')
        self.write("engine/CMakeLists.txt", """\
            zuvi_library(engine SOURCES engine.cpp engine_x.cpp DEPS zuvi::base)
            zuvi_test(engine SOURCES engine_test.cpp DEPS zuvi::engine zuvi::testing)
            """)
        r = self.run_check()
        self.assertEqual(r.returncode, 1)
        self.assertIn('engine/engine.h:1: #include "internal/store/store.h": zuvi_engine does not '
                      'declare internal/store; add zuvi::store to the DEPS of zuvi_engine '
                      '(engine/CMakeLists.txt:1)', r.stderr)
        self.assertIn("1 problem(s)", r.stderr)  # once, though the test compiles it as well

    def test_test_target_must_declare_its_helpers(self):
        self.write("engine/CMakeLists.txt", """\
            zuvi_library(engine SOURCES engine.cpp engine_x.cpp DEPS zuvi::store)
            zuvi_test(engine SOURCES engine_test.cpp DEPS zuvi::engine)
            """)
        r = self.run_check()
        self.assertEqual(r.returncode, 1)
        self.assertIn('engine/engine_test.cpp:1: #include "internal/testing/fake.h": '
                      "zuvi_engine_test does not declare internal/testing; add zuvi::testing to "
                      "the DEPS of zuvi_engine_test (engine/CMakeLists.txt:2)", r.stderr)

    def test_public_dependencies_pass_on_and_private_ones_do_not(self):
        # engine includes base, which only zuvi::store links: fine while store links it PUBLIC.
        self.write("engine/engine_x.cpp", '#include "base/error.h"\n')
        r = self.run_check()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.write("internal/store/CMakeLists.txt",
                   "zuvi_library(store SOURCES store.cpp PRIVATE_DEPS zuvi::base)\n")
        r = self.run_check()
        self.assertEqual(r.returncode, 1)
        self.assertIn('engine/engine_x.cpp:1: #include "base/error.h": zuvi_engine does not '
                      "declare base", r.stderr)
        # store.h is a header of store that engine compiles: store must link base PUBLIC.
        self.assertIn('internal/store/store.h:1: #include "base/error.h": zuvi_store links base '
                      "only PRIVATE, but this header of it is compiled by zuvi_engine, which "
                      "cannot see base; move zuvi::base to the DEPS of zuvi_store "
                      "(internal/store/CMakeLists.txt:1)", r.stderr)

    def test_package_without_a_library_cannot_be_declared(self):
        self.write("internal/testing/CMakeLists.txt", "")
        r = self.run_check()
        self.assertEqual(r.returncode, 1)
        self.assertIn("no library target has sources in internal/testing, so zuvi_engine_test "
                      "cannot declare it", r.stderr)

    def test_declarations_follow_subdirectories_variables_loops_and_link_commands(self):
        self.write("engine/CMakeLists.txt", """\
            set(ENGINE_SOURCES engine.cpp  # the facade
                engine_x.cpp)
            function(unused)
              zuvi_library(${ARGV0} SOURCES nothing.cpp)
            endfunction()
            zuvi_library(engine SOURCES ${ENGINE_SOURCES})
            if(SOME_OPTION)
              target_link_libraries(zuvi_engine PUBLIC zuvi::store)
            endif()
            add_subdirectory(tests)
            """)
        self.write("engine/tests/CMakeLists.txt", """\
            foreach(name IN ITEMS engine)
              zuvi_test(${name} SOURCES ../${name}_test.cpp DEPS zuvi::${name} zuvi::testing)
            endforeach()
            """)
        r = self.run_check()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.write("engine/tests/CMakeLists.txt", """\
            zuvi_test(engine SOURCES ../engine_test.cpp DEPS zuvi::engine)
            """)
        r = self.run_check()
        self.assertEqual(r.returncode, 1)
        self.assertIn("zuvi_engine_test does not declare internal/testing", r.stderr)
        self.assertIn("(engine/tests/CMakeLists.txt:1)", r.stderr)

    def test_undeclared_line_excuses_an_include_until_it_is_declared(self):
        self.write("engine/CMakeLists.txt", """\
            zuvi_library(engine SOURCES engine.cpp engine_x.cpp DEPS zuvi::base)
            zuvi_test(engine SOURCES engine_test.cpp DEPS zuvi::engine zuvi::testing)
            """)
        self.write("scripts/layering.txt", TABLE + "@undeclared engine: internal/store\n")
        r = self.run_check()
        self.assertEqual(r.returncode, 0, r.stderr)
        for rel, text in CMAKE.items():
            self.write(rel, text)
        r = self.run_check()
        self.assertEqual(r.returncode, 1)
        self.assertIn("'@undeclared engine: internal/store' is no longer needed", r.stderr)

    def test_edge_to_a_higher_layer_fails_naming_the_line(self):
        cases = [
            # (added lines, the line number of the edge, the package, its layer, the target's)
            ("internal/store: engine\n", 9, "internal/store (internal)", "engine (engine)"),
            ("base: internal/store\n", 9, "base (base)", "internal/store (internal)"),
            # Tests may not reach up either: a fixture of a higher layer moves down.
            ("internal/store tests: engine\n", 9, "internal/store (internal)", "engine (engine)"),
        ]
        for added, number, package, target in cases:
            with self.subTest(added=added):
                self.write("scripts/layering.txt", TABLE + added)
                r = self.run_check()
                self.assertEqual(r.returncode, 1)
                self.assertIn(f"layering.txt:{number}: {package} lists {target}: a package may "
                              "not include one of a higher layer (base <- platform <- internal "
                              "<- engine)", r.stderr)
                self.assertIn("1 problem(s)", r.stderr)

    def test_layer_of_a_package_without_prefix_comes_from_its_section(self):
        sections = TABLE + textwrap.dedent("""\
            # ---- foundation ----
            platform: base
            gui: base
            # ---- programs ----
            engine/cmd: engine gui
            bench: engine gui
            """)
        self.write("scripts/layering.txt", sections)
        r = self.run_check()
        self.assertEqual(r.returncode, 0, r.stderr)
        # gui stands with platform, below the engine; bench with the engine's programs.
        self.write("scripts/layering.txt", sections + "gui: internal/store\n")
        r = self.run_check()
        self.assertEqual(r.returncode, 1)
        self.assertIn("layering.txt:15: gui (platform) lists internal/store (internal)", r.stderr)
        self.write("scripts/layering.txt", sections + "# ---- tools ----\ntools: base\n")
        r = self.run_check()
        self.assertEqual(r.returncode, 1)
        self.assertIn("tools has no layer", r.stderr)

    def test_table_without_layers_fails(self):
        self.write("scripts/layering.txt", TABLE.replace("@layers: base platform internal engine\n", ""))
        r = self.run_check()
        self.assertEqual(r.returncode, 1)
        self.assertIn("no '@layers:' line", r.stderr)

    def test_repository_table_is_well_formed(self):
        repo = os.path.dirname(os.path.dirname(SCRIPT))
        r = subprocess.run([sys.executable, SCRIPT, "--root", repo],
                           capture_output=True, text=True, check=False)
        self.assertNotIn("layering.txt:", r.stderr)
        self.assertNotIn("which is not a package of the table", r.stderr)


if __name__ == "__main__":
    unittest.main()
