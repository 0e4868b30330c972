"""The README's demo job, scripts/run.sh, as a newcomer meets it: it starts the local Zelko Cloud,
runs zelko in a throw-away HOME under /tmp, opens its shell there when a terminal is attached,
and leaves nothing behind. The script runs from a copy of the scripts, the cloud fixture and
Zelko Cloud's install (which the fixture deploys),
with cmake and zelko played by fakes on PATH, so nothing is built."""

import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

import pexpect

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
FAKE_ZELKO = "#!/bin/sh\necho \"fake zelko: $*\"\n"


class RunScriptTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="zelko-run-")
        self.addCleanup(shutil.rmtree, self.root, True)
        shutil.copytree(os.path.join(ROOT, "scripts"), os.path.join(self.root, "scripts"))
        shutil.copytree(os.path.join(ROOT, "tests", "fixtures", "zelko_cloud"),
                        os.path.join(self.root, "tests", "fixtures", "zelko_cloud"),
                        ignore=shutil.ignore_patterns("__pycache__"))
        # the local cloud is installed from the example organisation file by cloud/install (at
        # the version of CMakeLists.txt), and its front runs the back end's functions from
        # cloud/backend
        shutil.copytree(os.path.join(ROOT, "cloud"), os.path.join(self.root, "cloud"),
                        ignore=shutil.ignore_patterns("__pycache__", "tests"))
        shutil.copy(os.path.join(ROOT, "CMakeLists.txt"), self.root)
        fakes = os.path.join(self.root, "fakes")
        os.makedirs(fakes)
        for name, text in (("cmake", "#!/bin/sh\nexit 0\n"), ("zelko", FAKE_ZELKO)):
            with open(os.path.join(fakes, name), "w") as f:
                f.write(text)
            os.chmod(os.path.join(fakes, name), 0o755)
        self.tmp = tempfile.mkdtemp(prefix="zelko-run-tmp-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        # The demo's HOME goes under this test's own folder, so that what it leaves behind is
        # not confused with a demo another run on the machine has open.
        self.env = dict(os.environ, PATH=fakes + ":" + os.environ.get("PATH", "/usr/bin:/bin"),
                        ZELKO_PYTHON=sys.executable, PYTHONDONTWRITEBYTECODE="1", TMPDIR=self.tmp)

    def hang_up(self, child):
        """Ends a run still going as a closed terminal would, giving it time to clean up."""
        if child.isalive():
            child.kill(signal.SIGHUP)
            child.expect([pexpect.EOF, pexpect.TIMEOUT], timeout=30)
            child.terminate(force=True)

    def demo_folders(self):
        return set(glob.glob(os.path.join(self.tmp, "zelko-demo-*")))

    def test_without_a_terminal_the_demo_runs_and_leaves_nothing_behind(self):
        before = self.demo_folders()
        done = subprocess.run(["bash", os.path.join(self.root, "scripts", "run.sh")], env=self.env,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=240)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("fake zelko: config put --profile zelko-dev", done.stdout)
        self.assertIn("fake zelko: config audit --profile zelko-dev", done.stdout)
        match = re.search(r"AWS CLI profiles .* in (%s/zelko-demo-\w+)/\.aws" % re.escape(self.tmp), done.stdout)
        self.assertIsNotNone(match, done.stdout)
        self.assertFalse(os.path.exists(match.group(1)))
        self.assertEqual(self.demo_folders() - before, set())

    def test_the_demo_shell_starts_in_the_demo_home_and_ending_it_cleans_up(self):
        child = pexpect.spawn("bash", [os.path.join(self.root, "scripts", "run.sh")], env=self.env,
                              encoding="utf-8", timeout=240, dimensions=(40, 200))
        self.addCleanup(self.hang_up, child)
        child.expect(r"A shell in the demo HOME")
        child.expect(r"Exit to stop the cloud\.")
        child.sendline('echo "HERE=$PWD HOME=$HOME"')
        child.expect(r"HERE=(/\S+) HOME=(/\S+)")
        here, home = child.match.group(1), child.match.group(2)
        self.assertEqual(here, home)
        self.assertTrue(home.startswith(os.path.join(self.tmp, "zelko-demo-")), home)
        child.sendline("exit")
        child.expect(pexpect.EOF)
        child.close()
        self.assertEqual(child.exitstatus, 0, child.before)
        self.assertFalse(os.path.exists(home))


if __name__ == "__main__":
    unittest.main()
