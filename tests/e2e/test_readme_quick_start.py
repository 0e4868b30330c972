"""The README's quick-start script, copied out of the README and run as it is written, with
zelko on the PATH and nothing configured but an AWS CLI profile of the local Zelko Cloud."""

import json
import os
import re
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "fixtures"))

from zelko_cloud import moto, seed  # noqa: E402
from zelko_e2e.case import ZelkoTestCase  # noqa: E402
from zelko_e2e.run import ZELKO_BIN  # noqa: E402

README = os.path.join(HERE, "..", "..", "README.md")


def quick_start_script():
    with open(README) as f:
        text = f.read()
    found = re.search(r"<!-- quick-start-script -->\n```sh\n(.*?)```", text, re.S)
    if not found:
        raise AssertionError("the README has no quick-start script")
    return found.group(1)


class QuickStartTest(ZelkoTestCase):
    def test_the_script_runs_as_written(self):
        script = self.home.file("quick-start.sh")
        with open(script, "w") as f:
            f.write(quick_start_script())
        values = seed.LAYOUT.latest_values("dev")
        with moto.zelko_cloud() as (_server, seeded):
            moto.write_aws_config(self.home.path, seeded)
            env = self.home.env(**moto.shell_env(seeded, self.home.path))
            env["PATH"] = os.path.dirname(os.path.abspath(ZELKO_BIN)) + os.pathsep + env["PATH"]
            env.pop("AWS_PROFILE", None)
            r = subprocess.run(["sh", script], capture_output=True, text=True, env=env, timeout=120,
                               stdin=subprocess.DEVNULL)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        exported, _, ran = r.stdout.rpartition("}\n")
        self.assertEqual(json.loads(exported + "}"),
                         {"HOST": values["/shared/db/host"], "PORT": values["/shared/db/port"]})
        self.assertEqual(ran, "database at %s:%s\n" % (values["/shared/db/host"], values["/shared/db/port"]))


if __name__ == "__main__":
    unittest.main()
