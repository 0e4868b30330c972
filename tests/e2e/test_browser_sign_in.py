"""Signing in through any SAML 2.0 identity provider in a browser window that zelko drives
over the DevTools protocol: `zelko --configure` as a "SAML" provider user, then commands in
two accounts on that one sign-in; the assertion taken from the POST towards AWS before it
leaves the browser; a closed window, a time-out and a missing browser.

The browser is Debian's headless Chromium, started by zelko itself (--remote-debugging-pipe);
the provider is tests/tools/fake_saml_idp.py over HTTPS on loopback; signin.aws.amazon.com is
mapped to a loopback canary that counts connections (there must be none); STS is the local
Zelko Cloud launched through tests/tools/moto_saml_server.py, so AssumeRoleWithSAML checks
the role against the assertion."""

import os
import shutil
import stat
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(HERE, "..", "tools")
sys.path.insert(0, HERE)
sys.path.insert(0, TOOLS)

from fake_saml_idp import APP_PATH, Canary, FakeSamlIdp  # noqa: E402
from harness import defaults_record, wait_for  # noqa: E402
from test_configure import PROVIDER  # noqa: E402
from test_okta_sessions import DEV, PROD, QA, OktaTestCase  # noqa: E402

CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")
IDP_NAME = "corpidp"
SAML_USER = "dana@example.com"
ROLES = [(DEV, "dev", "devops"), (QA, "qa", "devops"), (PROD, "prod", "devops")]
USER_PROMPT = "SAML username: "
LINK_PROMPT = "Please input your identity provider's AWS application link"
NAME_PROMPT = "Please input the name of your SAML identity provider in AWS IAM"
SIGN_IN = "Sign in to your identity provider in the browser window zelko opened..."
SECRETS_FILES = [(".zelko", "lockbox", "sso", "saml"), (".zelko", "lockbox", "sts", "sessions")]


def role_pairs(user):
    return [("arn:aws:iam::%s:role/zelko-%s-%s" % (a, e, r), "arn:aws:iam::%s:saml-provider/%s" % (a, IDP_NAME))
            for a, e, r in ROLES]


@unittest.skipUnless(CHROMIUM, "chromium is not installed (scripts/bootstrap.sh installs it)")
class BrowserSignInTest(OktaTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.idp = FakeSamlIdp(role_pairs, user=SAML_USER).start()
        cls.canary = Canary()

    @classmethod
    def tearDownClass(cls):
        cls.idp.stop()
        cls.canary.stop()
        super().tearDownClass()

    def setUp(self):
        super().setUp()
        with self.idp.lock:
            self.idp.person_waits = False
            self.idp.sessions.clear()
            del self.idp.requests[:]
            del self.idp.issued_assertions[:]
        self.canary.connections = 0

    def browser_env(self, **extra):
        env = {"ZELKO_BROWSER_ARGS": self.idp.browser_args(self.canary), "ZELKO_BROWSER": CHROMIUM}
        env.update(extra)
        return env

    def saml_record(self):
        roles = [{"account_id": a, "run_env": {"env": e, "account_id": None},
                  "role": {"role": r, "full_name": "zelko-%s-%s" % (e, r)}, "provider_name": IDP_NAME,
                  "profile": None} for a, e, r in ROLES]
        return defaults_record(
            user=SAML_USER, provider="saml",
            provider_config={"type": "saml", "app_link": self.idp.app_link, "provider_name": IDP_NAME},
            run_env={"env": "dev", "account_id": None}, role={"role": "devops", "full_name": None},
            valid_envs=["dev", "qa", "prod"], valid_roles=["devops"], assumable_roles=roles,
            extras={"disable-keyring": True})

    def test_configure_through_the_browser_then_two_accounts_on_that_sign_in(self):
        conv = self.run_zelko("--configure", **self.browser_env())
        conv.answer(PROVIDER, "SAML")
        conv.answer(USER_PROMPT, SAML_USER)
        # No MFA questions: the provider's page asks for its factors itself.
        conv.answer(LINK_PROMPT, self.idp.app_link)
        conv.answer(NAME_PROMPT, IDP_NAME)
        conv.expect(SIGN_IN)
        conv.expect("The following assumable roles were detected for user: " + SAML_USER)
        out = self.choose_defaults(conv, "devops", "qa")
        self.assertNotIn(self.idp.password, out)
        self.assertNotIn("Key: mfa_enabled", out)
        # The person signed in once, on the provider's page; the form post towards AWS was kept
        # in the browser: nothing ever connected to where signin.aws.amazon.com leads.
        self.assertEqual(self.idp.requests.count(("POST", "/login")), 1)
        self.assertEqual(len(self.idp.issued_assertions), 1)
        self.assertEqual(self.canary.connections, 0)

        for extra, env in (((), "qa"), (("--env", "dev"), "dev")):
            conv = self.run_zelko("config", "get", *extra, **self.browser_env())
            self.read_value(conv, env)
            self.assertNotIn(SIGN_IN, conv.transcript)
        self.assertEqual(len(self.idp.issued_assertions), 1)
        exchanged = {(arn, rid) for arn, rid in self.exchanges()}
        self.assertTrue({self.role_arn("qa"), self.role_arn("dev")} <= {arn for arn, _ in exchanged}, exchanged)
        self.assertEqual({rid for _, rid in exchanged}, set(self.idp.issued_assertions))
        self.assertEqual(self.canary.connections, 0)

        # The caches are owner-only and opaque; the browser profile is the owner's alone.
        self.assert_private_and_opaque_files(self.idp.issued_assertions + ["saml2:Assertion", DEV, QA])
        profile = self.home.file(".zelko", "browser")
        self.assertEqual(stat.S_IMODE(os.stat(profile).st_mode), 0o700)

    def assert_private_and_opaque_files(self, secrets):
        for parts in SECRETS_FILES:
            path = self.home.file(*parts)
            self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600, path)
            with open(path, "rb") as f:
                stored = f.read()
            for secret in secrets:
                self.assertNotIn(secret.encode(), stored, "%s holds %r" % (path, secret))

    def test_remembered_provider_session_needs_no_second_password(self):
        self.home.write_defaults(self.saml_record())
        self.read_value(self.run_zelko("config", "get", **self.browser_env()), "dev")
        # A new assertion (the cached one and the role sessions gone, as after they expire), in
        # the same browser profile: the provider's own cookie signs the person in without its form.
        shutil.rmtree(self.home.file(".zelko", "lockbox"))
        conv = self.run_zelko("config", "get", **self.browser_env())
        conv.expect(SIGN_IN)
        self.read_value(conv, "dev")
        self.assertEqual(self.idp.requests.count(("POST", "/login")), 1)
        self.assertEqual(len(self.idp.issued_assertions), 2)
        self.assertEqual(self.canary.connections, 0)

    def test_okta_user_logs_in_through_the_browser_with_the_login_option(self):
        # An Okta user whose Okta asks for what zelko's questions cannot answer: the same
        # application link, opened in the browser, gives the assertion instead.
        record = self.saml_record()
        record.update(provider="okta", provider_config={"type": "okta", "app_link": self.idp.app_link,
                                                        "factor_type": None})
        self.home.write_defaults(record)
        conv = self.run_zelko("login", "--browser", **self.browser_env())
        conv.expect(SIGN_IN, "Found 3 possible logins. Logging in...")
        conv.expect("Login successful. All sessions are cached.")
        out = self.finish(conv)
        for _, env, role in ROLES:
            self.assertIn("Login successful for %s in environment: %s" % (role, env), out)
        self.assertEqual(len(self.idp.issued_assertions), 1)
        self.assertEqual(self.okta.calls["authn"], 0)
        self.assertEqual(self.canary.connections, 0)
        # The sessions are cached: the next command needs neither Okta nor the browser.
        conv = self.run_zelko("config", "get", "--env", "prod")
        self.read_value(conv, "prod")
        self.assertEqual(len(self.idp.issued_assertions), 1)

    def chromium_of(self, pid):
        """The browser zelko (process `pid`) started, by its pipe switch."""
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % entry) as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
                with open("/proc/%s/cmdline" % entry, "rb") as f:
                    cmdline = f.read()
            except (OSError, ValueError, IndexError):
                continue
            if parent == pid and b"--remote-debugging-pipe" in cmdline:
                return int(entry)
        return None

    def test_closed_window_and_time_out_end_with_clear_messages(self):
        self.idp.person_waits = True
        cases = [("closed", {}, "The sign-in window was closed before the sign-in finished."),
                 ("time-out", {"ZELKO_BROWSER_TIMEOUT": "3"},
                  "The browser sign-in did not finish within 3 seconds.")]
        for name, extra, message in cases:
            with self.subTest(name):
                shutil.rmtree(self.home.file(".zelko"), ignore_errors=True)
                self.home.write_defaults(self.saml_record())
                del self.idp.requests[:]
                started = time.monotonic()
                conv = self.run_zelko("config", "get", **self.browser_env(**extra))
                conv.expect(SIGN_IN)
                self.assertTrue(wait_for(lambda: ("GET", APP_PATH) in self.idp.requests, 30), self.idp.requests)
                if name == "closed":
                    browser = self.chromium_of(conv.child.pid)
                    self.assertIsNotNone(browser)
                    os.kill(browser, 9)
                status, out = conv.finish()
                self.assertEqual(status, 1, out)
                self.assertIn(message, " ".join(out.split()))
                self.assertNotIn("Value: ", out)
                if name == "time-out":
                    self.assertGreaterEqual(time.monotonic() - started, 3)
                self.assertEqual(self.exchanges(), [])
                # No browser is left behind.
                self.assertIsNone(self.chromium_of(conv.child.pid))

    def test_no_browser_names_what_to_install(self):
        empty = tempfile.mkdtemp(prefix="zelko-no-browser-")
        self.addCleanup(os.rmdir, empty)
        self.home.write_defaults(self.saml_record())
        cases = [({"ZELKO_BROWSER": "no-such-browser"},
                  "The browser named in ZELKO_BROWSER (no-such-browser) was not found or cannot be run."),
                 ({"ZELKO_BROWSER": "", "PATH": empty},
                  "No browser for the sign-in was found. Install Chromium (Debian/Ubuntu: apt install chromium), "
                  "Google Chrome or Microsoft Edge, or name one in ZELKO_BROWSER.")]
        for extra, message in cases:
            with self.subTest(message[:30]):
                conv = self.run_zelko("config", "get", **self.browser_env(**extra))
                status, out = conv.finish()
                self.assertEqual(status, 1, out)
                self.assertIn(message, " ".join(out.split()))


if __name__ == "__main__":
    unittest.main()
