"""The AWS CLI's own files, ~/.aws/credentials and ~/.aws/config, damaged six ways (cut in half,
random bytes, empty, valid but the wrong shape, a directory, unreadable) under a command that
reads them, for each kind of user: an AWS CLI profile user, a bastion user with a role session
cached, a bastion user whose session is gone (a new one needs the bastion keys) and a bastion
user with the encrypted keyring. Each run either works (the damage did not touch what it
needs) or ends with status 1 and one line that names the file, never with the error banner,
an error log or a question about reporting it."""

import json
import os
import shutil
import sys
import unittest

import pexpect

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from harness import ZELKO_BIN, spawn  # noqa: E402
from test_bastion_sessions import bastion_record  # noqa: E402
from test_config_commands import PROFILE, TIMEOUT, USER, ZelkoCloudTestCase  # noqa: E402
from zelko_cloud import moto  # noqa: E402

BANNER = ("irrecoverable", "ERROR ENCOUNTERED", "Would you like to report", "Unable to log or report")
SESSIONS = (".zelko", "lockbox", "sts", "sessions")
KEYRING_PASSWORD = "keyring-password"
# Root reads any file: an unreadable one is only unreadable without these capabilities.
WITHOUT_OVERRIDE = ["setpriv", "--bounding-set", "-dac_override,-dac_read_search"]


def cut(text):
    return text[:len(text) // 2]


# (label, what becomes of the file: a function of its text, or one of "directory", "unreadable";
#  whether the AWS CLI refuses the file whatever it held)
DAMAGES = [
    ("cut in half", cut, False),
    ("random bytes", lambda text: bytes((i * 151 + 7) % 256 for i in range(300)), True),
    ("empty", lambda text: b"", False),
    ("wrong shape", lambda text: json.dumps({"profiles": [PROFILE], "region": "us-east-1"}).encode(), True),
    ("a directory", "directory", True),
    ("unreadable", "unreadable", True),
]
FILES = ("credentials", "config")


class AwsFileDamageTest(ZelkoCloudTestCase):
    def users(self):
        """(label, argv after `config dump`, defaults record or None, whether a role session is
        cached first, extra environment)."""
        plain = bastion_record("ci-bot", "zelko-bastion-ci-bot", mfa_enabled=False)
        keyring = bastion_record("ci-bot", "zelko-bastion-ci-bot", mfa_enabled=False)
        keyring["extras"] = {}
        return [
            ("profile user", ["--profile", PROFILE], None, False, {}),
            ("bastion user, cached session", [], plain, True, {}),
            ("bastion user, session gone", [], plain, False, {}),
            ("keyring user", [], keyring, True, {"ZELKO_KEYRING_PASSWORD": KEYRING_PASSWORD}),
        ]

    def dump(self, extra_argv, env, without_override=False):
        argv = ["config", "dump", "--prefix", "/app/orders"] + extra_argv
        full_env = self.home.env(user=USER, **dict(self.zelko_env(), **env))
        program, args = (WITHOUT_OVERRIDE[0], WITHOUT_OVERRIDE[1:] + [ZELKO_BIN] + argv) if without_override \
            else (ZELKO_BIN, argv)
        child = pexpect.spawn(program, args, env=full_env, encoding="utf-8", timeout=TIMEOUT, dimensions=(50, 200))
        self.addCleanup(lambda: child.isalive() and child.terminate(force=True))
        child.expect(pexpect.EOF)
        child.close()
        return child.exitstatus, child.before.replace("\r\n", "\n")

    def reset_home(self, record, cached, env, extra_argv):
        shutil.rmtree(self.home.file(".zelko"), ignore_errors=True)
        shutil.rmtree(self.home.file(".aws"), ignore_errors=True)
        moto.write_aws_config(self.home.path, self.seeded)
        if record is not None:
            self.home.write_defaults(record)
        if cached:
            status, out = self.dump(extra_argv, env)
            self.assertEqual(status, 0, out)
            self.assertTrue(os.path.exists(self.home.file(*SESSIONS)), out)

    def damage(self, path, how):
        if how == "directory":
            os.remove(path)
            os.makedirs(os.path.join(path, "inside"))
        elif how == "unreadable":
            os.chmod(path, 0)
        else:
            with open(path, "rb") as f:
                text = f.read()
            with open(path, "wb") as f:
                f.write(how(text))

    def test_every_damage_of_either_file_for_every_user_ends_in_one_line_naming_it(self):
        for user, extra_argv, record, cached, env in self.users():
            for name in FILES:
                for label, how, refused in DAMAGES:
                    with self.subTest(user=user, file=name, damage=label):
                        self.reset_home(record, cached, env, extra_argv)
                        path = self.home.file(".aws", name)
                        self.damage(path, how)
                        status, out = self.dump(extra_argv, env, without_override=how == "unreadable")
                        for text in BANNER:
                            self.assertNotIn(text, out)
                        self.assertFalse(os.path.exists(self.home.file(".zelko", "errors")), out)
                        if status == 0 and not refused:
                            # What the run needed was not in the damaged part.
                            self.assertIn("/app/orders/", out)
                            continue
                        self.assertEqual(status, 1, out)
                        named = [l for l in out.splitlines()
                                 if path in l or "~/.aws/" + name in l]
                        self.assertEqual(len(named), 1, out)
                        self.assertIn("ERROR: >> ", named[0])
                        if how == "unreadable":
                            self.assertIn("permission denied", named[0])
                        # The keys are never shown, whatever part of the file was read.
                        self.assertNotIn("aws_secret_access_key =", out)


if __name__ == "__main__":
    unittest.main()
