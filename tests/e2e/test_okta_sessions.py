"""Signing in through an organisation's Okta as its users meet it: `zelko --configure` from an
empty home, commands in several accounts on one sign-in, the second factors (a TOTP code made
from the stored secret or typed, an Okta Verify push that is approved, rejected or times out),
a wrong password, an assertion STS no longer accepts, and `zelko login` over every role.

Okta is the fake of tests/tools/fake_okta.py, served over HTTPS with a throw-away CA and
reached through its loopback CONNECT proxy; STS and Parameter Store are the local Zelko Cloud,
launched through tests/tools/moto_saml_server.py so that AssumeRoleWithSAML checks the
requested role against the assertion's multi-valued role attribute as AWS does."""

import glob
import json
import os
import shutil
import stat
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(HERE, "..", "tools")
sys.path.insert(0, HERE)
sys.path.insert(0, TOOLS)

from fake_okta import APP_PATH, OKTA_HOST, FakeOkta, OktaRouter  # noqa: E402
from zelko_e2e.home import defaults_record  # noqa: E402
from zelko_e2e.run import spawn  # noqa: E402
from zelko_e2e.terminal import Conversation  # noqa: E402
from test_config_commands import GET_ANOTHER, GET_NAME, LAYOUT, TIMEOUT, USER, ZelkoCloudTestCase  # noqa: E402
from test_configure import ACCOUNT, COLORS, DONE, MFA_CODE, PROVIDER, ROLE, keep  # noqa: E402
from virtual_u2f import VirtualU2F  # noqa: E402

OKTA_USER = "jane.doe@example.com"
PASSWORD = "correct horse battery staple"
TOTP_SECRET = "JBSWY3DPEHPK3PXP"
KEYRING_PASSWORD = "e2e keyring password"
DEV, QA, PROD = (LAYOUT.account_id(e) for e in ("dev", "qa", "prod"))
ROLES = [(DEV, "dev", "devops"), (DEV, "dev", "dba"), (QA, "qa", "devops"), (PROD, "prod", "devops")]
DEFAULT_ROLE_VALUE = "arn:aws:iam::%s:saml-provider/okta,arn:aws:iam::%s:role/zelko-default" % (DEV, DEV)
STRANGER = "arn:aws:iam::%s:saml-provider/okta,arn:aws:iam::%s:role/Administrators" % (DEV, DEV)
WARNING = ("WARNING: " + STRANGER + r" is of an invalid pattern, it must match: "
           r"^arn:aws:iam::([0-9]+):saml-provider/(\w+),arn:aws:iam::.*role/(\w+-(\w+)-(\w+)) for zelko to "
           r"dynamically map account_id -> run_env -> role for OKTA users. If this is not a zelko role, ignore "
           r"this message.")
UNABLE = ("Unable to autheticate with OKTA with your provided credentials. Perhaps youruser, password, or MFA "
          "changed? Try rerunning `zelko --configure` again.")
WAITING = "Waiting for push verification..."
TOUCH_KEY = "Touch the flashing security key to approve the OKTA sign-in..."
OKTA_USER_PROMPT = "OKTA username: "
OKTA_PASSWORD_PROMPT = "OKTA password: "
EMBED_LINK_PROMPT = "Please input your OKTA AWS Application Embed Link."
VAULT_FILES = [(".zelko", "lockbox", "sso", "saml"), (".zelko", "cache", "okta", "session"),
               (".zelko", "lockbox", "sts", "sessions")]


def okta_record(okta, mfa_enabled=True, auto_mfa=False, factor_type=None, env="dev"):
    """The defaults record the configure flow stores for an Okta user."""
    roles = [{"account_id": account, "run_env": {"env": e, "account_id": None},
              "role": {"role": role, "full_name": "zelko-%s-%s" % (e, role)},
              "provider_name": "okta", "profile": None} for account, e, role in ROLES]
    return defaults_record(
        user=OKTA_USER, provider="okta", mfa_enabled=mfa_enabled, auto_mfa=auto_mfa,
        provider_config={"type": "okta", "app_link": okta.embed_link, "factor_type": factor_type},
        run_env={"env": env, "account_id": None}, role={"role": "devops", "full_name": None},
        valid_envs=["dev", "qa", "prod"], valid_roles=["devops", "dba"], assumable_roles=roles,
        extras={"disable-keyring": True})


class OktaTestCase(ZelkoCloudTestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="zelko-okta-e2e-")
        cls.expired_ids = os.path.join(cls.scratch, "expired-assertions")
        cls.sts_log = os.path.join(cls.scratch, "sts.log")
        launcher = {"ZELKO_MOTO_SERVER": os.path.abspath(os.path.join(TOOLS, "moto_saml_server.py")),
                    "ZELKO_FAKE_STS_EXPIRED_IDS": cls.expired_ids, "ZELKO_FAKE_STS_LOG": cls.sts_log}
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
        cls.okta = FakeOkta(ROLES, extra_values=[DEFAULT_ROLE_VALUE, STRANGER]).start()

    @classmethod
    def tearDownClass(cls):
        cls.okta.stop()
        super().tearDownClass()
        for path in glob.glob(os.path.join(cls.scratch, "*")):
            os.unlink(path)
        os.rmdir(cls.scratch)

    def setUp(self):
        super().setUp()
        okta = self.okta
        with okta.lock:
            okta.users.clear()
            okta.push_outcome = "SUCCESS"
            okta.accepted_codes.clear()
        okta.reset_counts()
        okta.end_sessions()
        for path in (self.expired_ids, self.sts_log):
            if os.path.exists(path):
                os.unlink(path)

    # -- running zelko ----------------------------------------------------------------------

    def run_zelko(self, *args, **env):
        extra = dict(self.zelko_env())
        extra.update(self.okta.client_env())
        extra["ZELKO_KEYRING_PASSWORD"] = KEYRING_PASSWORD
        extra.update(env)
        child = spawn(self.home, list(args), timeout=TIMEOUT, user=USER, **extra)
        self.addCleanup(lambda: child.isalive() and child.terminate(force=True))
        return Conversation(child)

    def get(self, *extra, password=PASSWORD, **env):
        return self.run_zelko("config", "get", *extra, ZELKO_PASSWORD_OVERRIDE=password, **env)

    def exchanges(self):
        """The AssumeRoleWithSAML requests STS saw: (role ARN, assertion ID)."""
        if not os.path.exists(self.sts_log):
            return []
        with open(self.sts_log) as f:
            return [(e["role_arn"], e["id"]) for e in map(json.loads, f)]

    def role_arn(self, env, role="devops"):
        return "arn:aws:iam::%s:role/zelko-%s-%s" % (LAYOUT.account_id(env), env, role)

    def assert_private_and_opaque(self, secrets):
        """The caches are owner-only and hold none of the secrets in the clear."""
        for parts in VAULT_FILES:
            path = self.home.file(*parts)
            self.assertTrue(os.path.exists(path), path)
            self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600, path)
            directory = os.path.dirname(path)
            while directory != self.home.path:
                self.assertEqual(stat.S_IMODE(os.stat(directory).st_mode), 0o700, directory)
                directory = os.path.dirname(directory)
            with open(path, "rb") as f:
                stored = f.read()
            for secret in secrets:
                self.assertNotIn(secret.encode(), stored, "%s holds %r" % (path, secret))

    def choose_defaults(self, conv, role, env):
        """Answers the questions that end a configure run; gives the transcript."""
        conv.answer(ROLE, role)
        conv.answer(ACCOUNT, env)
        keep(conv, "aws_region")
        conv.answer(COLORS, "n")
        conv.expect(DONE)
        return self.finish(conv)

    def okta_sessions(self):
        with self.okta.lock:
            return list(self.okta._sessions)


class ConfigureTest(OktaTestCase):
    def test_configure_from_an_empty_home_then_two_accounts_on_that_sign_in(self):
        self.okta.add_user(OKTA_USER, PASSWORD)
        conv = self.run_zelko("--configure")
        conv.answer(PROVIDER, "OKTA")
        conv.answer(OKTA_USER_PROMPT, OKTA_USER)
        conv.answer(OKTA_PASSWORD_PROMPT, PASSWORD)
        keep(conv, "mfa_enabled")
        conv.answer(EMBED_LINK_PROMPT, self.okta.embed_link)
        conv.expect("zelko signs in to OKTA at https://" + self.okta.host + "\n")
        # Setup forgets the Okta session first: the empty one fails, then two sign-ins follow,
        # the second of which always asks for a code.
        conv.expect("Trying to write session to cache...")
        conv.answer(MFA_CODE, "123456")
        conv.expect(WARNING)
        conv.expect("The following assumable roles were detected for user: " + OKTA_USER)
        conv.expect(DEV[:5] + " [REDACTED]")
        out = self.choose_defaults(conv, "devops", "qa")
        self.assertNotIn(PASSWORD, out)
        self.assertNotIn("zelko-default", out)
        self.assertEqual(self.okta.calls["authn"], 2)

        with open(self.home.file(".zelko", "cache", "other", "defaults.json")) as f:
            record = json.load(f)["defaults"]["cache"]
        self.assertEqual(record["provider"], "okta")
        self.assertEqual(record["user"], OKTA_USER)
        self.assertEqual(record["provider_config"]["app_link"], self.okta.embed_link)
        self.assertEqual((record["role"]["role"], record["run_env"]["env"]), ("devops", "qa"))
        self.assertEqual([(r["account_id"], r["run_env"]["env"], r["role"]["role"], r["provider_name"])
                          for r in record["assumable_roles"]],
                         [(a, e, r, "okta") for a, e, r in ROLES])
        self.assertEqual(record["service_ns"], "/app")

        # The default account and another one: the assertion of the setup serves both.
        for extra, env in (((), "qa"), (("--env", "dev"), "dev")):
            conv = self.run_zelko("config", "get", *extra)
            self.read_value(conv, env)
        self.assertEqual(self.okta.calls["authn"], 2)
        exchanged = [arn for arn, _ in self.exchanges()]
        self.assertIn(self.role_arn("qa"), exchanged)
        self.assertIn(self.role_arn("dev"), exchanged)

        sid = self.okta_sessions()
        self.assertTrue(sid)
        issued = self.okta.issued_assertions
        self.assert_private_and_opaque(sid + issued + [PASSWORD, "saml2:Assertion", "SAMLResponse", DEV, QA])

    def test_stored_mfa_secret_makes_every_code(self):
        self.okta.add_user(OKTA_USER, PASSWORD, [FakeOkta.totp("GOOGLE", TOTP_SECRET)])
        conv = self.run_zelko("--configure")
        conv.answer(PROVIDER, "OKTA")
        conv.answer(OKTA_USER_PROMPT, OKTA_USER)
        conv.answer(OKTA_PASSWORD_PROMPT, PASSWORD)
        conv.expect("Key: mfa_enabled")
        conv.answer("Continue with", "n")
        conv.answer("Use Multi-factor authentication Y/n?: ", "y")
        conv.expect("Key: auto_mfa")
        conv.answer("Continue with", "n")
        conv.answer("generate one time pass codes on your", "y")
        conv.answer("Please input your MFA secret: -> ", TOTP_SECRET)
        conv.answer(EMBED_LINK_PROMPT, self.okta.embed_link)
        keep(conv, "factor_type")
        # Two sign-ins; the second waits for a code Okta has not seen yet.
        conv.expect("Authenticating with one-time token: ")
        conv.expect("Authenticating with one-time token: ")
        out = self.choose_defaults(conv, "devops", "dev")
        self.assertNotIn(MFA_CODE, out)
        self.assertNotIn("Enter MFA token: ", out)
        self.assertNotIn(TOTP_SECRET, out.replace("Please input your MFA secret: -> " + TOTP_SECRET, ""))
        answers = [body.get("answer") for method, path, body in self.okta.requests if path.endswith("/verify")]
        self.assertEqual(len(answers), 2)
        self.assertNotEqual(answers[0], answers[1])


class SecondFactorTest(OktaTestCase):
    def test_a_typed_code_is_sent_as_the_totp_answer(self):
        self.okta.add_user(OKTA_USER, PASSWORD, [FakeOkta.totp("GOOGLE", TOTP_SECRET)])
        self.okta.accepted_codes.add("246810")
        self.home.write_defaults(okta_record(self.okta, factor_type="GOOGLE"))
        conv = self.get()
        conv.answer(MFA_CODE, "246810")
        out = self.read_value(conv, "dev")
        self.assertNotIn("Enter MFA token: ", out)
        verify = [body for method, path, body in self.okta.requests if path.endswith("/verify")]
        self.assertEqual([b.get("answer") for b in verify], ["246810"])
        self.assertEqual(self.okta.calls["authn"], 1)

    def test_a_run_that_waits_on_another_run_at_its_code_prompt_says_so_then_shares_its_sign_in(self):
        self.okta.add_user(OKTA_USER, PASSWORD, [FakeOkta.totp("GOOGLE", TOTP_SECRET)])
        self.okta.accepted_codes.add("246810")
        self.home.write_defaults(okta_record(self.okta, factor_type="GOOGLE"))
        first = self.get()
        first.expect(MFA_CODE)
        # The first run holds the sign-in while it waits for the person; the second must not
        # wait in silence, as if it hung.
        second = self.get()
        second.child.timeout = 20
        second.expect("Another zelko run is signing in (it may be waiting for your answer in another terminal); "
                      "this run goes on once it is done.")
        first.send("246810\r")
        self.read_value(first, "dev")
        out = self.read_value(second, "dev")
        self.assertNotIn(MFA_CODE, out)
        self.assertEqual(self.okta.calls["authn"], 1)

    def test_push_approved_after_choosing_it_from_the_list(self):
        self.okta.add_user(OKTA_USER, PASSWORD, [FakeOkta.push(), FakeOkta.totp("GOOGLE", TOTP_SECRET)])
        self.home.write_defaults(okta_record(self.okta, factor_type=None))
        conv = self.get()
        conv.answer(MFA_CODE, "000000")
        conv.expect("Registered MFA factors:", "1: Google Authenticator", "2: Okta Verify - Push")
        conv.answer("Please select the MFA factor: ", "2")
        conv.expect(WAITING)
        self.read_value(conv, "dev")
        # The push was polled until the phone answered; no code was sent with it.
        verify = [body for method, path, body in self.okta.requests if path.endswith("/verify")]
        self.assertGreaterEqual(len(verify), 3)
        self.assertTrue(all("answer" not in b for b in verify))

    def test_push_rejected_or_timed_out_ends_the_run(self):
        for outcome, message in (("REJECTED", "Verification was rejected"), ("TIMEOUT", "Verification timed out")):
            with self.subTest(outcome):
                self.okta.end_sessions()
                shutil.rmtree(self.home.file(".zelko"), ignore_errors=True)
                self.okta.users.clear()
                self.okta.add_user(OKTA_USER, PASSWORD, [FakeOkta.totp("GOOGLE", TOTP_SECRET), FakeOkta.push()])
                self.okta.push_outcome = outcome
                self.home.write_defaults(okta_record(self.okta, factor_type="OKTA"))
                conv = self.get()
                conv.answer(MFA_CODE, "000000")
                conv.expect(WAITING, message)
                status, out = conv.finish()
                self.assertEqual(status, 1, out)
                self.assertNotIn("Registered MFA factors:", out)
                self.assertNotIn("Value: ", out)
                self.assertEqual(self.okta.calls["sessions"], 0)

    def test_number_challenge_is_shown_while_the_push_is_polled(self):
        self.okta.add_user(OKTA_USER, PASSWORD, [FakeOkta.push(number=37)])
        self.home.write_defaults(okta_record(self.okta, factor_type="OKTA"))
        conv = self.get()
        conv.answer(MFA_CODE, "000000")
        conv.expect(WAITING, "Okta Verify asks for a number: tap 37 on your phone.")
        out = self.read_value(conv, "dev")
        # Shown once, though every waiting answer carries it.
        self.assertEqual(out.count("tap 37 on your phone"), 1)
        self.assertEqual(self.okta.calls["sessions"], 1)

    def webauthn_user(self, key, app_id=OKTA_HOST):
        self.okta.add_user(OKTA_USER, PASSWORD, [FakeOkta.webauthn(key.register(app_id))])
        self.home.write_defaults(okta_record(self.okta, factor_type=None))

    def test_security_key_approves_the_sign_in(self):
        with VirtualU2F(self.scratch) as key:
            self.webauthn_user(key)
            conv = self.get(ZELKO_U2F_DEVICE_SOCKET=key.socket_path)
            conv.answer(MFA_CODE, "000000")
            conv.expect(TOUCH_KEY)
            self.read_value(conv, "dev")
            self.assertEqual((key.touches, key.signatures), (1, 1))
        # Okta checked the assertion as a relying party does: challenge, origin, the Okta
        # host's hash, user presence and the signature by the enrolled key.
        self.assertEqual(self.okta.webauthn_checks, ["ok"])
        sent = [b for m, p, b in self.okta.requests if p.endswith("/verify") and "signatureData" in b]
        self.assertEqual(len(sent), 1)
        self.assertEqual(set(sent[0]), {"stateToken", "clientData", "authenticatorData", "signatureData"})

    def test_security_key_refused_ends_the_run(self):
        cases = [
            # Okta does not accept the key's answer.
            ("refused by okta", OKTA_HOST, True, "OKTA refused the security key's answer.", ["ok"]),
            # The attached key holds no credential for this Okta: nothing is signed or sent.
            ("key of another site", "other.example.com", False,
             "No security key holding your OKTA credential answered.", []),
        ]
        for name, app_id, refuse, message, checks in cases:
            with self.subTest(name):
                self.okta.end_sessions()
                shutil.rmtree(self.home.file(".zelko"), ignore_errors=True)
                self.okta.users.clear()
                del self.okta.webauthn_checks[:]
                self.okta.webauthn_refused = refuse
                self.addCleanup(setattr, self.okta, "webauthn_refused", False)
                with VirtualU2F(self.scratch) as key:
                    self.webauthn_user(key, app_id)
                    conv = self.get(ZELKO_U2F_DEVICE_SOCKET=key.socket_path)
                    conv.answer(MFA_CODE, "000000")
                    conv.expect(TOUCH_KEY)
                    status, out = conv.finish()
                self.assertEqual(status, 1, out)
                self.assertIn(message, out)
                self.assertNotIn("Value: ", out)
                self.assertEqual(self.okta.webauthn_checks, checks)
                self.assertEqual(self.okta.calls["sessions"], 0)

    def test_wrong_password_ends_after_two_sign_ins(self):
        self.okta.add_user(OKTA_USER, PASSWORD)
        self.home.write_defaults(okta_record(self.okta, mfa_enabled=False))
        conv = self.get(password="not the password")
        conv.answer(MFA_CODE, "123456")
        conv.expect(UNABLE)
        status, out = conv.finish()
        self.assertEqual(status, 1, out)
        self.assertEqual(self.okta.calls["authn"], 2)
        self.assertEqual(self.okta.calls["sessions"], 0)
        self.assertNotIn("not the password", out)


EVIL_HOST = "evil-okta.example.com"


class LyingLinkTest(OktaTestCase):
    """An embed link that names another host inside it (its query, its fragment, a host name
    that only starts like the organisation's): the user name and password go to the link's own
    host or nowhere. Both hosts are fakes behind one proxy, so a sign-in sent to the wrong one
    would reach it."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.evil = FakeOkta(ROLES, host=EVIL_HOST).start()
        cls.router = OktaRouter([cls.okta, cls.evil]).start()

    @classmethod
    def tearDownClass(cls):
        cls.router.stop()
        cls.evil.stop()
        super().tearDownClass()

    def setUp(self):
        super().setUp()
        self.evil.add_user(OKTA_USER, PASSWORD)
        self.evil.reset_counts()
        with self.router.lock:
            del self.router.connect_targets[:]

    def run_zelko(self, *args, **env):
        return super().run_zelko(*args, **dict(self.router.client_env(), **env))

    def test_the_password_goes_only_to_the_links_own_host(self):
        self.okta.add_user(OKTA_USER, PASSWORD)
        for link in (self.okta.embed_link + "?fromURI=https://%s/app" % EVIL_HOST,
                     self.okta.embed_link + "#https://%s/" % EVIL_HOST):
            with self.subTest(link=link):
                self.okta.reset_counts()
                self.okta.end_sessions()
                self.home.write_defaults(dict(okta_record(self.okta, mfa_enabled=False),
                                              provider_config={"type": "okta", "app_link": link,
                                                               "factor_type": None}))
                for parts in VAULT_FILES:  # each link signs in afresh
                    if os.path.exists(self.home.file(*parts)):
                        os.unlink(self.home.file(*parts))
                conv = self.get()
                conv.answer(MFA_CODE, "123456")
                self.read_value(conv, "dev")
                signed_in = [body for method, path, body in self.okta.requests if path == "/api/v1/authn"]
                self.assertEqual([b.get("password") for b in signed_in], [PASSWORD])
                self.assertEqual(self.evil.requests, [])
                with self.router.lock:
                    self.assertNotIn(EVIL_HOST + ":443", self.router.connect_targets)

    def test_a_host_that_only_starts_like_the_organisations_is_refused(self):
        link = "https://%s.%s/x.com%s" % (self.okta.host, EVIL_HOST.replace(".com", ".net"), APP_PATH)
        self.home.write_defaults(dict(okta_record(self.okta, mfa_enabled=False),
                                      provider_config={"type": "okta", "app_link": link, "factor_type": None}))
        conv = self.get()
        conv.answer(MFA_CODE, "123456")
        conv.expect("Unable to parse base url from OKTA application link: " + link)
        status, out = conv.finish()
        self.assertNotEqual(status, 0, out)
        self.assertNotIn(PASSWORD, out)
        self.assertEqual(self.okta.requests, [])
        self.assertEqual(self.evil.requests, [])
        with self.router.lock:
            self.assertEqual(self.router.connect_targets, [])


class AssertionLifeTest(OktaTestCase):
    def test_an_assertion_sts_refuses_leads_to_exactly_one_new_one(self):
        self.okta.add_user(OKTA_USER, PASSWORD)
        self.home.write_defaults(okta_record(self.okta, mfa_enabled=False))
        conv = self.get()
        conv.answer(MFA_CODE, "123456")
        self.read_value(conv, "dev")
        self.assertEqual(len(self.okta.issued_assertions), 1)
        first = self.okta.issued_assertions[0]

        # STS now refuses that assertion although zelko's cache still holds it as young.
        with open(self.expired_ids, "w") as f:
            f.write(first + "\n")
        del self.okta.issued_assertions[:]
        conv = self.get("--env", "qa")
        out = self.read_value(conv, "qa")
        self.assertNotIn(MFA_CODE, out)
        self.assertEqual(len(self.okta.issued_assertions), 1, "exactly one new assertion")
        self.assertEqual(self.okta.calls["authn"], 1, "the Okta session still served")
        qa = [assertion for arn, assertion in self.exchanges() if arn == self.role_arn("qa")]
        self.assertEqual(qa, [first, self.okta.issued_assertions[0]])

        # The new assertion is the one kept: the next account needs no new one.
        conv = self.get("--env", "prod")
        self.read_value(conv, "prod")
        self.assertEqual(len(self.okta.issued_assertions), 1)

    def test_login_takes_every_role_on_one_sign_in(self):
        self.okta.add_user(OKTA_USER, PASSWORD)
        self.home.write_defaults(okta_record(self.okta, mfa_enabled=False))
        conv = self.run_zelko("login", ZELKO_PASSWORD_OVERRIDE=PASSWORD)
        conv.answer(MFA_CODE, "123456")
        conv.expect(WARNING)
        conv.expect("Found 4 possible logins. Logging in...")
        for account, env, role in ROLES:
            conv.expect("Login successful for %s in environment: %s" % (role, env))
        conv.expect("Login successful. All sessions are cached.")
        out = self.finish(conv)
        self.assertNotIn("zelko-default", out)
        self.assertEqual(self.okta.calls["authn"], 1)
        self.assertEqual(len(self.okta.issued_assertions), 1)
        self.assertEqual(sorted(arn for arn, _ in self.exchanges()),
                         sorted(self.role_arn(e, r) for _, e, r in ROLES))


if __name__ == "__main__":
    unittest.main()
