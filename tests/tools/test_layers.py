"""The include check over src/: the tree as it stands passes, and each kind of upward include
is caught with the file and line that makes it. The check and the build read one table
(cmake/layers.txt); the build's include roots hold exactly what it allows, so an upward include
fails to compile."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
SCRIPT = os.path.join(ROOT, "scripts", "check_layers.py")


TABLE = os.path.join(ROOT, "cmake", "layers.txt")
BUILD_DIR = os.environ.get("ZELKO_BUILD_DIR")
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import check_layers  # noqa: E402


def check(src, table=None):
    args = [sys.executable, SCRIPT] + (["--layers", table] if table else []) + [src]
    run = subprocess.run(args, capture_output=True, text=True, timeout=120)
    return run.returncode, run.stdout + run.stderr


class Tree:
    """A throw-away src/ with a few files in it."""

    def __init__(self, files):
        self.dir = tempfile.TemporaryDirectory()
        self.src = os.path.join(self.dir.name, "src")
        for rel, text in files.items():
            path = os.path.join(self.src, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)

    def __enter__(self):
        return self.src

    def __exit__(self, *exc):
        self.dir.cleanup()


# A minimal tree with one header in each layer that the cases include.
BASE = {
    "util/text.hpp": "#pragma once\n",
    "io/output.hpp": '#pragma once\n#include "util/text.hpp"\n',
    "aws/client.hpp": '#pragma once\n#include "util/text.hpp"\n',
    "data/roles.hpp": '#pragma once\n#include "aws/client.hpp"\n',
    "settings/defaults.hpp": '#pragma once\n#include "data/roles.hpp"\n#include "io/output.hpp"\n',
    "auth/vault.hpp": '#pragma once\n#include "settings/defaults.hpp"\n',
    "svc/service.hpp": '#pragma once\n#include "auth/vault.hpp"\n',
    "web/server.hpp": '#pragma once\n#include "svc/service.hpp"\n',
    "obs/report.hpp": '#pragma once\n#include "svc/service.hpp"\n',
    "cli/vocabulary.hpp": '#pragma once\n#include "util/text.hpp"\n',
    "cli/parsed_args.hpp": '#pragma once\n#include "cli/vocabulary.hpp"\n',
    "cli/factories.hpp": '#pragma once\n',
    "commands/get.cpp": '#include "cli/vocabulary.hpp"\n#include "cli/parsed_args.hpp"\n#include "web/server.hpp"\n'
                        '#include "obs/report.hpp"\n#include "build_settings.hpp"\n',
    "main.cpp": '#include "cli/factories.hpp"\n#include "commands/get.cpp"\n',
}


class LayerCheck(unittest.TestCase):
    def test_the_tree_passes(self):
        code, out = check(os.path.join(ROOT, "src"))
        self.assertEqual(code, 0, out)

    def test_a_tree_in_order_passes(self):
        with Tree(BASE) as src:
            code, out = check(src)
        self.assertEqual(code, 0, out)

    def test_upward_includes_are_named(self):
        cases = [
            # (file, its text, what the report must name)
            ("util/paths.cpp", '#include "util/text.hpp"\n#include "io/output.hpp"\n', "util/paths.cpp:2"),
            ("util/args.hpp", '#include "cli/vocabulary.hpp"\n', "util/args.hpp:1"),
            ("io/input.hpp", '#include "data/roles.hpp"\n', "io/input.hpp:1"),
            ("aws/sso.cpp", '#include "io/output.hpp"\n', "aws/sso.cpp:1"),
            ("settings/store.cpp", '#include "svc/service.hpp"\n', "settings/store.cpp:1"),
            ("settings/roles.hpp", '#  include "auth/vault.hpp"\n', "settings/roles.hpp:1"),
            ("auth/lock.cpp", '#include "svc/service.hpp"\n', "auth/lock.cpp:1"),
            ("svc/limits.cpp", '#include "cli/vocabulary.hpp"\n', "svc/limits.cpp:1"),
            ("web/x.cpp", '#include "obs/report.hpp"\n', "web/x.cpp:1"),
            ("obs/x.cpp", '#include "web/server.hpp"\n', "obs/x.cpp:1"),
            ("commands/put.cpp", '#include "cli/vocabulary.hpp"\n#include "cli/factories.hpp"\n', "commands/put.cpp:2"),
            # Relative spellings resolve to the folder they reach.
            ("data/dao.cpp", '#include "../settings/defaults.hpp"\n', "data/dao.cpp:1"),
        ]
        for rel, text, named in cases:
            with self.subTest(rel=rel):
                with Tree(dict(BASE, **{rel: text})) as src:
                    code, out = check(src)
                self.assertEqual(code, 1, out)
                self.assertIn(named + ":", out)
                self.assertEqual(len([l for l in out.splitlines() if ": " in l and ":" in l.split(" ")[0]]), 1, out)

    def test_missing_headers_and_unknown_folders_fail(self):
        with Tree(dict(BASE, **{"svc/a.cpp": '#include "svc/gone.hpp"\n'})) as src:
            code, out = check(src)
        self.assertEqual(code, 1, out)
        self.assertIn('svc/a.cpp:1: includes "svc/gone.hpp"', out)
        with Tree(dict(BASE, **{"misc/a.cpp": "\n"})) as src:
            code, out = check(src)
        self.assertEqual(code, 1, out)
        self.assertIn("misc/ is not a known layer", out)


    def test_the_table_decides(self):
        # The same upward include passes under a table that puts svc below data, and an include
        # the usual table allows fails under one that takes it away.
        with open(TABLE) as f:
            text = f.read()
        with tempfile.TemporaryDirectory() as d:
            looser = os.path.join(d, "looser.txt")
            with open(looser, "w") as f:
                f.write("util\nio util\naws util\nsvc aws\ndata aws svc\nsettings io data\nauth settings\n"
                        "web auth\nobs auth\ncommands web obs cli/vocabulary.hpp cli/parsed_args.hpp\ncli commands\n")
            with Tree(dict(BASE, **{"data/dao.cpp": '#include "svc/service.hpp"\n',
                                    "svc/service.hpp": "#pragma once\n"})) as src:
                self.assertEqual(check(src)[0], 1)
                code, out = check(src, looser)
            self.assertEqual(code, 0, out)
            stricter = os.path.join(d, "stricter.txt")
            with open(stricter, "w") as f:
                f.write(text.replace("commands  web obs cli/vocabulary.hpp cli/parsed_args.hpp", "commands  web obs"))
            with Tree(BASE) as src:
                code, out = check(src, stricter)
        self.assertEqual(code, 1, out)
        self.assertIn("commands/get.cpp:1: commands/ includes cli/vocabulary.hpp", out)

    def test_a_table_naming_a_folder_before_it_is_listed_is_refused(self):
        with tempfile.TemporaryDirectory() as d:
            bad = os.path.join(d, "bad.txt")
            with open(bad, "w") as f:
                f.write("util\ndata aws\naws util\n")
            with Tree(BASE) as src:
                code, out = check(src, bad)
        self.assertNotEqual(code, 0)
        self.assertIn("bad.txt:2: data uses aws, which is not listed before it", out)


@unittest.skipUnless(BUILD_DIR, "needs ZELKO_BUILD_DIR, the build tree whose include roots are checked")
class IncludeRoots(unittest.TestCase):
    """What the compiler of each folder's sources can find."""

    def setUp(self):
        self.below, self.readable = check_layers.read_table(TABLE)
        self.roots = os.path.join(BUILD_DIR, "include")
        self.src = os.path.realpath(os.path.join(ROOT, "src"))

    def test_each_root_holds_exactly_the_folders_and_headers_its_layer_may_use(self):
        for folder, uses in self.below.items():
            with self.subTest(folder=folder):
                root = os.path.join(self.roots, folder)
                reads = {h for (reader, _), hs in self.readable.items() if reader == folder for h in hs}
                want = {folder} | uses | {h.split("/", 1)[0] for h in reads}
                self.assertEqual(set(os.listdir(root)), want)
                for name in {folder} | uses:
                    link = os.path.join(root, name)
                    self.assertTrue(os.path.islink(link), link)
                    self.assertEqual(os.path.realpath(link), os.path.join(self.src, name))
                for above in {h.split("/", 1)[0] for h in reads}:
                    # A folder above is there only as the headers that may be read, not whole.
                    self.assertFalse(os.path.islink(os.path.join(root, above)))
                    self.assertEqual({above + "/" + n for n in os.listdir(os.path.join(root, above))},
                                     {h for h in reads if h.startswith(above + "/")})

    def test_an_include_from_above_does_not_compile(self):
        compiler = os.environ.get("ZELKO_CXX") or shutil.which("c++")
        if not compiler:
            self.skipTest("no C++ compiler")
        below = os.path.join(self.roots, "data")

        def a_header(folder):
            return folder + "/" + sorted(n for n in os.listdir(os.path.join(self.src, folder)) if n.endswith(".hpp"))[0]

        # (the line, whether it compiles in data/): data and what it uses, then what it may not.
        cases = [('#include "%s"\n' % a_header(f), True) for f in ("util", "aws", "data")]
        cases += [('#include "%s"\n' % a_header(f), False) for f in ("io", "settings", "svc", "cli")]
        for line, compiles in cases:
            with self.subTest(line=line.strip()):
                run = subprocess.run([compiler, "-std=c++20", "-E", "-I", below, "-I",
                                      os.path.join(BUILD_DIR, "generated"), "-x", "c++", "-o", os.devnull, "-"],
                                     input=line, capture_output=True, text=True, timeout=120)
                self.assertEqual(run.returncode == 0, compiles, run.stderr[-2000:])
                if not compiles:
                    self.assertIn("No such file or directory", run.stderr)


if __name__ == "__main__":
    unittest.main()
