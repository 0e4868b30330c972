"""What zelko writes is what zelko then reads: a parameter put through zelko against the local
Zelko Cloud with its back end shows in the full-screen list, in name completion of a fresh run,
in its audit trail, in a dump, among the restorable values and in the web interface's name
list, as it does against an organisation's real Zelko Cloud."""

import json
import os
import re
import shutil
import sys
import tempfile
import unittest
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from zelko_e2e.run import spawn, wait_for  # noqa: E402
from test_config_commands import (ADD_ANOTHER, DESCRIPTION, GET_ANOTHER, GET_NAME, LAYOUT, PROFILE,  # noqa: E402
                                  PUT_NAME, SECRET, TIMEOUT, USER, ZelkoCloudTestCase, moto, value_prompt)
from test_config_history import AUDIT_ANOTHER, AUDIT_NAME, RESTORE_NAME, HistoryTestCase  # noqa: E402
from test_config_list import BOTTOM_STATUS, names_on  # noqa: E402
from test_ui import KEY_HEADER, free_port  # noqa: E402

NAME = "/app/newcomer/api-token"
FIRST, SECOND = "tok-first-Q2w9", "tok-second-Z7k4"
DESCRIPTION_TEXT = "Token of the newcomer service"


class BackEndTest(HistoryTestCase):
    """zelko against the back end's front, with the profile user of the dev account."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.back_end = moto.start_back_end(cls.server)

    @classmethod
    def tearDownClass(cls):
        cls.back_end.stop()
        super().tearDownClass()

    def setUp(self):
        super().setUp()
        moto.write_aws_config(self.home.path, self.seeded, endpoint=self.back_end.url)
        self.addCleanup(lambda: self.assertEqual(self.back_end.failures, []))

    def zelko_env(self, endpoint=None):
        return ZelkoCloudTestCase.zelko_env(self, endpoint or self.back_end.url)

    def put_secret(self, value, existing=False):
        conv = self.start("put")
        conv.answer(PUT_NAME, NAME)
        conv.answer(value_prompt(NAME), value)
        conv.answer(DESCRIPTION, DESCRIPTION_TEXT)
        # Over a secret that exists, yes is the default the question offers.
        conv.answer(SECRET[:1] + ("(Y/n)",) + SECRET[2:] if existing else SECRET, "y")
        conv.answer(ADD_ANOTHER, "n")
        self.finish(conv)

    def test_a_parameter_put_through_zelko_is_found_everywhere(self):
        self.put_secret(FIRST)
        self.assertEqual(self.stored(NAME)["value"], FIRST)

        # Name completion in a fresh run, from the name cache the back end keeps.
        conv = self.start("get")
        conv.expect(*GET_NAME)
        # The question for names changed since the last run may still be on its way (on an
        # installation without the name cache's index of changes it takes two requests):
        # completion takes its answer once it has arrived.
        conv.send("newcomer/api-t")
        self.assertTrue(wait_for(lambda: conv.completes("\t", NAME), TIMEOUT), conv.transcript)
        conv.send("\r")
        conv.expect("Value: " + FIRST)
        conv.answer(GET_ANOTHER, "n")
        self.finish(conv)

        # Its audit trail names the writer: the profile's IAM user.
        conv = self.run_command("audit")
        conv.answer(AUDIT_NAME, NAME)
        conv.expect("Found 1 results.", "Parameter: " + NAME, "User: zelko-ci", "Action: PutParameter")
        conv.answer(AUDIT_ANOTHER, "n")
        self.assertNotIn(FIRST, self.finish(conv))

        # A dump of its namespace holds it.
        out_file = os.path.join(self.home.path, "dump.json")
        self.finish(self.run_command("dump", "--prefix", "/app/newcomer", "--out", out_file))
        with open(out_file) as f:
            self.assertEqual(list(json.load(f)), [NAME])

        # A second version; the earlier one is restorable, decrypted from the audit table's ciphertext.
        self.put_secret(SECOND, existing=True)
        conv = self.run_command("restore")
        conv.answer(RESTORE_NAME, NAME)
        conv.expect(SECOND, FIRST)
        conv.answer(("Select an item number to restore:", "-> "), "1")
        conv.answer(("Are you sure you want to restore item #1", "(y/N)", "-> "), "y")
        conv.expect("Restore was successful")
        self.finish(conv)
        self.assertEqual((self.stored(NAME)["value"], self.stored(NAME)["version"]), (FIRST, 3))

        self.found_in_the_list()
        self.found_by_the_web_interface()

    def found_in_the_list(self):
        if not shutil.which("tmux"):
            return
        term = self.open_terminal("list", width=120, height=40)
        screen = term.wait_for(lambda s: BOTTOM_STATUS in s and NAME in names_on(s), "the new name in the list",
                               timeout=TIMEOUT)
        self.assertEqual(names_on(screen), sorted(names_on(screen)))
        term.keys("Tab", "BSpace")
        term.type(":q")
        term.keys("Enter")
        self.assertEqual(self.outcome(term)[0], 0)

    def found_by_the_web_interface(self):
        port = free_port()
        # The resource alone, with the profile, runs the interface.
        child = spawn(self.home, ["ui", "--profile", PROFILE], timeout=TIMEOUT, user=USER,
                      **dict(self.zelko_env(), ZELKO_UI_PORT=str(port), ZELKO_UI_NO_BROWSER="true"))
        self.addCleanup(lambda: child.isalive() and child.terminate(force=True))
        child.expect(r"http://127\.0\.0\.1:\d+/#key=([0-9a-f]{64})")
        key = child.match.group(1)

        def get(path, headers=None):
            request = urllib.request.Request("http://127.0.0.1:%d%s" % (port, path),
                                             headers=dict(headers or {}, **{KEY_HEADER: key}))
            with urllib.request.urlopen(request, timeout=TIMEOUT) as answer:
                return json.loads(answer.read().decode())

        user = get("/user/user")
        self.assertEqual(user["name"], PROFILE)
        # The environment of a profile is the profile's own account.
        role = {"account_id": LAYOUT.account_id("dev"), "run_env": {"env": "dev", "account_id": None},
                "role": user["role"], "provider_name": "profile", "profile": PROFILE}
        names = get("/config/names", {"ActiveRole": json.dumps(role), "ActiveRegion": "us-east-1"})["data"]["names"]
        self.assertIn(NAME, names)


if __name__ == "__main__":
    unittest.main()
