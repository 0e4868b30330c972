"""`zelko --configure` for a bastion user, from a fresh home to a working setup: the questions
as they come, the defaults record it saves, and a command run with that record afterwards."""

import json
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from zelko_e2e.run import spawn  # noqa: E402
from zelko_e2e.terminal import Conversation  # noqa: E402
from test_config_commands import GET_ANOTHER, GET_NAME, LAYOUT, TIMEOUT, USER, ZelkoCloudTestCase  # noqa: E402

PROVIDER = "Please select an authentication provider. Options are: ['AWS_BASTION', 'OKTA', 'GOOGLE', 'SAML']: "
ROLE = "What type of user are you?"
ACCOUNT = "Please select a default account."
COLORS = "(Y/n?): -> "
MFA_CODE = "Please input the MFA associated with your user: "
MFA_SECRET = "Please input your MFA secret: -> "
DONE = "Setup successful! Enjoy zelko!"
# A base32 MFA secret, as an authenticator app's QR code carries it.
TOTP_SECRET = "JBSWY3DPEHPK3PXP"


def keep(conv, key):
    """Accepts the remembered value of a settings key."""
    conv.expect("Key: " + key)
    conv.answer("Continue with", "y")


class ConfigureTest(ZelkoCloudTestCase):
    def settings(self, mfa_enabled, auto_mfa=False, profile="zelko-bastion"):
        path = self.home.file(".zelko", "config")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write("[ZELKO]\nmfa_enabled = %s\nauto_mfa = %s\ncolors_enabled = true\nreport_errors = true\n"
                    "aws_region = us-east-1\n\n[BASTION]\nprofile = %s\n" % (
                        str(mfa_enabled).lower(), str(auto_mfa).lower(), profile))

    def run_zelko(self, *args, **env):
        extra = dict(self.zelko_env())
        # The file keyring that holds the session vault's key is opened with this password.
        extra["ZELKO_KEYRING_PASSWORD"] = "e2e keyring password"
        extra.update(env)
        child = spawn(self.home, list(args), timeout=TIMEOUT, user=USER, **extra)
        self.addCleanup(lambda: child.isalive() and child.terminate(force=True))
        return Conversation(child)

    def saved(self):
        with open(self.home.file(".zelko", "cache", "other", "defaults.json")) as f:
            return json.load(f)["defaults"]["cache"]

    def test_bastion_user_with_mfa_codes(self):
        self.settings(mfa_enabled=True)
        conv = self.run_zelko("--configure")
        conv.answer(PROVIDER, "AWS_BASTION")
        keep(conv, "mfa_enabled")
        keep(conv, "auto_mfa")
        keep(conv, "profile")
        # The user shown is the IAM user behind the profile's keys, found while listing roles.
        conv.expect("The following assumable roles were detected for user: jane.doe")
        conv.expect(LAYOUT.account_id("qa")[:5] + " [REDACTED]")
        conv.answer(ROLE, "devops")
        conv.answer(ACCOUNT, "qa")
        keep(conv, "aws_region")
        conv.answer(COLORS, "n")
        conv.answer(MFA_CODE, "123456")
        conv.expect(DONE)
        out = self.finish(conv)
        self.assertNotIn("Please input your aws profile", out)

        record = self.saved()
        self.assertEqual(record["provider"], "bastion")
        self.assertEqual(record["provider_config"]["profile_name"], "zelko-bastion")
        self.assertEqual(record["user"], "jane.doe")
        self.assertEqual((record["role"]["role"], record["run_env"]["env"]), ("devops", "qa"))
        self.assertEqual(record["mfa_serial"], "arn:aws:iam::%s:mfa/jane.doe" % LAYOUT.account_id("bastion"))
        self.assertTrue(record["mfa_enabled"])
        self.assertFalse(record["colors_enabled"])
        self.assertEqual(record["service_ns"], "/app")
        self.assertEqual(record["enabled_regions"], ["us-east-1", "us-west-2"])
        self.assertEqual(sorted(record["valid_envs"]), sorted(LAYOUT.envs))
        self.assertEqual(sorted(record["valid_roles"]), ["dev", "devops"])
        self.assertEqual(len(record["assumable_roles"]), 2 * len(LAYOUT.envs))

        # The saved record works: a command in the chosen environment. Setup's last session was
        # for the first role listed; any other role needs one MFA code first.
        first = record["assumable_roles"][0]
        conv = self.run_zelko("config", "get")
        if (first["run_env"]["env"], first["role"]["role"]) != ("qa", "devops"):
            conv.answer(MFA_CODE, "654321")
        conv.answer(GET_NAME, "/app/orders/log-level")
        conv.expect("Value: " + LAYOUT.latest_values("qa")["/app/orders/log-level"])
        conv.answer(GET_ANOTHER, "n")
        out = self.finish(conv)
        self.assertNotIn("\x1b[", out)  # colours were turned off

    def test_automatic_codes_find_the_secret_under_the_iam_user_name(self):
        # The bastion user name is not known when the secret is asked for; codes are made
        # later under the IAM user name, so that is where it must end up.
        self.settings(mfa_enabled=True, auto_mfa=True)
        conv = self.run_zelko("--configure", ZELKO_DISABLE_KEYRING="true")
        conv.answer(PROVIDER, "AWS_BASTION")
        keep(conv, "mfa_enabled")
        keep(conv, "auto_mfa")
        conv.answer(MFA_SECRET, TOTP_SECRET)
        keep(conv, "profile")
        conv.answer(ROLE, "dev")
        conv.answer(ACCOUNT, "dev")
        keep(conv, "aws_region")
        conv.answer(COLORS, "n")
        conv.expect(DONE)
        out = self.finish(conv)
        self.assertNotIn(MFA_CODE, out)
        record = self.saved()
        self.assertTrue(record["auto_mfa"])
        self.assertEqual(record["extras"], {"disable-keyring": True})

        conv = self.run_zelko("config", "get", ZELKO_DISABLE_KEYRING="true")
        conv.answer(GET_NAME, "/app/orders/log-level")
        conv.expect("Value: " + LAYOUT.latest_values("dev")["/app/orders/log-level"])
        conv.answer(GET_ANOTHER, "n")
        self.assertNotIn(MFA_CODE, self.finish(conv))


if __name__ == "__main__":
    unittest.main()
