"""`zelko login`, `zelko login sandbox`, `zelko iam export` and `zelko iam restore` against the
local Zelko Cloud: signing in to every role at once, setting up against a sandbox service (a
small stand-in served by this suite), and handing temporary credentials to other tools through
the AWS CLI's own files, read back here and tried against the emulator."""

import configparser
import json
import os
import shutil
import stat
import subprocess
import sys
import threading
import unittest
import urllib.parse
from http.server import BaseHTTPRequestHandler, HTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "fixtures"))

from zelko_e2e.run import spawn  # noqa: E402
from zelko_e2e.terminal import Conversation  # noqa: E402
from test_bastion_sessions import MFA_PROMPT, bastion_record  # noqa: E402
from test_config_commands import LAYOUT, TIMEOUT, USER, ZelkoCloudTestCase  # noqa: E402
from zelko_cloud import seed  # noqa: E402

CANNOT_LOGIN = "You cannot login until you've configured Zelko. Please run `zelko` --configure"
BACKUP_NOTICE = "Existing AWS Profile [default] was found with long-lived access keys"
USER_NAME = ("Please input a user name:", "-> ")
COLORS = "(Y/n?): -> "
SANDBOX_ROLE = ("Please select a role to impersonate:", "Options: ['dev', 'devops', 'sre', 'data', 'dba', 'admin']",
                "-> ")
SANDBOX_DONE = "Login successful. Your sandbox session will last for 1 hour."
SANDBOX_REFUSED = ("Unable to get temporary credentials from the Zelko sandbox. If this problem persists please "
                   "notify us on our GITHUB: ")
CREDENTIALS_PATH = "/sandbox-bastion/v1/get-credentials"
# A user's own long-lived keys in [default], and the region they use them in.
OWN_KEYS = {"aws_access_key_id": "AKIAOWNKEYS0000", "aws_secret_access_key": "own-secret"}
OWN_REGION = "eu-west-1"


class SandboxService:
    """Stands in for the public sandbox: answers the credentials request with temporary
    credentials for the requested role in the seeded dev account, obtained from the emulator's
    STS, and remembers every request."""

    def __init__(self, endpoint):
        self.requests = []
        self.status = 200
        self.answers = []
        self._sts = seed.make_client("sts", endpoint)
        service = self

        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):
                url = urllib.parse.urlsplit(self.path)
                query = urllib.parse.parse_qs(url.query)
                service.requests.append((url.path, query))
                if url.path != CREDENTIALS_PATH:
                    return self.reply(404, {"message": "not found"})
                if service.status != 200:
                    return self.reply(service.status, {"message": "the sandbox is closed"})
                role = query["role"][0]
                creds = service._sts.assume_role(
                    RoleArn=LAYOUT.role_arn("dev", LAYOUT.role_name("dev", role)),
                    RoleSessionName="sandbox", DurationSeconds=3600)["Credentials"]
                answer = {"AWS_ACCESS_KEY_ID": creds["AccessKeyId"],
                          "AWS_SECRET_ACCESS_KEY": creds["SecretAccessKey"],
                          "AWS_SESSION_TOKEN": creds["SessionToken"],
                          "Expiration": creds["Expiration"].isoformat()}
                service.answers.append(answer)
                self.reply(200, answer)

            def reply(self, status, body):
                data = json.dumps(body).encode()
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        self._httpd = HTTPServer(("127.0.0.1", 0), Handler)
        self._thread = threading.Thread(target=self._httpd.serve_forever, daemon=True)
        self._thread.start()

    @property
    def url(self):
        return "http://127.0.0.1:%d" % self._httpd.server_address[1]

    def stop(self):
        self._httpd.shutdown()
        self._httpd.server_close()


def read_ini(path):
    ini = configparser.RawConfigParser()
    ini.read(path)
    return {name: dict(ini.items(name)) for name in ini.sections()}


class LoginTest(ZelkoCloudTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # The sandbox is one account that publishes itself as its only environment, dev.
        cls.ssm.put_parameter(Name="/zelko/accounts/dev", Value=LAYOUT.account_id("dev"), Type="String",
                              Overwrite=True)
        cls.sandbox = SandboxService(cls.server.endpoint)

    @classmethod
    def tearDownClass(cls):
        cls.sandbox.stop()
        super().tearDownClass()

    def setUp(self):
        super().setUp()
        del self.sandbox.requests[:]
        del self.sandbox.answers[:]
        self.sandbox.status = 200

    def run_zelko(self, *args):
        env = dict(self.zelko_env(), ZELKO_SANDBOX_URL=self.sandbox.url)
        child = spawn(self.home, list(args), timeout=TIMEOUT, user=USER, **env)
        self.addCleanup(lambda: child.isalive() and child.terminate(force=True))
        return Conversation(child)

    def credentials(self):
        return read_ini(self.home.file(".aws", "credentials"))

    def config(self):
        return read_ini(self.home.file(".aws", "config"))

    def caller(self, keys):
        """Who the emulator takes these credentials for."""
        sts = seed.make_client("sts", self.server.endpoint, credentials={
            k: keys[k] for k in ("aws_access_key_id", "aws_secret_access_key", "aws_session_token")})
        return sts.get_caller_identity()

    # -- zelko login ------------------------------------------------------------------------

    def test_login_signs_in_to_every_role_and_later_commands_ask_for_no_code(self):
        self.home.write_defaults(bastion_record("jane.doe", "zelko-bastion", mfa_enabled=True))
        conv = self.run_zelko("login")
        roles = [(env, role) for env in LAYOUT.envs for role in LAYOUT.user("jane.doe").roles]
        conv.expect("Found %d possible logins. Logging in..." % len(roles))
        # One code per role, asked one after the other.
        for _ in roles:
            conv.answer(MFA_PROMPT, "123456")
        conv.expect("Login successful. All sessions are cached.")
        out = self.finish(conv)
        for env, role in roles:
            self.assertIn("Login successful for %s in environment: %s" % (role, env), out)

        for env in ("prod", "qa"):
            out = self.read_value(self.run_zelko("config", "get", "--env", env), env)
            self.assertNotIn(MFA_PROMPT, out)

    def test_login_before_configure(self):
        # Without any record start-up stops first; with a record that names no organisation
        # sign-in (a local profile), login itself refuses.
        out = self.finish(self.run_zelko("login"), status=1)
        self.assertIn("zelko has not been configured.", out)
        out = self.finish(self.run_zelko("login", "login", "--profile", "zelko-dev"), status=1)
        self.assertIn(CANNOT_LOGIN, out)
        self.assertNotIn("possible logins", out)

    # -- zelko iam export / restore ---------------------------------------------------------

    def own_default_profile(self):
        creds = configparser.RawConfigParser()
        creds.read(self.home.file(".aws", "credentials"))
        creds["default"] = OWN_KEYS
        with open(self.home.file(".aws", "credentials"), "w") as f:
            creds.write(f)
        config = configparser.RawConfigParser()
        config.read(self.home.file(".aws", "config"))
        config["profile default"] = {"region": OWN_REGION}
        with open(self.home.file(".aws", "config"), "w") as f:
            config.write(f)

    def test_export_moves_own_keys_aside_once_and_restore_brings_them_back(self):
        self.home.write_defaults(bastion_record("ci-bot", "zelko-bastion-ci-bot", mfa_enabled=False))
        self.own_default_profile()

        out = self.finish(self.run_zelko("iam", "export"))
        self.assertEqual(out.count(BACKUP_NOTICE), 1, out)
        self.assertIn("Successfully updated: %s" % self.home.file(".aws", "credentials"), out)
        creds, config = self.credentials(), self.config()
        self.assertEqual(creds["default-zelko-backup"], OWN_KEYS)
        self.assertEqual(config["profile default-zelko-backup"], {"region": OWN_REGION})
        self.assertEqual(config["profile default"], {"region": "us-east-1", "output": "json"})
        # The exported credentials are the dev role's session, and they work.
        identity = self.caller(creds["default"])
        self.assertEqual(identity["Account"], LAYOUT.account_id("dev"))
        self.assertIn("assumed-role/%s/" % LAYOUT.role_name("dev", "devops"), identity["Arn"])
        mode = os.stat(self.home.file(".aws", "credentials")).st_mode
        self.assertEqual(stat.S_IMODE(mode) & 0o077, 0, oct(mode))

        # The profile now holds temporary credentials: nothing more is moved aside.
        out = self.finish(self.run_zelko("iam", "export", "--env", "prod"))
        self.assertNotIn(BACKUP_NOTICE, out)
        creds = self.credentials()
        self.assertEqual(creds["default-zelko-backup"], OWN_KEYS)
        self.assertEqual(self.caller(creds["default"])["Account"], LAYOUT.account_id("prod"))

        out = self.finish(self.run_zelko("iam", "restore"))
        self.assertIn("Restoration successful!", out)
        self.assertEqual(self.credentials()["default"], OWN_KEYS)
        self.assertEqual(self.config()["profile default"], {"region": OWN_REGION, "output": "json"})

    def aws_configure_get(self, name):
        """What the AWS CLI reads for `name` from this HOME's files, or None when it finds nothing."""
        env = {"HOME": self.home.path, "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
               "AWS_CONFIG_FILE": self.home.file(".aws", "config"),
               "AWS_SHARED_CREDENTIALS_FILE": self.home.file(".aws", "credentials")}
        r = subprocess.run(["aws", "configure", "get", name], env=env, capture_output=True, text=True, timeout=60)
        return r.stdout.strip() if r.returncode == 0 else None

    def test_export_keeps_what_other_tools_wrote_in_linked_files(self):
        self.home.write_defaults(bastion_record("ci-bot", "zelko-bastion-ci-bot", mfa_enabled=False))
        # A dotfiles set-up: both files are links to files kept elsewhere.
        aws_dir, dotfiles = self.home.file(".aws"), self.home.file("dotfiles")
        os.makedirs(dotfiles)
        for name in ("config", "credentials"):
            shutil.move(os.path.join(aws_dir, name), os.path.join(dotfiles, "aws-" + name))
            os.symlink(os.path.join("..", "dotfiles", "aws-" + name), os.path.join(aws_dir, name))
        # Settings of other tools: a nested block, an SSO session, comments.
        others = ("# written by hand\n[default]\nregion = us-west-2\ns3 =\n    max_concurrent_requests = 20\n"
                  "    multipart_threshold = 64MB\n")
        sso = "\n[sso-session corp]\nsso_start_url = https://corp.awsapps.com/start\nsso_region = us-east-1\n\n"
        config_file = os.path.join(dotfiles, "aws-config")
        with open(config_file) as f:
            profiles = f.read()
        with open(config_file, "w") as f:
            f.write(others + sso + profiles)
        self.assertEqual(self.aws_configure_get("default.s3.max_concurrent_requests"), "20")

        self.finish(self.run_zelko("iam", "export"))
        for name in ("config", "credentials"):
            self.assertTrue(os.path.islink(os.path.join(aws_dir, name)), name)
        self.assertEqual(sorted(os.listdir(aws_dir)), ["config", "credentials"])
        self.assertEqual(sorted(os.listdir(dotfiles)), ["aws-config", "aws-credentials"])
        with open(config_file) as f:
            self.assertEqual(f.read(), others.replace("us-west-2", "us-east-1") + "output = json\n" + sso + profiles)
        # The AWS CLI reads both what zelko wrote and what it did not.
        self.assertEqual(self.aws_configure_get("default.s3.max_concurrent_requests"), "20")
        self.assertEqual(self.aws_configure_get("default.s3.multipart_threshold"), "64MB")
        self.assertEqual(self.aws_configure_get("region"), "us-east-1")
        keys = self.credentials()["default"]
        self.assertEqual(self.aws_configure_get("aws_session_token"), keys["aws_session_token"])
        self.assertEqual(self.caller(keys)["Account"], LAYOUT.account_id("dev"))

    def test_restore_without_a_backup_still_drops_the_token(self):
        self.home.write_defaults(bastion_record("ci-bot", "zelko-bastion-ci-bot", mfa_enabled=False))
        out = self.finish(self.run_zelko("iam", "export"))
        self.assertNotIn(BACKUP_NOTICE, out)
        exported = self.credentials()["default"]

        out = self.finish(self.run_zelko("iam", "restore"))
        self.assertIn("Unable to restore credentials. Profile: [default-zelko-backup] was not found in either the "
                      "~/.aws/credentials or ~/.aws/config files.", out)
        self.assertNotIn("Restoration successful!", out)
        self.assertEqual(self.credentials()["default"],
                         {k: exported[k] for k in ("aws_access_key_id", "aws_secret_access_key")})

    def test_export_all_profiles_writes_the_role_of_every_environment(self):
        self.home.write_defaults(bastion_record("ci-bot", "zelko-bastion-ci-bot", mfa_enabled=False))
        before = self.credentials()
        out = self.finish(self.run_zelko("iam", "export", "--all-profiles"))
        self.assertNotIn(BACKUP_NOTICE, out)
        creds, config = self.credentials(), self.config()
        for env in LAYOUT.envs:
            profile = LAYOUT.role_name(env, "devops")
            identity = self.caller(creds[profile])
            self.assertEqual(identity["Account"], LAYOUT.account_id(env), profile)
            self.assertIn("assumed-role/%s/" % profile, identity["Arn"])
            self.assertEqual((config["profile " + profile]["region"], config["profile " + profile]["output"]),
                             ("us-east-1", "json"))
        self.assertNotIn("default", creds)
        # Profiles zelko did not export are as they were.
        for name, keys in before.items():
            self.assertEqual(creds[name], keys, name)

    def test_a_profile_users_export_writes_temporary_credentials_never_the_keys_and_restore_works(self):
        # zelko-dev holds an IAM user's long-lived keys; zelko-dev-devops assumes a role from
        # another profile, so its chain already gives temporary credentials.
        for profile, chained in (("zelko-dev", False), (LAYOUT.role_name("dev", "devops"), True)):
            with self.subTest(profile=profile):
                self.own_default_profile()
                before = self.credentials()
                out = self.finish(self.run_zelko("iam", "export", "--profile", profile))
                self.assertEqual(out.count(BACKUP_NOTICE), 1, out)
                creds, config = self.credentials(), self.config()
                exported = creds["default"]
                self.assertTrue(exported.get("aws_session_token"), exported)
                long_lived = {section["aws_access_key_id"] for section in before.values()
                              if "aws_access_key_id" in section}
                self.assertNotIn(exported["aws_access_key_id"], long_lived, "a long-lived key was copied")
                if chained:
                    # (The emulator answers GetSessionToken with one fixed key of no account, so
                    # only the chain's credentials can be tried.)
                    identity = self.caller(exported)
                    self.assertEqual(identity["Account"], LAYOUT.account_id("dev"))
                    self.assertIn("assumed-role/%s/" % profile, identity["Arn"])
                self.assertNotIn("profile ", config, "a section without a name")
                self.assertNotIn("", creds)
                self.assertEqual(creds["default-zelko-backup"], OWN_KEYS)
                # Restore works for the same user and puts their own keys back.
                out = self.finish(self.run_zelko("iam", "restore", "--profile", profile))
                self.assertIn("Restoration successful!", out)
                self.assertEqual(self.credentials()["default"], OWN_KEYS)

    def test_a_profile_user_is_told_why_role_profiles_are_not_written(self):
        before = (self.credentials(), self.config())
        for extra, message in ((["--credential-process"], "--credential-process writes an AWS CLI profile for each "
                                                          "zelko role; with --profile zelko-dev the AWS CLI can use "
                                                          "that profile itself"),
                               (["--all-profiles"], "--all-profiles exports the role of every environment; with "
                                                    "--profile zelko-dev there is only that profile's own identity.")):
            with self.subTest(extra=extra):
                out = self.finish(self.run_zelko("iam", "export", "--profile", "zelko-dev", *extra), status=1)
                self.assertIn(message, out)
                self.assertEqual((self.credentials(), self.config()), before)

    # -- zelko login sandbox ----------------------------------------------------------------

    def test_sandbox_login_replaces_the_setup(self):
        # A previous setup: its record and sessions give way to the sandbox's.
        self.home.write_defaults(bastion_record("jane.doe", "zelko-bastion", mfa_enabled=True))
        conv = self.run_zelko("login", "sandbox")
        conv.expect("Logging you into the Zelko Sandbox environment.")
        conv.answer(USER_NAME, "ada.sandbox")
        conv.answer(COLORS, "n")
        conv.answer(SANDBOX_ROLE, "devops")
        conv.expect(SANDBOX_DONE, "you'll need to run zelko --configure to leave the sandbox.")
        out = self.finish(conv)
        self.assertNotIn(MFA_PROMPT, out)

        self.assertEqual(self.sandbox.requests, [(CREDENTIALS_PATH, {"role": ["devops"], "user": ["ada.sandbox"]})])
        answer = self.sandbox.answers[0]
        self.assertEqual(self.credentials()["zelko-sandbox"], {
            "aws_access_key_id": answer["AWS_ACCESS_KEY_ID"],
            "aws_secret_access_key": answer["AWS_SECRET_ACCESS_KEY"],
            "aws_session_token": answer["AWS_SESSION_TOKEN"]})
        self.assertEqual(self.config()["profile zelko-sandbox"], {"region": "us-east-1", "output": "json"})
        self.assertEqual(read_ini(self.home.file(".zelko", "config"))["BASTION"]["profile"], "zelko-sandbox")

        with open(self.home.file(".zelko", "cache", "other", "defaults.json")) as f:
            record = json.load(f)["defaults"]["cache"]
        self.assertEqual((record["provider"], record["provider_config"]["profile_name"]), ("bastion", "zelko-sandbox"))
        self.assertEqual((record["user"], record["role"]["role"], record["run_env"]["env"]),
                         ("ada.sandbox", "devops", "dev"))
        self.assertEqual(record["session_duration"], 3600)
        self.assertFalse(record["colors_enabled"])
        self.assertEqual(record["extras"], {"disable-keyring": True})
        self.assertEqual((record["service_ns"], record["enabled_regions"]), ("/app", ["us-east-1", "us-west-2"]))
        self.assertEqual([(r["run_env"]["env"], r["account_id"], r["role"]["full_name"])
                          for r in record["assumable_roles"]],
                         [("dev", LAYOUT.account_id("dev"), LAYOUT.role_name("dev", "devops"))])

        # The sandbox works like any setup: the session setup made serves the next command.
        out = self.read_value(self.run_zelko("config", "get"), "dev")
        self.assertNotIn(MFA_PROMPT, out)

    def test_sandbox_role_outside_the_list_ends_before_asking_the_service(self):
        conv = self.run_zelko("login", "sandbox", "--role", "root")
        conv.answer(USER_NAME, "ada")
        conv.answer(COLORS, "n")
        out = self.finish(conv, status=1)
        self.assertIn("Provided role: >>>`root`<<< is not a valid sandbox role. Please choose from ['dev', 'devops', "
                      "'sre', 'data', 'dba', 'admin']", out)
        self.assertEqual(self.sandbox.requests, [])
        self.assertNotIn("zelko-sandbox", self.credentials())

    def test_sandbox_refusal(self):
        self.sandbox.status = 503
        conv = self.run_zelko("login", "sandbox", "--role", "dba")
        conv.answer(USER_NAME, "ada")
        conv.answer(COLORS, "n")
        out = self.finish(conv, status=1)
        self.assertIn(SANDBOX_REFUSED, out)
        self.assertEqual(len(self.sandbox.requests), 1)
        self.assertEqual(self.sandbox.requests[0][1]["role"], ["dba"])
        self.assertNotIn("zelko-sandbox", self.credentials())
        self.assertFalse(os.path.exists(self.home.file(".zelko", "cache", "other", "defaults.json")))


if __name__ == "__main__":
    unittest.main()
