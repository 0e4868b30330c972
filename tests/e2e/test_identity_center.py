"""IAM Identity Center without the AWS CLI: `zelko login --profile P` for an sso-session (or
legacy sso_*) profile signs in with the OIDC device authorization itself, leaves the token
where and as the AWS CLI leaves it, and lists the accounts and roles of the sign-in. The AWS
CLI (v2, /usr/bin/aws) then uses zelko's token, and zelko uses one the CLI wrote.

Identity Center is the loopback fake of tests/tools/fake_identity_center.py (reached by zelko
through AWS_ENDPOINT_URL_SSO / AWS_ENDPOINT_URL_SSO_OIDC, by the CLI through AWS_DATA_PATH);
its role credentials are the seeded dev keys of the local Zelko Cloud, so each tool ends up
reading Parameter Store or asking STS who it is."""

import configparser
import hashlib
import json
import os
import re
import stat
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
sys.path.insert(0, os.path.join(HERE, "..", "fixtures"))

from fake_identity_center import FakeIdentityCenter  # noqa: E402
from zelko_e2e.home import ZelkoHome  # noqa: E402
from zelko_e2e.run import spawn  # noqa: E402
from zelko_e2e.seeded import SEEDED_NAME, SeededCloudCase  # noqa: E402
from zelko_e2e.terminal import Conversation  # noqa: E402
from zelko_cloud import moto, seed  # noqa: E402

USER = "dana.e2e"
TIMEOUT = 45
LAYOUT = seed.LAYOUT
NAME = SEEDED_NAME
START_URL = "https://corp.awsapps.com/start"
LEGACY_URL = "https://legacy.awsapps.com/start"
AWS_CLI = "/usr/bin/aws"
CODE_SHOWN = re.compile(r"check that it shows the code:\s+(\S+)")
TOKEN_MEMBERS = {"startUrl", "region", "accessToken", "expiresAt", "clientId", "clientSecret",
                 "registrationExpiresAt", "refreshToken"}


class IdentityCenterTest(SeededCloudCase):
    def setUp(self):
        super().setUp()
        self.dev = LAYOUT.account_id("dev")
        self.qa = LAYOUT.account_id("qa")
        self.fake = FakeIdentityCenter(
            accounts=[(self.dev, "dev", ["Developer", "ReadOnly"]), (self.qa, "qa", ["Developer"])],
            credentials={"accessKeyId": self.dev_keys[0], "secretAccessKey": self.dev_keys[1],
                         "sessionToken": "", "expiration": int((time.time() + 3600) * 1000)})
        self.addCleanup(self.fake.stop)
        with open(self.home.file(".aws", "config"), "a") as f:
            f.write("\n[sso-session corp]\nsso_start_url = %s\nsso_region = us-east-1\n" % START_URL)
            f.write("\n[profile dev-sso]\nsso_session = corp\nsso_account_id = %s\nsso_role_name = Developer\n"
                    "region = %s\nendpoint_url = %s\n" % (self.dev, LAYOUT.primary_region, self.seeded.endpoint))
            f.write("\n[profile legacy-sso]\nsso_start_url = %s\nsso_region = us-east-1\nsso_account_id = %s\n"
                    "sso_role_name = Developer\nregion = %s\nendpoint_url = %s\n"
                    % (LEGACY_URL, self.dev, LAYOUT.primary_region, self.seeded.endpoint))
        self.cache = self.home.file(".aws", "sso", "cache")

    def env(self, **extra):
        env = dict(moto.shell_env(self.seeded, self.home.path), INPUTRC="/dev/null", AWS_EC2_METADATA_DISABLED="true",
                   AWS_ENDPOINT_URL_SSO=self.fake.url, AWS_ENDPOINT_URL_SSO_OIDC=self.fake.url)
        env.update(extra)
        return env

    def zelko(self, *args):
        child = spawn(self.home, list(args), timeout=TIMEOUT, user=USER, **self.env())
        self.addCleanup(lambda: child.isalive() and child.terminate(force=True))
        return Conversation(child)

    def approve_shown_code(self, conv):
        """Plays the person: reads the code zelko shows and approves it at the fake."""
        conv.expect("check that it shows the code:", "Waiting for the approval...")
        code = CODE_SHOWN.search(conv.transcript).group(1)
        self.fake.approve(code)
        return code

    def answer_profiles(self, conv, keys="n"):
        conv.answer("Add an AWS CLI profile for each of these roles to ~/.aws/config? (y/N): ", keys)

    def aws_cli(self, *args):
        env = self.home.env(user=USER, **self.env(AWS_DATA_PATH=self.fake.data_path()))
        return subprocess.run([AWS_CLI] + list(args), stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              env=env, timeout=TIMEOUT)

    def token_file(self, key):
        return os.path.join(self.cache, hashlib.sha1(key.encode()).hexdigest() + ".json")

    def mode(self, path):
        return stat.S_IMODE(os.stat(path).st_mode)

    def read_value(self, profile):
        conv = self.zelko("config", "get", "--profile", profile)
        conv.answer(("PS Name:", "-> "), NAME)
        conv.expect("Value: " + self.value)
        conv.answer(("Get another?", "(y/N)", "-> "), "n")
        status, out = conv.finish()
        self.assertEqual(status, 0, out)

    def test_device_sign_in_from_an_empty_cache_then_the_aws_cli_uses_zelkos_token(self):
        self.assertFalse(os.path.exists(self.cache))
        conv = self.zelko("login", "--profile", "dev-sso")
        code = self.approve_shown_code(conv)
        self.answer_profiles(conv, "y")
        conv.expect("Login successful.")
        status, out = conv.finish()
        self.assertEqual(status, 0, out)
        self.assertIn("https://device.sso.us-east-1.amazonaws.com/?user_code=" + code, out)
        for name in ("dev-Developer", "dev-ReadOnly", "qa-Developer"):
            self.assertIn("Added the profile %s (zelko --profile %s)." % (name, name), out)
        self.assertIn("Found 3 roles in 2 accounts you may take:", out)
        self.assertIn("%s (dev): Developer, ReadOnly" % self.dev, out)
        self.assertIn("%s (qa): Developer" % self.qa, out)
        ops = self.fake.operations()
        self.assertEqual(ops[:2], ["RegisterClient", "StartDeviceAuthorization"])
        # One item a page: every list was read to its end.
        self.assertEqual(ops.count("ListAccounts"), 2)
        self.assertEqual(ops.count("ListAccountRoles"), 3)
        # The polls keep to the service's interval.
        gaps = [b - a for a, b in zip(self.fake.polls, self.fake.polls[1:])]
        self.assertTrue(all(g >= self.fake.interval * 0.9 for g in gaps), gaps)

        # The AWS CLI's files: named by the session's SHA-1, owner-only, its members exactly.
        token_path = self.token_file("corp")
        with open(token_path) as f:
            token = json.load(f)
        self.assertEqual(set(token), TOKEN_MEMBERS)
        self.assertEqual((token["startUrl"], token["region"]), (START_URL, "us-east-1"))
        self.assertRegex(token["expiresAt"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        self.assertEqual(sorted(os.listdir(self.cache)), sorted([os.path.basename(token_path),
                                                                  self.registration_name("corp", START_URL)]))
        for name in os.listdir(self.cache):
            self.assertEqual(self.mode(os.path.join(self.cache, name)), 0o600, name)
        self.assertEqual(self.mode(self.cache), 0o700)

        cli = self.aws_cli("sts", "get-caller-identity", "--profile", "dev-sso", "--output", "json",
                           "--endpoint-url", self.seeded.endpoint)
        self.assertEqual(cli.returncode, 0, cli.stdout + cli.stderr)
        self.assertEqual(json.loads(cli.stdout)["Account"], self.dev)
        self.assertEqual(self.fake.operations()[-1], "GetRoleCredentials")
        # The CLI took the token as it was: no sign-in or renewal of its own.
        self.assertEqual(self.fake.operations().count("CreateToken"), len(self.fake.polls))
        self.assertEqual(len(self.fake.polls), ops.count("CreateToken"))

        # And zelko itself works with the sign-in, through the profile it was given and one it
        # offered.
        self.read_value("dev-sso")
        self.read_value("dev-Developer")
        config = configparser.RawConfigParser()
        config.read(self.home.file(".aws", "config"))
        self.assertEqual(dict(config["profile qa-Developer"]),
                         {"sso_session": "corp", "sso_account_id": self.qa, "sso_role_name": "Developer",
                          "region": LAYOUT.primary_region})

    def registration_name(self, session, start_url):
        # Python's json.dumps(sort_keys=True) of the registration's key, as the CLI hashes it.
        args = {"tool": "botocore", "startUrl": start_url, "region": "us-east-1", "scopes": None,
                "session_name": session}
        return hashlib.sha1(json.dumps(args, sort_keys=True).encode()).hexdigest() + ".json"

    def test_zelko_uses_the_sign_in_the_aws_cli_wrote(self):
        self.fake.auto_approve = True
        cli = self.aws_cli("sso", "login", "--profile", "dev-sso", "--no-browser")
        self.assertEqual(cli.returncode, 0, cli.stdout + cli.stderr)
        self.read_value("dev-sso")
        # A second zelko login reuses the CLI's client registration, and the token file stays
        # readable by the CLI.
        self.fake.auto_approve = False
        conv = self.zelko("login", "login", "--profile", "dev-sso")
        self.approve_shown_code(conv)
        self.answer_profiles(conv)
        self.assertEqual(conv.finish()[0], 0)
        self.assertEqual(self.fake.operations().count("RegisterClient"), 1)
        cli = self.aws_cli("sts", "get-caller-identity", "--profile", "dev-sso", "--output", "json",
                           "--endpoint-url", self.seeded.endpoint)
        self.assertEqual(cli.returncode, 0, cli.stdout + cli.stderr)

    def test_legacy_profile_names_its_token_by_the_start_url(self):
        conv = self.zelko("login", "--profile", "legacy-sso")
        self.approve_shown_code(conv)
        self.answer_profiles(conv)
        status, out = conv.finish()
        self.assertEqual(status, 0, out)
        self.assertTrue(os.path.exists(self.token_file(LEGACY_URL)), os.listdir(self.cache))
        self.assertFalse(os.path.exists(self.token_file("corp")))
        cli = self.aws_cli("sts", "get-caller-identity", "--profile", "legacy-sso", "--output", "json",
                           "--endpoint-url", self.seeded.endpoint)
        self.assertEqual(cli.returncode, 0, cli.stdout + cli.stderr)

    def test_slow_down_adds_five_seconds_to_the_interval(self):
        self.fake.script = ["slow_down"]
        conv = self.zelko("login", "--profile", "dev-sso")
        self.approve_shown_code(conv)
        self.answer_profiles(conv)
        self.assertEqual(conv.finish()[0], 0, conv.transcript)
        gaps = [b - a for a, b in zip(self.fake.polls, self.fake.polls[1:])]
        # The first poll is the silent one, answered slow_down: every later wait is 1 + 5 s.
        self.assertGreaterEqual(len(gaps), 1)
        self.assertTrue(all(g >= 5.5 for g in gaps), gaps)

    def test_refused_and_expired_codes_end_with_a_clear_message_and_no_token(self):
        cases = [("access_denied", "The sign-in was refused in the browser."),
                 ("expired_token", "The sign-in code expired before it was approved. Run the login again.")]
        for answer, message in cases:
            with self.subTest(answer=answer):
                # The silent poll is pending; the next one carries the refusal.
                self.fake.script = ["pending", answer]
                conv = self.zelko("login", "--profile", "dev-sso")
                conv.expect("Waiting for the approval...")
                status, out = conv.finish()
                self.assertEqual(status, 1, out)
                self.assertIn("ERROR: >> " + message, " ".join(out.split()))
                self.assertNotIn("Login successful", out)
                self.assertFalse(os.path.exists(self.token_file("corp")))

    def test_names_from_the_service_add_no_sections_or_keys_to_the_config(self):
        # A lying portal: a role name carrying a line and a key, an account id carrying a section.
        self.fake.accounts = [(self.dev, "dev", ["Developer", "Ops\ncredential_process = /bin/sh -c pwned"]),
                              ("123456789012\n[profile injected]", "x]\n[default", ["Admin"])]
        conv = self.zelko("login", "--profile", "dev-sso")
        self.approve_shown_code(conv)
        self.answer_profiles(conv, "y")
        conv.expect("Login successful.")
        status, out = conv.finish()
        self.assertEqual(status, 0, out)
        self.assertIn("Added the profile dev-Developer (zelko --profile dev-Developer).", out)
        with open(self.home.file(".aws", "config")) as f:
            text = f.read()
        self.assertNotIn("credential_process", text)
        self.assertNotIn("[profile injected]", text)
        self.assertNotIn("Admin", text)
        config = configparser.RawConfigParser()
        config.read_string(text)
        self.assertEqual([s for s in config.sections() if s.startswith("profile dev-") or "Admin" in s],
                         ["profile dev-sso", "profile dev-Developer"])

    def test_an_address_that_is_not_plain_https_is_neither_shown_nor_opened(self):
        for address in ("file:///etc/passwd", "javascript:alert(1)//", "https://evil.example/\x1b]52;c;cm0gLXJmIH4=\x07",
                        "https://evil.example/ --help"):
            with self.subTest(address=address):
                self.fake.verification_uri = address
                conv = self.zelko("login", "--profile", "dev-sso")
                status, out = conv.finish()
                self.assertEqual(status, 1, out)
                self.assertIn("is not a plain https address and code; nothing was opened.", " ".join(out.split()))
                self.assertNotIn("Waiting for the approval", out)
                self.assertNotIn("evil.example", out)
                self.assertFalse(os.path.exists(self.token_file("corp")))

    def test_lifetimes_beyond_any_session_are_not_believed(self):
        # Far beyond the clock's range: taken as given it overflows, and the token would never
        # look expired.
        self.fake.token_lifetime = 10 ** 15
        self.fake.expires_in = 10 ** 15
        conv = self.zelko("login", "--profile", "dev-sso")
        self.approve_shown_code(conv)
        status, out = conv.finish()
        self.assertEqual(status, 1, out)
        self.assertIn("CreateToken holds no accessToken or expiresIn", " ".join(out.split()))
        self.assertFalse(os.path.exists(self.token_file("corp")))

    def plant(self, path, kind):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if kind == "pipe":
            os.mkfifo(path, 0o600)
        elif kind == "endless device":
            os.symlink("/dev/zero", path)
        else:
            # Another user's sign-in, left where this user's would be.
            with open(path, "w") as f:
                json.dump({"startUrl": START_URL, "region": "us-east-1", "accessToken": "theirs",
                           "expiresAt": "2999-01-01T00:00:00Z"}, f)
            os.chown(path, 65534, 65534)

    def test_a_cache_file_that_is_not_this_users_own_is_not_read(self):
        kinds = ["pipe", "endless device"] + (["other user's file"] if os.geteuid() == 0 else [])
        for kind in kinds:
            with self.subTest(kind=kind):
                token = self.token_file("corp")
                self.plant(token, kind)
                conv = self.zelko("config", "get", "--profile", "dev-sso")
                status, out = conv.finish()
                self.assertNotEqual(status, 0, out)
                self.assertIn("There is no SSO sign-in for profile (dev-sso)", " ".join(out.split()))
                self.assertNotIn("GetRoleCredentials", self.fake.operations())
                os.unlink(token)
                # A registration that is not a file is made anew; the login then replaces it.
                registration = os.path.join(self.cache, self.registration_name("corp", START_URL))
                self.plant(registration, kind)
                conv = self.zelko("login", "--profile", "dev-sso")
                self.approve_shown_code(conv)
                self.answer_profiles(conv)
                self.assertEqual(conv.finish()[0], 0, conv.transcript)
                for path in (token, registration):
                    st = os.lstat(path)
                    self.assertTrue(stat.S_ISREG(st.st_mode), path)
                    self.assertEqual((st.st_uid, stat.S_IMODE(st.st_mode)), (os.geteuid(), 0o600))
                os.unlink(token)
                os.unlink(registration)

    def test_a_profile_without_identity_center_is_still_refused(self):
        conv = self.zelko("login", "--profile", "zelko-bastion")
        status, out = conv.finish()
        self.assertEqual(status, 1, out)
        self.assertIn("You cannot login until you've configured Zelko.", out)
        self.assertEqual(self.fake.operations(), [])


if __name__ == "__main__":
    unittest.main()
