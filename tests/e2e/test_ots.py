"""`zelko ots put` and `zelko ots get` as two colleagues meet them: one stores a secret in the
organisation's utility account and passes on the secret id, the other reads it once."""

import os
import re
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from zelko_e2e.run import spawn  # noqa: E402
from zelko_e2e.terminal import Conversation  # noqa: E402
from test_bastion_sessions import bastion_record  # noqa: E402
from test_config_commands import TIMEOUT, USER, ZelkoCloudTestCase  # noqa: E402

VALUE_PROMPT = "Please input a value to share: "
HOURS_PROMPT = "Select # of hours before value auto-expires: "
ID_PROMPT = "Please input the secret id you wish to fetch: "
ERASE = "\x7f" * 4  # clears the pre-filled answer of the hours question


class OneTimeSecretTest(ZelkoCloudTestCase):
    def setUp(self):
        super().setUp()
        # A bastion user without MFA: the utility account is reached by assuming its role.
        self.home.write_defaults(bastion_record("ci-bot", "zelko-bastion-ci-bot", mfa_enabled=False))
        self.utility_ssm = self.seeded.client("utility", "ssm")

    def ots(self, command, *args):
        child = spawn(self.home, ["ots", command] + list(args), timeout=TIMEOUT, user=USER, **self.zelko_env())
        self.addCleanup(lambda: child.isalive() and child.terminate(force=True))
        return Conversation(child)

    def put(self, value, hours, status=0, args=()):
        conv = self.ots("put", *args)
        conv.answer(VALUE_PROMPT, value)
        conv.answer(HOURS_PROMPT, ERASE + hours)
        return self.finish(conv, status)

    def get(self, secret_id, status=0, args=()):
        conv = self.ots("get", *args)
        conv.answer(ID_PROMPT, secret_id)
        return self.finish(conv, status)

    def stored_secrets(self):
        pages = self.utility_ssm.get_paginator("describe_parameters").paginate(
            ParameterFilters=[{"Key": "Path", "Option": "Recursive", "Values": ["/zelko/ots"]}])
        return {p["Name"] for page in pages for p in page["Parameters"]}

    def test_a_secret_is_read_once(self):
        before = self.stored_secrets()
        out = self.put("db password: hunter2", "1.5")
        self.assertIn("To share this secret, recipients will need the following", out)
        self.assertIn("Value successfully stored, it will expire in 1.5 hours, or when retrieved.", out)
        secret_id = re.search(r"Secret Id -> ([a-z]{14}--[a-z]{14})", out).group(1)
        # The recipient's command, ready to paste, as the web page hands it over.
        self.assertIn("Command -> zelko ots get " + secret_id, out)
        key = secret_id.split("--")[0]
        self.assertEqual(self.stored_secrets() - before, {"/zelko/ots/" + key})
        stored = self.utility_ssm.get_parameter(Name="/zelko/ots/" + key)["Parameter"]
        self.assertNotIn("hunter2", stored["Value"])

        out = self.get(secret_id)
        self.assertIn("Retrieved Value: db password: hunter2", out)
        self.assertIn("This value has been deleted and can no longer be retrieved.", out)
        self.assertNotIn("/zelko/ots/" + key, self.stored_secrets())

        out = self.get(secret_id)
        self.assertIn("The value associated with the provided ID does not exist, has already been retrieved, or has "
                      "expired.", out)
        self.assertNotIn("hunter2", out)

    def test_a_user_signed_in_through_a_local_profile_shares_secrets(self):
        # The profile's own credentials reach the utility account (by assuming its role there).
        profile = ["--profile", "zelko-dev"]
        out = self.put("shared through a profile", "2", args=profile)
        self.assertIn("Value successfully stored, it will expire in 2.0 hours, or when retrieved.", out)
        secret_id = re.search(r"Secret Id -> ([a-z]{14}--[a-z]{14})", out).group(1)
        self.assertIn("/zelko/ots/" + secret_id.split("--")[0], self.stored_secrets())
        # A colleague signed in through the bastion reads it from the same place, once.
        self.assertIn("Retrieved Value: shared through a profile", self.get(secret_id))
        out = self.get(secret_id, args=profile)
        self.assertIn("The value associated with the provided ID does not exist", out)

    def test_hours_and_ids_are_checked_before_anything_is_stored(self):
        before = self.stored_secrets()
        cases = [
            ("abc", "You must provide a number of hours for when this secret should expire. No strings accepted."),
            ("48.5", "You may not specify an expiration time more than 48 hours in the future."),
            ("0", "You must specify an expiration time more than 0 hours in the future."),
            ("0.0", "You must specify an expiration time more than 0 hours in the future."),
        ]
        for hours, message in cases:
            with self.subTest(hours=hours):
                out = self.put("never stored", hours, status=1)
                self.assertIn(message, out)
        self.assertEqual(self.stored_secrets(), before)
        self.assertIn("it will expire in 48.0 hours", self.put("the longest allowed", "48"))

        for secret_id in ("nodashesatall", "a--b--c"):
            with self.subTest(secret_id=secret_id):
                self.assertIn("Provided secret id is not a valid format.", self.get(secret_id, status=1))


if __name__ == "__main__":
    unittest.main()
