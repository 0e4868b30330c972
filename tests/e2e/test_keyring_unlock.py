"""The encrypted keyring as a bastion user on a Linux server meets it: a wrong password is an
ordinary refusal (asked again, three times in all, then exit status 1 with one line, never the
fault banner or the question whether to report an error), and with keyring_keep_minutes set
the password typed once spares the runs within that time from typing it again."""

import ctypes
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from harness import Conversation, spawn  # noqa: E402
from test_bastion_sessions import bastion_record  # noqa: E402
from test_config_commands import GET_ANOTHER, GET_NAME, LAYOUT, TIMEOUT, USER, ZelkoCloudTestCase  # noqa: E402

PASSWORD = "keyring password of the bastion user"
UNLOCK = "Please enter password for encrypted keyring: "
WRONG = "The keyring password is wrong."
BANNER = "Unable to log or report this exception"
NAME = "/app/orders/db-password"

_libc = ctypes.CDLL(None, use_errno=True)
SYS_KEYCTL = 250  # x86_64
KEYCTL_SEARCH, KEYCTL_INVALIDATE, KEY_SPEC_USER_KEYRING = 10, 21, -4


def kept_key_id(description):
    return _libc.syscall(SYS_KEYCTL, KEYCTL_SEARCH, KEY_SPEC_USER_KEYRING, b"user", description.encode(), 0)


class KeyringUnlockTest(ZelkoCloudTestCase):
    def setUp(self):
        super().setUp()
        record = bastion_record("ci-bot", "zelko-bastion-ci-bot", mfa_enabled=False)
        record["extras"] = {}  # the session vault's key lives in the encrypted keyring
        self.home.write_defaults(record)
        self.keyring = self.home.file(".zelko", "lockbox", "keyring")
        self.addCleanup(self.forget_kept_key)
        # The first run starts the keyring with the password from the environment.
        self.read_value(self.get(ZELKO_KEYRING_PASSWORD=PASSWORD))
        self.assertTrue(os.path.exists(self.keyring))

    def forget_kept_key(self):
        found = kept_key_id("zelko-keyring:" + os.path.realpath(self.keyring))
        if found >= 0:
            _libc.syscall(SYS_KEYCTL, KEYCTL_INVALIDATE, found)

    def get(self, **env):
        child = spawn(self.home, ["config", "get"], timeout=TIMEOUT, user=USER, **dict(self.zelko_env(), **env))
        self.addCleanup(lambda: child.isalive() and child.terminate(force=True))
        return Conversation(child)

    def read_value(self, conv):
        conv.answer(GET_NAME, NAME)
        conv.expect("Value: " + LAYOUT.latest_values("dev")[NAME])
        conv.answer(GET_ANOTHER, "n")
        status, out = conv.finish()
        self.assertEqual(status, 0, out)
        return out

    def keep_for(self, minutes):
        settings = self.home.file(".zelko", "config")
        text = open(settings).read() if os.path.exists(settings) else ""
        if "[ZELKO]" in text:
            text = text.replace("[ZELKO]\n", "[ZELKO]\nkeyring_keep_minutes = %s\n" % minutes, 1)
        else:
            text = "[ZELKO]\nkeyring_keep_minutes = %s\n\n" % minutes + text
        with open(settings, "w") as f:
            f.write(text)

    def assert_ordinary_refusal(self, status, out):
        self.assertEqual(status, 1, out)
        self.assertNotIn(BANNER, out)
        self.assertNotIn("irrecoverable", out)
        self.assertNotIn("report", out.lower())
        self.assertNotIn("Incorrect Password", out)
        self.assertFalse(os.path.isdir(self.home.file(".zelko", "errors")) and
                         os.listdir(self.home.file(".zelko", "errors")), "an error log was written")

    def test_a_wrong_password_is_asked_again_then_refused(self):
        conv = self.get()
        for attempt in ("wrong one", "wrong two", "wrong three"):
            conv.answer(UNLOCK, attempt)
        status, out = conv.finish()
        self.assert_ordinary_refusal(status, out)
        self.assertEqual(out.count(UNLOCK), 3, out)
        self.assertEqual(out.count(WRONG), 3, out)  # twice before asking again, once in the refusal
        self.assertIn("It was asked for 3 times", " ".join(out.split()))
        self.assertNotIn(GET_NAME[0], out)

        # A mistyped first answer costs one more question, nothing else.
        conv = self.get()
        conv.answer(UNLOCK, "mistyped")
        conv.expect(WRONG)
        conv.answer(UNLOCK, PASSWORD)
        self.read_value(conv)

    def test_a_wrong_password_in_the_environment_is_refused_at_once(self):
        conv = self.get(ZELKO_KEYRING_PASSWORD="not the password")
        status, out = conv.finish()
        self.assert_ordinary_refusal(status, out)
        self.assertIn(WRONG + " ZELKO_KEYRING_PASSWORD holds another password", " ".join(out.split()))
        self.assertNotIn(UNLOCK, out)

    def test_kept_unlocked_only_when_the_setting_asks(self):
        # Off by default: every run asks.
        for _ in range(2):
            conv = self.get()
            conv.answer(UNLOCK, PASSWORD)
            self.read_value(conv)
        self.keep_for(5)
        conv = self.get()
        conv.answer(UNLOCK, PASSWORD)
        self.read_value(conv)
        # Within the time, the next runs go straight to their question.
        for _ in range(2):
            out = self.read_value(self.get())
            self.assertNotIn(UNLOCK, out)
        # A kept key is no password: the environment's wrong one is still refused.
        status, out = self.get(ZELKO_KEYRING_PASSWORD="not the password").finish()
        self.assert_ordinary_refusal(status, out)


if __name__ == "__main__":
    unittest.main()
