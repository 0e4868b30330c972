"""`zelko config get --profile <p>` for the AWS CLI profiles that get their credentials from
somewhere other than static keys: an assumed role with MFA (one code for several runs, shared
with the AWS CLI), a credential_process, and an SSO profile signed in by the AWS CLI. Each run
reads a seeded parameter from the local Zelko Cloud."""

import hashlib
import json
import os
import shlex
import stat
import subprocess
import sys
import threading
import time
import unittest
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlparse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "fixtures"))

from zelko_e2e.home import ZelkoHome  # noqa: E402
from zelko_e2e.run import spawn  # noqa: E402
from zelko_e2e.seeded import SEEDED_NAME, SeededCloudCase  # noqa: E402
from zelko_e2e.terminal import Conversation  # noqa: E402
from zelko_cloud import moto, seed  # noqa: E402

USER = "dana.e2e"
TIMEOUT = 45
LAYOUT = seed.LAYOUT
NAME = SEEDED_NAME
GET_NAME = ("PS Name:", "-> ")
GET_ANOTHER = ("Get another?", "(y/N)", "-> ")


def iso(seconds_from_now):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() + seconds_from_now))


class SsoPortal:
    """The SSO portal's GetRoleCredentials on loopback: answers the bearer token it was given
    with the credentials it was given, and 401 UnauthorizedException to anything else."""

    def __init__(self, token, credentials):
        portal = self
        self.token = token
        self.credentials = credentials
        self.requests = []

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                url = urlparse(self.path)
                query = parse_qs(url.query)
                portal.requests.append((url.path, query))
                ok = (url.path == "/federation/credentials"
                      and self.headers.get("x-amz-sso_bearer_token") == portal.token
                      and query.get("role_name") and query.get("account_id"))
                body = json.dumps({"roleCredentials": portal.credentials} if ok else
                                  {"message": "Session token not found or invalid"}).encode()
                self.send_response(200 if ok else 401)
                if not ok:
                    self.send_header("x-amzn-ErrorType", "UnauthorizedException")
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    @property
    def url(self):
        return "http://127.0.0.1:%d" % self.server.server_address[1]

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class CredentialSourcesTest(SeededCloudCase):
    def setUp(self):
        super().setUp()
        self.endpoint = self.seeded.endpoint

    def add_profile(self, name, **settings):
        settings.setdefault("region", LAYOUT.primary_region)
        settings.setdefault("endpoint_url", self.endpoint)
        with open(self.home.file(".aws", "config"), "a") as f:
            f.write("\n[profile %s]\n" % name)
            for k, v in settings.items():
                f.write("%s = %s\n" % (k, v))

    def env(self, **extra):
        env = dict(moto.shell_env(self.seeded, self.home.path), INPUTRC="/dev/null", AWS_EC2_METADATA_DISABLED="true")
        env.update(extra)
        return env

    def start(self, profile, **extra):
        child = spawn(self.home, ["config", "get", "--profile", profile], timeout=TIMEOUT, user=USER,
                      **self.env(**extra))
        self.addCleanup(lambda: child.isalive() and child.terminate(force=True))
        return Conversation(child)

    def read_value(self, conv):
        conv.answer(GET_NAME, NAME)
        conv.expect("Value: " + self.value)
        conv.answer(GET_ANOTHER, "n")
        status, out = conv.finish()
        self.assertEqual(status, 0, out)
        return out

    def aws_cli(self, profile, **extra):
        env = self.home.env(user=USER, **self.env(**extra))
        return subprocess.run(["aws", "sts", "get-caller-identity", "--profile", profile, "--output", "json"],
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, env=env, timeout=TIMEOUT)

    # -- assumed role with MFA -------------------------------------------------------------

    def test_assumed_role_with_mfa_asks_one_code_for_several_runs(self):
        serial = self.seeded.mfa_devices[LAYOUT.primary_user].serial_number
        role = LAYOUT.role_name("dev", "devops")
        self.add_profile("dev-mfa", role_arn=LAYOUT.role_arn("dev", role), source_profile="zelko-bastion",
                         mfa_serial=serial)

        first = self.start("dev-mfa")
        first.answer("Enter MFA code for %s: " % serial, "123456")
        out = self.read_value(first)
        self.assertNotIn("123456", out.split("Enter MFA code")[1].split("PS Name")[0],
                         "the MFA code was echoed")

        # The next run takes the role session the first one cached: no code is asked.
        second = self.start("dev-mfa")
        second.expect(*GET_NAME)
        self.assertNotIn("Enter MFA code", second.transcript)
        second.send(NAME + "\r")
        second.expect("Value: " + self.value)
        second.answer(GET_ANOTHER, "n")
        self.assertEqual(second.finish()[0], 0)

        # The cache is the AWS CLI's: owner-only, and the CLI uses it without asking either.
        cache = self.home.file(".aws", "cli", "cache")
        files = os.listdir(cache)
        self.assertEqual(len(files), 1, files)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(cache, files[0])).st_mode), 0o600)
        cli = self.aws_cli("dev-mfa")
        self.assertEqual(cli.returncode, 0, cli.stdout + cli.stderr)
        self.assertIn(":assumed-role/%s/zelko-session-" % role, json.loads(cli.stdout)["Arn"])

    def test_a_wrong_source_profile_ends_the_run_with_its_reason(self):
        self.add_profile("loop-a", role_arn=LAYOUT.role_arn("dev", LAYOUT.role_name("dev", "dev")),
                         source_profile="loop-b")
        self.add_profile("loop-b", role_arn=LAYOUT.role_arn("dev", LAYOUT.role_name("dev", "dev")),
                         source_profile="loop-a")
        conv = self.start("loop-a")
        status, out = conv.finish()
        self.assertEqual(status, 1, out)
        self.assertIn("ERROR: >> Infinite loop in credential configuration detected", out)

    # -- credential_process ----------------------------------------------------------------

    def add_process_profile(self, name, expires_in):
        """A profile whose credential_process prints the dev keys, expiring `expires_in` seconds from now."""
        helper = self.home.file("bin", "creds helper.py")
        os.makedirs(os.path.dirname(helper), exist_ok=True)
        with open(helper, "w") as f:
            f.write("import json, sys\nprint(json.dumps({'Version': 1, 'AccessKeyId': sys.argv[1], "
                    "'SecretAccessKey': sys.argv[2], 'Expiration': sys.argv[3]}))\n")
        command = " ".join(shlex.quote(w) for w in [sys.executable, helper, self.dev_keys[0], self.dev_keys[1],
                                                     iso(expires_in)])
        self.add_profile(name, credential_process=command)

    def test_credential_process_profile(self):
        self.add_process_profile("dev-proc", 3600)
        self.read_value(self.start("dev-proc"))

    def test_credential_process_handing_out_expired_credentials_is_refused_like_the_aws_cli(self):
        self.add_process_profile("dev-stale", -3600)
        status, out = self.start("dev-stale").finish()
        self.assertEqual(status, 1, out)
        self.assertIn("ERROR: >> Credentials were refreshed, but the refreshed credentials are still expired",
                      " ".join(out.split()))
        self.assertNotIn("PS Name", out)
        cli = self.aws_cli("dev-stale")
        self.assertNotEqual(cli.returncode, 0, cli.stdout)
        self.assertIn("Credentials were refreshed, but the refreshed credentials are still expired", cli.stderr)

    def test_failing_credential_process_is_reported(self):
        self.add_profile("dev-broken", credential_process="sh -c 'echo helper-says-no >&2; exit 4'")
        status, out = self.start("dev-broken").finish()
        self.assertEqual(status, 1, out)
        self.assertIn("helper-says-no", out)   # its standard error reaches the user
        self.assertIn("ERROR: >> Error when retrieving credentials from the credential_process of profile "
                      "(dev-broken): the command sh exited with status 4", " ".join(out.split()))

    # -- SSO -------------------------------------------------------------------------------

    def sso_profile(self, valid_for):
        start_url = "https://corp.awsapps.com/start"
        with open(self.home.file(".aws", "config"), "a") as f:
            f.write("\n[sso-session corp]\nsso_start_url = %s\nsso_region = us-east-1\n" % start_url)
        self.add_profile("dev-sso", sso_session="corp", sso_account_id=LAYOUT.account_id("dev"),
                         sso_role_name="Developer")
        cache = self.home.file(".aws", "sso", "cache")
        os.makedirs(cache, exist_ok=True)
        with open(os.path.join(cache, hashlib.sha1(b"corp").hexdigest() + ".json"), "w") as f:
            json.dump({"startUrl": start_url, "region": "us-east-1", "accessToken": "portal-token",
                       "expiresAt": iso(valid_for)}, f)
        portal = SsoPortal("portal-token", {
            "accessKeyId": self.dev_keys[0], "secretAccessKey": self.dev_keys[1], "sessionToken": "",
            "expiration": int((time.time() + 3600) * 1000)})
        self.addCleanup(portal.stop)
        return portal

    def test_sso_profile_with_a_cached_sign_in(self):
        portal = self.sso_profile(valid_for=3600)
        self.read_value(self.start("dev-sso", AWS_ENDPOINT_URL_SSO=portal.url))
        path, query = portal.requests[0]
        self.assertEqual(query, {"account_id": [LAYOUT.account_id("dev")], "role_name": ["Developer"]})

    def test_expired_sso_sign_in_tells_how_to_sign_in_again(self):
        portal = self.sso_profile(valid_for=-60)
        status, out = self.start("dev-sso", AWS_ENDPOINT_URL_SSO=portal.url).finish()
        self.assertEqual(status, 1, out)
        self.assertIn("ERROR: >> The SSO session for profile (dev-sso) has expired. Run `aws sso login --profile "
                      "dev-sso` to sign in again.", " ".join(out.split()))
        self.assertEqual(portal.requests, [])


if __name__ == "__main__":
    unittest.main()
