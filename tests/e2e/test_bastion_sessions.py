"""Signing in through the bastion account as a configured user meets it: the IAM user's keys in
an AWS CLI profile, every run environment reached by assuming a role there (with an MFA code
typed at the terminal when the organisation asks for one), and the role sessions kept between
runs in an encrypted cache."""

import os
import stat
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from zelko_e2e.home import defaults_record  # noqa: E402
from zelko_e2e.run import spawn  # noqa: E402
from zelko_e2e.terminal import Conversation  # noqa: E402
from test_config_commands import LAYOUT, TIMEOUT, USER, ZelkoCloudTestCase  # noqa: E402

MFA_PROMPT = "Please input the MFA associated with your user: "
SESSIONS = (".zelko", "lockbox", "sts", "sessions")


def bastion_record(user, profile, mfa_enabled, env="dev"):
    """The defaults record the configure flow stores for a bastion user."""
    envs = list(LAYOUT.envs)
    return defaults_record(
        user=user,
        mfa_enabled=mfa_enabled,
        run_env={"env": env, "account_id": None},
        role={"role": "devops", "full_name": None},
        provider="bastion",
        provider_config={"type": "bastion", "profile_name": profile},
        valid_envs=envs,
        valid_roles=["devops"],
        assumable_roles=[
            {"account_id": LAYOUT.account_id(e), "run_env": {"env": e, "account_id": LAYOUT.account_id(e)},
             "role": {"role": "devops", "full_name": LAYOUT.role_name(e, "devops")},
             "provider_name": "bastion", "profile": None}
            for e in envs],
        extras={"disable-keyring": True},
    )


class BastionSessionsTest(ZelkoCloudTestCase):
    def get(self, *extra):
        child = spawn(self.home, ["config", "get"] + list(extra), timeout=TIMEOUT, user=USER, **self.zelko_env())
        self.addCleanup(lambda: child.isalive() and child.terminate(force=True))
        return Conversation(child)

    def test_mfa_code_once_per_role_session_then_the_cached_session(self):
        self.home.write_defaults(bastion_record("jane.doe", "zelko-bastion", mfa_enabled=True))

        conv = self.get()
        conv.answer(MFA_PROMPT, "123456")
        self.read_value(conv, "dev")

        # Another environment is another role: its own code.
        conv = self.get("--env", "qa")
        conv.answer(MFA_PROMPT, "654321")
        self.read_value(conv, "qa")

        # Back in dev the session of the first run is used; nothing is asked.
        conv = self.get()
        out = self.read_value(conv, "dev")
        self.assertNotIn(MFA_PROMPT, out)

        # The sessions are kept private and encrypted: no key or token in the clear.
        path = self.home.file(*SESSIONS)
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode) & 0o077, 0, oct(os.stat(path).st_mode))
        with open(path) as f:
            stored = f.read()
        for secret in ("AccessKeyId", "access_key", "secret_key", "ASIA", "FQoG"):
            self.assertNotIn(secret, stored)

    def test_user_without_mfa_reaches_another_account_without_being_asked(self):
        self.home.write_defaults(bastion_record("ci-bot", "zelko-bastion-ci-bot", mfa_enabled=False, env="prod"))
        out = self.read_value(self.get(), "prod")
        self.assertNotIn(MFA_PROMPT, out)

    def test_profile_missing_from_the_aws_cli_files(self):
        self.home.write_defaults(bastion_record("jane.doe", "zelko-bastion-gone", mfa_enabled=True))
        conv = self.get()
        out = self.finish(conv, status=1)
        self.assertIn("zelko-bastion-gone", out)
        self.assertNotIn(MFA_PROMPT, out)


if __name__ == "__main__":
    unittest.main()
