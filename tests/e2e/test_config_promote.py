"""`zelko config promote`: a bastion user copies the plain parameters under a prefix from the
environment they work in to another environment their role may use, and what arrived there is
read back from that environment's account."""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from zelko_e2e.run import spawn  # noqa: E402
from zelko_e2e.terminal import Conversation  # noqa: E402
from test_bastion_sessions import bastion_record  # noqa: E402
from test_config_commands import TIMEOUT, USER, ZelkoCloudTestCase  # noqa: E402

PREFIX_PROMPT = ("Please input a namespace prefix to promote: (i.e. /app/foo/):", "-> ")
DESTINATION = ("Please select the destination environment.", "Options: ['qa', 'prod']", "-> ")


class PromoteTest(ZelkoCloudTestCase):
    def setUp(self):
        super().setUp()
        self.home.write_defaults(bastion_record("ci-bot", "zelko-bastion-ci-bot", mfa_enabled=False))
        self.qa = self.seeded.client("qa", "ssm")

    def promote(self, *extra):
        child = spawn(self.home, ["config", "promote"] + list(extra), timeout=TIMEOUT, user=USER,
                      **self.zelko_env())
        self.addCleanup(lambda: child.isalive() and child.terminate(force=True))
        return Conversation(child)

    def in_qa(self, name):
        try:
            return self.qa.get_parameter(Name=name, WithDecryption=True)["Parameter"]
        except self.qa.exceptions.ParameterNotFound:
            return None

    def test_plain_parameters_are_copied_and_encrypted_ones_skipped(self):
        # Asked about in the order Parameter Store lists them (here: the order they were made).
        self.put_parameter("/app/promo-e2e/flags", "a,b")
        self.put_parameter("/app/promo-e2e/token", "dev-token", key="app")
        self.put_parameter("/app/promo-e2e/url", "https://dev.example.com", description="Service URL")
        conv = self.promote()
        # Nothing under the first answer: asked again.
        conv.answer(PREFIX_PROMPT, "/app/promo-e2e-nothing/")
        conv.expect("No parameters found. Try again.")
        conv.answer(PREFIX_PROMPT, "/app/promo-e2e/")
        conv.expect("Found 3 parameters to migrate.")
        conv.answer(DESTINATION, "qa")
        conv.answer("Would you like to promote: /app/promo-e2e/flags?", "n")
        conv.expect("Skipping param: /app/promo-e2e/token. It is encrypted and cannot be migrated.")
        conv.answer("Would you like to promote: /app/promo-e2e/url?", "")
        conv.expect("Successfully promoted /app/promo-e2e/url to qa.")
        self.finish(conv)

        url = self.in_qa("/app/promo-e2e/url")
        self.assertEqual((url["Value"], url["Type"]), ("https://dev.example.com", "String"))
        described = self.qa.describe_parameters(
            ParameterFilters=[{"Key": "Name", "Option": "Equals", "Values": ["/app/promo-e2e/url"]}])
        self.assertEqual(described["Parameters"][0].get("Description"), "Service URL")
        self.assertIsNone(self.in_qa("/app/promo-e2e/flags"))
        self.assertIsNone(self.in_qa("/app/promo-e2e/token"))

    def test_a_prefix_that_is_one_parameter_overwrites_it_in_the_destination(self):
        self.put_parameter("/app/promo-e2e-one/level", "debug")
        self.qa.put_parameter(Name="/app/promo-e2e-one/level", Value="info", Type="String", Overwrite=True)
        conv = self.promote()
        conv.answer(PREFIX_PROMPT, "/app/promo-e2e-one/level")
        conv.expect("Found 1 parameter to migrate.")
        conv.answer(DESTINATION, "qa")
        conv.answer("Would you like to promote: /app/promo-e2e-one/level?", "y")
        conv.expect("Successfully promoted /app/promo-e2e-one/level to qa.")
        self.finish(conv)
        self.assertEqual(self.in_qa("/app/promo-e2e-one/level")["Value"], "debug")

    def test_the_back_ends_own_parameters_are_never_offered(self):
        # Copied into another account, they would point its back end at this one.
        conv = self.promote()
        for prefix in ("/zelko/", "/zelko/account_id"):
            conv.answer(PREFIX_PROMPT, prefix)
            conv.expect("No parameters found. Try again.")
        conv.child.terminate(force=True)
        self.assertNotIn("to migrate", conv.transcript)

    def test_a_role_with_a_single_environment_has_nowhere_to_promote_to(self):
        record = bastion_record("ci-bot", "zelko-bastion-ci-bot", mfa_enabled=False)
        record["assumable_roles"] = [r for r in record["assumable_roles"] if r["run_env"]["env"] == "dev"]
        self.home.write_defaults(record)
        out = self.finish(self.promote(), status=1)
        self.assertIn("there is nowhere to promote to", out)
        self.assertNotIn("Please input a namespace prefix", out)


if __name__ == "__main__":
    unittest.main()
