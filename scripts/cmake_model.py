"""The targets of the CMake build as scripts/check-layering needs them: each target's sources and
the targets it links, PUBLIC or PRIVATE.

Reads the build the way CMake does, from the top CMakeLists.txt down through add_subdirectory and
include, with each directory inheriting its parent's variables; foreach() bodies run once for each
item, function and macro bodies are skipped, and both branches of every if() are read (the check
must see every target any configuration builds). Understands zuvi_library, zuvi_headers,
zuvi_test, zuvi_executable, zuvi_bench and zuvi_fuzz_target (cmake/Zuvi.cmake), add_library,
add_executable, target_sources and target_link_libraries; other commands only matter through
set() and list(APPEND).
"""

import os
import re

ZUVI_HELPERS = {
    # helper: (target name pattern, the keyword whose dependencies it links PUBLIC, if any)
    "zuvi_library": ("zuvi_{}", "DEPS"),
    "zuvi_headers": ("zuvi_{}", "DEPS"),
    "zuvi_test": ("zuvi_{}_test", None),
    "zuvi_executable": ("{}", None),
    "zuvi_bench": ("zuvi_{}_bench", None),
    "zuvi_fuzz_target": ("zuvi_{}", None),
}
HELPER_KEYWORDS = {"SOURCES", "HEADERS", "DEPS", "PRIVATE_DEPS", "CASES_PER_SHARD"}
LIBRARY_KINDS = {"STATIC", "SHARED", "MODULE", "OBJECT", "INTERFACE"}
VISIBILITY = {"PUBLIC", "PRIVATE", "INTERFACE"}
LINK_WORDS = {"debug", "optimized", "general"}
VARIABLE = re.compile(r"\$\{([A-Za-z0-9_.+-]+)\}")


class Target:
    def __init__(self, name, kind, listfile, line):
        self.name = name
        self.kind = kind  # "library" or "program" (executables, tests, benchmarks)
        self.listfile = listfile  # where it is declared, relative to the root
        self.line = line
        self.sources = set()  # files of the tree, relative to the root
        self.public = []  # linked PUBLIC (or INTERFACE): users see them too
        self.private = []  # linked PRIVATE: only this target sees them
        self.dep_keyword = "DEPS"  # where a missing dependency goes in its declaration

    @property
    def is_library(self):
        return self.kind == "library"


class Model:
    def __init__(self, root):
        self.root = root
        self.targets = {}  # name -> Target
        self.aliases = {}  # zuvi::x -> zuvi_x
        self.errors = []

    def canonical(self, name):
        return self.aliases.get(name, name)

    def target(self, name):
        return self.targets.get(self.canonical(name))

    def links(self, target):
        """The targets of the tree that target links, each with whether it is linked PUBLIC."""
        out = []
        for public, names in ((True, target.public), (False, target.private)):
            for n in names:
                t = self.target(n)
                if t is not None:
                    out.append((t, public))
        return out


def _strip_comment(line):
    out = []
    quoted = False
    for i, ch in enumerate(line):
        if ch == '"' and (i == 0 or line[i - 1] != "\\"):
            quoted = not quoted
        if ch == "#" and not quoted:
            break
        out.append(ch)
    return "".join(out)


def _commands(text):
    """(name, arguments, line) of each command of a CMake file, in order."""
    lines = [_strip_comment(l) for l in text.splitlines()]
    flat = "\n".join(lines)
    pos = 0
    head = re.compile(r"([A-Za-z_][A-Za-z0-9_]*)\s*\(")
    while True:
        m = head.search(flat, pos)
        if not m:
            return
        depth = 1
        i = m.end()
        quoted = False
        while i < len(flat) and depth:
            ch = flat[i]
            if ch == '"' and flat[i - 1] != "\\":
                quoted = not quoted
            elif not quoted and ch == "(":
                depth += 1
            elif not quoted and ch == ")":
                depth -= 1
            i += 1
        body = flat[m.end():i - 1]
        args = [a[1:-1] if a.startswith('"') else a
                for a in re.findall(r'"(?:[^"\\]|\\.)*"|[^\s()]+', body)]
        yield m.group(1).lower(), args, flat.count("\n", 0, m.start()) + 1
        pos = i


BLOCKS = {"function": "endfunction", "macro": "endmacro", "foreach": "endforeach"}


def _block_end(commands, start):
    """The index of the command closing the block that commands[start] opens."""
    opener = commands[start][0]
    depth = 0
    for i in range(start, len(commands)):
        if commands[i][0] == opener:
            depth += 1
        elif commands[i][0] == BLOCKS[opener]:
            depth -= 1
            if depth == 0:
                return i
    return len(commands)


class _Reader:
    def __init__(self, model):
        self.model = model
        self.root = model.root

    def rel(self, path):
        return os.path.relpath(path, self.root)

    def expand(self, word, variables):
        for _ in range(10):
            new = VARIABLE.sub(lambda m: variables.get(m.group(1), m.group(0)), word)
            if new == word:
                break
            word = new
        return word

    def words(self, args, variables):
        out = []
        for a in args:
            # An unquoted list variable expands to several words.
            out.extend(w for w in self.expand(a, variables).split(";") if w)
        return out

    def source(self, directory, word):
        """The tree file a SOURCES word names, or None for one outside the tree. A generated file
        (a path still holding a variable, or one in the build tree) counts as a file of the
        package its path ends in, so that the target generating headers provides that package."""
        if word.startswith("$<"):
            return None
        if os.path.isabs(word) and word.startswith(self.root + os.sep):
            word = os.path.relpath(word, directory)
        if "${" not in word and not os.path.isabs(word):
            return os.path.normpath(os.path.join(self.rel(directory), word))
        parts = word.replace("\\", "/").split("/")
        for i in range(len(parts) - 1):
            candidate = "/".join(parts[i:])
            if "${" in candidate or "/" not in candidate:
                continue
            if os.path.isdir(os.path.join(self.root, os.path.dirname(candidate))):
                return os.path.normpath(candidate)
        return None

    def read_dir(self, directory, variables):
        path = os.path.join(directory, "CMakeLists.txt")
        variables["CMAKE_CURRENT_SOURCE_DIR"] = directory
        if os.path.isfile(path):
            self.read_file(path, directory, variables)

    def read_file(self, path, directory, variables):
        with open(path, encoding="utf-8") as f:
            self.run(list(_commands(f.read())), path, directory, variables)

    def run(self, commands, path, directory, variables):
        i = 0
        while i < len(commands):
            name, args, line = commands[i]
            if name in BLOCKS:
                end = _block_end(commands, i)
                if name == "foreach" and args:
                    for item in self.loop_items(args[1:], variables):
                        variables[args[0]] = item
                        self.run(commands[i + 1:end], path, directory, variables)
                i = end + 1  # function and macro bodies are skipped
                continue
            self.command(name, args, path, line, directory, variables)
            i += 1

    def loop_items(self, args, variables):
        words = self.words(args, variables)
        if words[:1] == ["RANGE"]:
            numbers = [int(w) for w in words[1:] if w.lstrip("-").isdigit()]
            if len(numbers) == 1:
                return [str(n) for n in range(numbers[0] + 1)]
            if len(numbers) >= 2:
                return [str(n) for n in range(numbers[0], numbers[1] + 1,
                                              numbers[2] if len(numbers) > 2 else 1)]
            return []
        if words[:2] == ["IN", "LISTS"]:
            return [w for v in words[2:] for w in variables.get(v, "").split(";") if w]
        if words[:2] == ["IN", "ITEMS"]:
            return words[2:]
        return words

    def command(self, name, args, path, line, directory, variables):
        model = self.model
        words = self.words(args, variables)
        if name == "set" and words:
            values = words[1:]
            if "CACHE" in values:
                values = values[:values.index("CACHE")]
            if "PARENT_SCOPE" in values:
                return
            variables[words[0]] = ";".join(values)
        elif name == "list" and len(words) >= 2 and words[0] == "APPEND":
            old = variables.get(words[1], "")
            variables[words[1]] = ";".join(([old] if old else []) + words[2:])
        elif name == "add_subdirectory" and words:
            sub = os.path.join(directory, words[0])
            self.read_dir(sub, dict(variables))
        elif name == "include" and words:
            sub = os.path.join(directory, words[0])
            if os.path.isfile(sub):
                self.read_file(sub, directory, variables)
        elif name in ZUVI_HELPERS and words:
            pattern, public_key = ZUVI_HELPERS[name]
            library = name in ("zuvi_library", "zuvi_headers")
            t = self.declare(pattern.format(words[0]), "library" if library else "program", path,
                             line)
            if library:
                model.aliases[f"zuvi::{words[0]}"] = t.name
            key = None
            for w in words[1:]:
                if w in HELPER_KEYWORDS:
                    key = w
                elif key in ("SOURCES", "HEADERS"):
                    self.add_source(t, directory, w)
                elif key == "DEPS":
                    (t.public if public_key == "DEPS" else t.private).append(w)
                elif key == "PRIVATE_DEPS":
                    t.private.append(w)
        elif name in ("add_library", "add_executable") and words:
            if len(words) >= 3 and words[1] == "ALIAS":
                model.aliases[words[0]] = words[2]
                return
            if "IMPORTED" in words:
                return
            t = self.declare(words[0], "library" if name == "add_library" else "program", path,
                             line)
            t.dep_keyword = None
            for w in words[1:]:
                if w not in LIBRARY_KINDS and w not in ("EXCLUDE_FROM_ALL", "WIN32"):
                    self.add_source(t, directory, w)
        elif name == "target_sources" and words:
            t = model.target(words[0])
            if t is not None:
                for w in words[1:]:
                    if w not in VISIBILITY:
                        self.add_source(t, directory, w)
        elif name == "target_link_libraries" and words:
            t = model.target(words[0])
            if t is None:
                return
            public = True  # the plain signature passes its libraries on, as PUBLIC does
            for w in words[1:]:
                if w in VISIBILITY:
                    public = w != "PRIVATE"
                elif w not in LINK_WORDS:
                    (t.public if public and t.is_library else t.private).append(w)

    def declare(self, name, kind, path, line):
        if "${" in name:
            return Target(name, kind, self.rel(path), line)  # a helper's own body; never kept
        if name in self.model.targets:
            self.model.errors.append(f"{self.rel(path)}:{line}: target {name} declared twice")
        t = Target(name, kind, self.rel(path), line)
        self.model.targets[name] = t
        return t

    def add_source(self, target, directory, word):
        src = self.source(directory, word)
        if src is not None:
            target.sources.add(src)


def read(root):
    """The targets of the build rooted at root (its CMakeLists.txt)."""
    model = Model(root)
    if not os.path.isfile(os.path.join(root, "CMakeLists.txt")):
        model.errors.append("CMakeLists.txt: missing at the root of the tree")
        return model
    _Reader(model).read_dir(root, {"PROJECT_SOURCE_DIR": root, "CMAKE_SOURCE_DIR": root})
    return model
