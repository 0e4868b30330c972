"""Signing in through an organisation's Google account as its users meet it: `zelko --configure`
from an empty home, the second steps Google asks for (an authenticator code, an SMS code, a
phone prompt approved or declined, a captcha, a choice among methods, a security key present or
absent), a wrong password, a role value zelko cannot map, `zelko login` over every role on one
sign-in, and caches that keep nothing in the clear.

Google is the fake of tests/tools/fake_google.py, served over HTTPS with a throw-away CA and
named through ZELKO_GOOGLE_BASE_URL; the security key is the software authenticator of
tests/tools/virtual_u2f.py, reached by libfido2 through its socket. STS and Parameter Store are
the local Zelko Cloud, launched through tests/tools/moto_saml_server.py so that
AssumeRoleWithSAML checks the requested role against the assertion's role attribute."""

import glob
import json
import os
import shutil
import socket
import stat
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(HERE, "..", "tools")
sys.path.insert(0, HERE)
sys.path.insert(0, TOOLS)

from fake_google import IDP_ID, SP_ID, FakeGoogle  # noqa: E402
from zelko_e2e.home import defaults_record  # noqa: E402
from zelko_e2e.run import spawn, wait_for  # noqa: E402
from zelko_e2e.terminal import Conversation  # noqa: E402
from test_config_commands import GET_ANOTHER, GET_NAME, LAYOUT, TIMEOUT, USER, ZelkoCloudTestCase  # noqa: E402
from test_configure import ACCOUNT, COLORS, DONE, MFA_CODE, PROVIDER, ROLE, keep  # noqa: E402
from virtual_u2f import VirtualU2F  # noqa: E402

GOOGLE_USER = "jane.doe@example.com"
PASSWORD = "correct horse battery staple"
TOTP_SECRET = "JBSWY3DPEHPK3PXP"
KEYRING_PASSWORD = "e2e keyring password"
DEV, QA, PROD = (LAYOUT.account_id(e) for e in ("dev", "qa", "prod"))
ROLES = [(DEV, "dev", "devops"), (DEV, "dev", "dba"), (QA, "qa", "devops"), (PROD, "prod", "devops")]
DEFAULT_ROLE_VALUE = "arn:aws:iam::%s:role/zelko-default,arn:aws:iam::%s:saml-provider/google" % (DEV, DEV)
STRANGER = "arn:aws:iam::%s:role/Administrators,arn:aws:iam::%s:saml-provider/google" % (DEV, DEV)
PATTERN = r"^arn:aws:iam::([0-9]+):role/(\w+-(\w+)-(\w+)),.*saml-provider/(\w+)"
GOOGLE_USER_PROMPT = "GOOGLE username: "
GOOGLE_PASSWORD_PROMPT = "GOOGLE password: "
NO_SAML = ("Something went wrong - Could not find SAML response, check your credentials or use "
           "--save-failure-html to debug.")
VAULT_FILES = [(".zelko", "lockbox", "sso", "saml"), (".zelko", "cache", "google", "session"),
               (".zelko", "lockbox", "sts", "sessions")]
PARAMETER = "/app/orders/db-password"
FIRST_PAGE = "GET /o/saml2/initsso"


def lock_waiters(path):
    """How many processes are queued for the flock on `path` (the kernel lists each waiter in
    /proc/locks with "->")."""
    try:
        inode = os.stat(path).st_ino
    except FileNotFoundError:
        return 0
    with open("/proc/locks") as f:
        entries = [line.split() for line in f]
    return sum(1 for e in entries if "->" in e and e[e.index("->") + 1] == "FLOCK"
               and int(e[e.index("->") + 5].rsplit(":", 1)[1]) == inode)


def google_record(mfa_enabled=True, auto_mfa=False, env="dev"):
    """The defaults record the configure flow stores for a Google user."""
    roles = [{"account_id": account, "run_env": {"env": e, "account_id": None},
              "role": {"role": role, "full_name": "zelko-%s-%s" % (e, role)},
              "provider_name": "google", "profile": None} for account, e, role in ROLES]
    return defaults_record(
        user=GOOGLE_USER, provider="google", mfa_enabled=mfa_enabled, auto_mfa=auto_mfa,
        provider_config={"type": "google", "idp_id": IDP_ID, "sp_id": SP_ID},
        run_env={"env": env, "account_id": None}, role={"role": "devops", "full_name": None},
        valid_envs=["dev", "qa", "prod"], valid_roles=["devops", "dba"], assumable_roles=roles,
        extras={"disable-keyring": True})


class GoogleTestCase(ZelkoCloudTestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="zelko-google-e2e-")
        cls.sts_log = os.path.join(cls.scratch, "sts.log")
        launcher = {"ZELKO_MOTO_SERVER": os.path.abspath(os.path.join(TOOLS, "moto_saml_server.py")),
                    "ZELKO_FAKE_STS_LOG": cls.sts_log}
        saved = {k: os.environ.get(k) for k in launcher}
        os.environ.update(launcher)
        try:
            super().setUpClass()
        finally:
            for k, v in saved.items():
                if v is None:
                    os.environ.pop(k, None)
                else:
                    os.environ[k] = v
        cls.google = FakeGoogle(ROLES, extra_values=[DEFAULT_ROLE_VALUE]).start()

    @classmethod
    def tearDownClass(cls):
        cls.google.stop()
        super().tearDownClass()
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def setUp(self):
        super().setUp()
        self.google.reset()
        with self.google.lock:
            self.google.extra_values = [DEFAULT_ROLE_VALUE]
        if os.path.exists(self.sts_log):
            os.unlink(self.sts_log)

    def run_zelko(self, *args, **env):
        extra = dict(self.zelko_env())
        extra.update(self.google.client_env())
        extra["ZELKO_KEYRING_PASSWORD"] = KEYRING_PASSWORD
        extra.update(env)
        child = spawn(self.home, list(args), timeout=TIMEOUT, user=USER, **extra)
        self.addCleanup(lambda: child.isalive() and child.terminate(force=True))
        return Conversation(child)

    def get(self, *extra, password=PASSWORD, **env):
        return self.run_zelko("config", "get", *extra, ZELKO_PASSWORD_OVERRIDE=password, **env)

    def exchanges(self):
        if not os.path.exists(self.sts_log):
            return []
        with open(self.sts_log) as f:
            return [(e["role_arn"], e["id"]) for e in map(json.loads, f)]

    def role_arn(self, env, role="devops"):
        return "arn:aws:iam::%s:role/zelko-%s-%s" % (LAYOUT.account_id(env), env, role)

    def sign_ins(self):
        return self.google.calls["GET /o/saml2/initsso"]

    def assert_private_and_opaque(self, secrets):
        """The caches are owner-only and hold none of the secrets in the clear."""
        for parts in VAULT_FILES:
            path = self.home.file(*parts)
            self.assertTrue(os.path.exists(path), path)
            self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600, path)
            with open(path, "rb") as f:
                stored = f.read()
            for secret in secrets:
                self.assertNotIn(secret.encode(), stored, "%s holds %r" % (path, secret))

    def signed_in_read(self, conv, env="dev"):
        """The end of a run whose sign-in worked: the value is read."""
        conv.answer(GET_NAME, PARAMETER)
        conv.expect("Value: " + LAYOUT.latest_values(env)[PARAMETER])
        conv.answer(GET_ANOTHER, "n")
        return self.finish(conv)


class ConfigureTest(GoogleTestCase):
    def test_configure_from_an_empty_home_then_commands_in_two_accounts(self):
        self.google.add_user(GOOGLE_USER, PASSWORD, challenge="totp", totp_secret=TOTP_SECRET)
        self.google.accepted_codes.add("135790")
        conv = self.run_zelko("--configure")
        conv.answer(PROVIDER, "GOOGLE")
        conv.answer(GOOGLE_USER_PROMPT, GOOGLE_USER)
        conv.answer(GOOGLE_PASSWORD_PROMPT, PASSWORD)
        conv.expect("Key: mfa_enabled")
        conv.answer("Continue with", "n")
        conv.answer("Use Multi-factor authentication Y/n?: ", "y")
        conv.expect("Key: auto_mfa")
        conv.answer("Continue with", "n")
        conv.answer("generate one time pass codes on your", "n")
        conv.answer("Identity Provider ID associated with your Google Account: ", IDP_ID)
        conv.answer("Service Provider ID associated with your Google SAML configuration", SP_ID)
        conv.answer(MFA_CODE, "135790")
        conv.expect("The following assumable roles were detected for user: " + GOOGLE_USER)
        conv.expect(DEV[:5] + " [REDACTED]")
        conv.answer(ROLE, "devops")
        conv.answer(ACCOUNT, "qa")
        keep(conv, "aws_region")
        conv.answer(COLORS, "n")
        conv.expect(DONE)
        out = self.finish(conv)
        self.assertNotIn(PASSWORD, out)
        self.assertNotIn("zelko-default", out)
        # One sign-in served the role list and the session setup needed.
        self.assertEqual(self.sign_ins(), 1)

        with open(self.home.file(".zelko", "cache", "other", "defaults.json")) as f:
            record = json.load(f)["defaults"]["cache"]
        self.assertEqual(record["provider"], "google")
        self.assertEqual(record["user"], GOOGLE_USER)
        self.assertEqual(record["provider_config"], {"type": "google", "idp_id": IDP_ID, "sp_id": SP_ID})
        self.assertEqual((record["role"]["role"], record["run_env"]["env"]), ("devops", "qa"))
        self.assertEqual([(r["account_id"], r["run_env"]["env"], r["role"]["role"], r["provider_name"])
                          for r in record["assumable_roles"]],
                         [(a, e, r, "google") for a, e, r in ROLES])
        self.assertEqual(record["service_ns"], "/app")

        # The walk itself: the user name, then the password with the first page's fields, and
        # the code with the kept "continue" value; every request presents itself as the AWS CLI.
        lookup, = self.google.posts("/signin/v1/lookup")
        self.assertEqual(lookup["Email"], GOOGLE_USER)
        self.assertEqual(lookup["PersistentCookie"], "yes")
        password, = self.google.posts("/signin/challenge/sl/password")
        self.assertEqual((password["Passwd"], password["Email"]), (PASSWORD, GOOGLE_USER))
        totp, = self.google.posts("/challenge/totp/")
        self.assertEqual(totp["Pin"], "135790")
        self.assertTrue(all("aws-cli/1.16.215" in h.get("User-Agent", "") and "Linux" in h.get("User-Agent", "")
                            for _, _, _, h in self.google.requests))

        for extra, env in (((), "qa"), (("--env", "dev"), "dev")):
            conv = self.get(*extra)
            self.signed_in_read(conv, env)
        self.assertEqual(self.sign_ins(), 1)
        exchanged = [arn for arn, _ in self.exchanges()]
        self.assertIn(self.role_arn("qa"), exchanged)
        self.assertIn(self.role_arn("dev"), exchanged)
        self.assert_private_and_opaque(self.google.issued_assertions + [
            PASSWORD, "saml2:Assertion", "SAMLResponse", DEV, QA, "zelko-dev-devops"])


class ChallengeTest(GoogleTestCase):
    def test_a_typed_authenticator_code_retried_after_a_wrong_one(self):
        self.google.add_user(GOOGLE_USER, PASSWORD, challenge="totp", totp_secret=TOTP_SECRET)
        self.google.accepted_codes.add("246810")
        self.home.write_defaults(google_record())
        conv = self.get()
        conv.answer(MFA_CODE, "111111")
        conv.expect("Wrong code. Try again.")
        conv.answer(MFA_CODE, "246810")
        self.signed_in_read(conv)
        self.assertEqual([p["Pin"] for p in self.google.posts("/challenge/totp/")], ["111111", "246810"])

    def test_codes_made_from_the_stored_secret(self):
        self.google.add_user(GOOGLE_USER, PASSWORD, challenge="totp", totp_secret=TOTP_SECRET)
        self.home.write_defaults(google_record(auto_mfa=True))
        conv = self.get(ZELKO_MFA_SECRET_OVERRIDE=TOTP_SECRET)
        out = self.signed_in_read(conv)
        self.assertNotIn(MFA_CODE, out)

    def test_an_authenticator_code_without_mfa_enabled_ends_the_run(self):
        self.google.add_user(GOOGLE_USER, PASSWORD, challenge="totp", totp_secret=TOTP_SECRET)
        self.home.write_defaults(google_record(mfa_enabled=False))
        conv = self.get()
        conv.expect("MFA token required for %s but none supplied." % GOOGLE_USER)
        status, out = conv.finish()
        self.assertNotEqual(status, 0, out)
        self.assertEqual(self.google.posts("/challenge/totp/"), [])

    def test_sms_code(self):
        self.google.add_user(GOOGLE_USER, PASSWORD, challenge="sms")
        self.home.write_defaults(google_record())
        conv = self.get()
        conv.answer("Enter SMS token: G-", self.google.sms_code)
        self.signed_in_read(conv)
        sms, = self.google.posts("/challenge/ipp/")
        self.assertEqual(sms["Pin"], self.google.sms_code)
        self.assertNotIn("SendMethod", sms)

    def test_phone_prompt_approved_or_declined(self):
        for outcome in ("APPROVED", "DECLINED"):
            with self.subTest(outcome):
                shutil.rmtree(self.home.file(".zelko"), ignore_errors=True)
                self.google.reset()
                self.google.add_user(GOOGLE_USER, PASSWORD, challenge="prompt")
                self.google.prompt_outcome = outcome
                self.home.write_defaults(google_record())
                conv = self.get()
                conv.expect("numerical code for prompt: ")
                conv.expect("Open the Google App, and tap 'Yes' on the prompt to sign in ...")
                if outcome == "APPROVED":
                    self.signed_in_read(conv)
                    self.assertEqual(len(self.google.issued_assertions), 1)
                else:
                    conv.expect(NO_SAML)
                    status, out = conv.finish()
                    self.assertNotEqual(status, 0, out)
                    self.assertNotIn("Value: ", out)
                    self.assertEqual(self.google.issued_assertions, [])
                # The phone had not answered the first waits: they were repeated.
                self.assertEqual(self.google.calls["POST /cryptauth/v1/authzen/awaittx"], 3)

    def test_captcha_then_code(self):
        self.google.add_user(GOOGLE_USER, PASSWORD, challenge="totp", captcha=True)
        self.google.accepted_codes.add("975310")
        self.home.write_defaults(google_record())
        # An image viewer on the PATH is given the captcha image to show.
        viewer_dir = tempfile.mkdtemp(prefix="zelko-viewer-", dir=self.scratch)
        shown = os.path.join(viewer_dir, "shown")
        with open(os.path.join(viewer_dir, "display"), "w") as f:
            f.write('#!/bin/sh\nprintf %%s "$1" > "%s.path"\ncp "$1" "%s.tmp" && mv "%s.tmp" "%s"\n'
                    % (shown, shown, shown, shown))
        os.chmod(os.path.join(viewer_dir, "display"), 0o755)
        conv = self.get(PATH=viewer_dir + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"))
        conv.expect("Please visit the following URL to view your CAPTCHA: " + self.google.base + "/Captcha?v=2")
        deadline = time.monotonic() + 30
        while not os.path.exists(shown) and time.monotonic() < deadline:
            time.sleep(0.05)
        with open(shown, "rb") as f:
            self.assertEqual(f.read(), self.google.captcha_image)
        with open(shown + ".path") as f:
            image_file = f.read()
        conv.answer("Captcha (case insensitive): ", self.google.captcha_word.upper())
        conv.answer(MFA_CODE, "975310")
        self.signed_in_read(conv)
        # Once answered, the image is of no use: it does not stay behind in the shared temp folder.
        self.assertFalse(os.path.exists(image_file), image_file)
        answer, carried = self.google.posts("/signin/v1/captcha")
        self.assertEqual((answer["identifiertoken_audio"], answer["checkConnection"]), ("", "youtube:574:1"))
        self.assertEqual((carried["Email"], carried["Passwd"], carried["TrustDevice"]), (GOOGLE_USER, PASSWORD, "on"))

    def test_wrong_captcha(self):
        self.google.add_user(GOOGLE_USER, PASSWORD, challenge=None, captcha=True)
        self.home.write_defaults(google_record())
        conv = self.get()
        conv.answer("Captcha (case insensitive): ", "wrong")
        conv.expect("Invalid captcha")
        status, out = conv.finish()
        self.assertNotEqual(status, 0, out)

    def test_method_choice(self):
        # An answer above the count takes the first method; a number in range takes that one.
        for answer, expected in (("5", "TOTP (Google Authenticator)"), ("2", "SMS")):
            with self.subTest(answer):
                shutil.rmtree(self.home.file(".zelko"), ignore_errors=True)
                self.google.reset()
                self.google.add_user(GOOGLE_USER, PASSWORD, challenge="select", methods=["totp", "sms", "prompt"])
                self.google.accepted_codes.add("864200")
                self.home.write_defaults(google_record())
                conv = self.get()
                conv.expect("Choose MFA method from available:", "1: TOTP (Google Authenticator)", "2: SMS",
                            "3: Google Prompt")
                conv.answer("Enter MFA choice number (1): ", answer)
                conv.expect("MFA Type Chosen: " + expected)
                if expected == "SMS":
                    conv.answer("Enter SMS token: G-", self.google.sms_code)
                else:
                    conv.answer(MFA_CODE, "864200")
                self.signed_in_read(conv)

    def test_security_key_present(self):
        with VirtualU2F(self.scratch) as key:
            self.google.add_user(GOOGLE_USER, PASSWORD, challenge="sk")
            self.google.register_key(GOOGLE_USER, key.register(self.google.app_id))
            self.home.write_defaults(google_record())
            conv = self.get(ZELKO_U2F_DEVICE_SOCKET=key.socket_path)
            conv.expect("Touch the flashing U2F device to authenticate...")
            self.signed_in_read(conv)
            self.assertEqual((key.touches, key.signatures), (1, 1))
        sk, = self.google.posts("/challenge/sk/")
        self.assertEqual(sk["pstMsg"], "1")
        self.assertEqual(len(self.google.issued_assertions), 1)

    def test_security_key_absent(self):
        self.google.add_user(GOOGLE_USER, PASSWORD, challenge="sk")
        self.home.write_defaults(google_record())
        conv = self.get(ZELKO_U2F_DEVICE_SOCKET=os.path.join(self.scratch, "no-such-key.sock"))
        for remaining in (5, 4, 3, 2, 1):
            conv.expect("No U2F device found. %d attempts remaining" % remaining)
            conv.answer("Insert your U2F device and press enter to try again...", "")
        conv.expect("No U2F device found. Please check your setup.")
        status, out = conv.finish()
        self.assertNotEqual(status, 0, out)
        self.assertEqual(self.google.posts("/challenge/sk/"), [])


class FailureTest(GoogleTestCase):
    def test_wrong_password(self):
        self.google.add_user(GOOGLE_USER, PASSWORD)
        self.home.write_defaults(google_record())
        conv = self.run_zelko("login", ZELKO_PASSWORD_OVERRIDE="not the password")
        conv.expect("Invalid username or password")
        status, out = conv.finish()
        self.assertNotEqual(status, 0, out)
        self.assertNotIn("not the password", out)
        self.assertEqual(self.google.issued_assertions, [])

    def test_an_unreachable_sign_in_service_ends_the_run(self):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            closed = s.getsockname()[1]
        self.google.add_user(GOOGLE_USER, PASSWORD)
        self.home.write_defaults(google_record())
        conv = self.get(ZELKO_GOOGLE_BASE_URL="https://127.0.0.1:%d" % closed)
        conv.expect("There was a connection error, check your network settings.")
        status, out = conv.finish()
        self.assertEqual(status, 1, out)

    def test_an_endless_sign_in_page_ends_the_run(self):
        self.google.add_user(GOOGLE_USER, PASSWORD)
        with self.google.lock:
            self.google.endless_first_page = True
        self.addCleanup(setattr, self.google, "endless_first_page", False)
        self.home.write_defaults(google_record())
        conv = self.get()
        conv.expect("There was a connection error, check your network settings.")
        status, out = conv.finish()
        self.assertEqual(status, 1, out)
        self.assertEqual(self.google.issued_assertions, [])

    def test_damaged_caches_are_signed_in_anew(self):
        # Each cache the sign-in leaves, damaged after a good run, costs one new sign-in and
        # nothing else: no crash, the value is read, and the next run is served again.
        damages = [("garbage", lambda data: b"\x00not a token\xff" * 7), ("empty", lambda data: b""),
                   ("cut in half", lambda data: data[:len(data) // 2])]
        for parts in VAULT_FILES[:2]:
            for label, damage in damages:
                with self.subTest(file="/".join(parts), damage=label):
                    shutil.rmtree(self.home.file(".zelko", "lockbox"), ignore_errors=True)
                    shutil.rmtree(self.home.file(".zelko", "cache", "google"), ignore_errors=True)
                    self.google.add_user(GOOGLE_USER, PASSWORD)
                    self.home.write_defaults(google_record(mfa_enabled=False))
                    self.signed_in_read(self.get())
                    before = self.sign_ins()
                    path = self.home.file(*parts)
                    with open(path, "rb") as f:
                        data = f.read()
                    with open(path, "wb") as f:
                        f.write(damage(data))
                    self.signed_in_read(self.get())
                    self.assertLessEqual(self.sign_ins(), before + 1)
                    served = self.sign_ins()
                    self.signed_in_read(self.get())
                    self.assertEqual(self.sign_ins(), served)

    def test_a_role_value_google_users_cannot_have_ends_the_run(self):
        self.google.add_user(GOOGLE_USER, PASSWORD)
        with self.google.lock:
            self.google.extra_values = [DEFAULT_ROLE_VALUE, STRANGER]
        conv = self.run_zelko("--configure", ZELKO_PASSWORD_OVERRIDE=PASSWORD)
        conv.answer(PROVIDER, "GOOGLE")
        conv.answer(GOOGLE_USER_PROMPT, GOOGLE_USER)
        conv.answer(GOOGLE_PASSWORD_PROMPT, PASSWORD)
        keep(conv, "mfa_enabled")
        conv.answer("Identity Provider ID associated with your Google Account: ", IDP_ID)
        conv.answer("Service Provider ID associated with your Google SAML configuration", SP_ID)
        saved = self.home.file(".zelko", "errors", "saml-error.xml")
        conv.expect(STRANGER + " is of an invalid pattern, it must match: " + PATTERN + " for zelko to dynamically "
                    "map account_id -> run_env -> role for Google users. Are you sure thatyou mapped your SAML "
                    "Attributes correctly in Google Admin Console? The decoded SAML assertion that caused the error "
                    "has been saved here: " + saved)
        status, out = conv.finish()
        self.assertEqual(status, 1, out)
        self.assertNotIn("The following assumable roles were detected", out)
        with open(saved) as f:
            self.assertIn(STRANGER, f.read())


class SimultaneousRunsTest(GoogleTestCase):
    def wait_for(self, condition, what):
        if not wait_for(condition, TIMEOUT):
            self.fail("waited for " + what)

    def test_two_runs_started_together_sign_in_once(self):
        self.google.add_user(GOOGLE_USER, PASSWORD)
        self.home.write_defaults(google_record(mfa_enabled=False))
        # The first run to reach Google is held on its first page until the other one has
        # either queued behind it or begun a sign-in of its own.
        gate = threading.Event()
        self.google.first_page_gate = gate
        self.addCleanup(gate.set)
        runs = [self.get(), self.get()]
        held = "held " + FIRST_PAGE
        self.wait_for(lambda: self.google.calls[held] >= 1, "a sign-in to begin")
        lock = self.home.file(".zelko", "lockbox", "sso", "saml-provider.lock")
        self.wait_for(lambda: self.google.calls[held] >= 2 or lock_waiters(lock) >= 1,
                      "the second run to wait for the first")
        gate.set()
        for conv in runs:
            self.signed_in_read(conv)
        self.assertEqual(self.sign_ins(), 1)
        self.assertEqual(len(self.google.issued_assertions), 1)

        # What the pair left behind is whole: a third run is served by it.
        self.google.first_page_gate = None
        self.signed_in_read(self.get())
        self.assertEqual(self.sign_ins(), 1)
        self.assert_private_and_opaque(self.google.issued_assertions + [PASSWORD, "saml2:Assertion"])


class LoginTest(GoogleTestCase):
    def test_login_takes_every_role_on_one_sign_in(self):
        self.google.add_user(GOOGLE_USER, PASSWORD, challenge="sms")
        self.home.write_defaults(google_record())
        conv = self.run_zelko("login", ZELKO_PASSWORD_OVERRIDE=PASSWORD)
        conv.answer("Enter SMS token: G-", self.google.sms_code)
        conv.expect("Found 4 possible logins. Logging in...")
        for account, env, role in ROLES:
            conv.expect("Login successful for %s in environment: %s" % (role, env))
        conv.expect("Login successful. All sessions are cached.")
        self.finish(conv)
        self.assertEqual(self.sign_ins(), 1)
        self.assertEqual(len(self.google.issued_assertions), 1)
        self.assertEqual(sorted(arn for arn, _ in self.exchanges()),
                         sorted(self.role_arn(e, r) for _, e, r in ROLES))
        self.assert_private_and_opaque(self.google.issued_assertions + [
            PASSWORD, "saml2:Assertion", "SAMLResponse", "zelko-qa-devops", self.google.sms_code])


if __name__ == "__main__":
    unittest.main()
