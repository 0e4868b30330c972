"""`zelko config audit` and `zelko config dump` at a terminal against the local Zelko Cloud, whose
audit table holds the seeded history of every parameter."""

import json
import os
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from harness import Conversation, spawn  # noqa: E402
from test_config_commands import PROFILE, TIMEOUT, USER, ZelkoCloudTestCase  # noqa: E402

AUDIT_NAME = ("Please input a PS Name :", "-> ")
AUDIT_ANOTHER = "Audit another? (Y/n): "


class HistoryTestCase(ZelkoCloudTestCase):
    def run_command(self, command, *extra, **env):
        child = spawn(self.home, ["config", command, "--profile", PROFILE, *extra], timeout=TIMEOUT, user=USER,
                      **dict(self.zelko_env(), **env))
        self.addCleanup(lambda: child.isalive() and child.terminate(force=True))
        return Conversation(child)


class AuditTest(HistoryTestCase):
    def test_change_logs_in_local_time(self):
        # Nine hours east of UTC, written as a POSIX rule so no zone database is needed.
        conv = self.run_command("audit", TZ="JST-9")
        conv.answer(AUDIT_NAME, "/app/orders/db-password")
        conv.expect("Found 3 results.")
        conv.expect("Parameter: /app/orders/db-password", "Time: Wed Jan  8 18:00:00 2025",
                    "User: former.employee", "Action: PutParameter")
        conv.expect("Time: Mon Feb 10 20:20:00 2025", "User: jane.doe")
        conv.expect("Time: Wed Apr  2 12:00:00 2025", "User: ci-bot")
        # Enter means yes.
        conv.answer(AUDIT_ANOTHER, "")
        conv.answer(AUDIT_NAME, "/app/e2e-audit/never-written")
        conv.expect("No results found for: /app/e2e-audit/never-written")
        conv.answer(AUDIT_ANOTHER, "Y")
        # A deletion is part of the log.
        conv.answer(AUDIT_NAME, "/app/orders/legacy-endpoint")
        conv.expect("Found 2 results.", "User: jane.doe", "Action: DeleteParameter")
        conv.answer(AUDIT_ANOTHER, "n")
        out = self.finish(conv)
        # A history shows who changed what and when, never the values.
        self.assertNotIn("orders-dev-", out)


class DumpTest(HistoryTestCase):
    def setUp(self):
        super().setUp()
        self.work = tempfile.mkdtemp(prefix="zelko-dump-")
        self.addCleanup(shutil.rmtree, self.work, True)

    def expected(self, prefix):
        names = [p["Name"] for page in self.ssm.get_paginator("describe_parameters").paginate(
            ParameterFilters=[{"Key": "Path", "Option": "Recursive", "Values": [prefix]}]) for p in page["Parameters"]]
        return {n: self.ssm.get_parameter(Name=n, WithDecryption=False)["Parameter"]["Value"] for n in names}

    def test_prefix_to_a_file_replacing_it(self):
        out_file = os.path.join(self.work, "dump.json")
        with open(out_file, "w") as f:
            f.write("old content that must disappear " * 10)
        conv = self.run_command("dump", "--prefix", "/app/orders", "--out", out_file)
        self.finish(conv)
        with open(out_file) as f:
            text = f.read()
        dumped = json.loads(text)
        self.assertEqual(dumped, self.expected("/app/orders"))
        self.assertIn("/app/orders/db-password", dumped)
        # Secrets are written as stored (the emulator's stand-in for ciphertext), not decrypted.
        self.assertNotEqual(dumped["/app/orders/db-password"], "orders-dev-q8Vn4HsY")
        self.assertEqual(list(dumped), sorted(dumped))
        self.assertTrue(text.startswith('{\n    "/app/orders/'), text[:30])

    def test_asked_prefix_to_the_terminal(self):
        conv = self.run_command("dump")
        conv.answer(("Please input a Prefix to dump from:", "-> "), "/app/billing")
        out = self.finish(conv)
        body = out[out.index("{"):out.rindex("}") + 1]
        self.assertEqual(json.loads(body), self.expected("/app/billing"))


if __name__ == "__main__":
    unittest.main()
