"""The include check over src/: the tree as it stands passes, and each kind of upward include
is caught with the file and line that makes it."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
SCRIPT = os.path.join(ROOT, "scripts", "check_layers.py")


def check(src):
    run = subprocess.run([sys.executable, SCRIPT, src], capture_output=True, text=True, timeout=120)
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


if __name__ == "__main__":
    unittest.main()
