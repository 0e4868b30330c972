"""A stand-in for Google's sign-in pages of a SAML application, served over HTTPS on a free
loopback port with a throw-away CA (zelko reaches it through ZELKO_GOOGLE_BASE_URL).

It serves the pages and form posts zelko walks, as Google shapes them:

    GET  /o/saml2/initsso?idpid=..&spid=..   the first page: the "continue" input and the form
                                             gaia_loginform (posting to /signin/v1/lookup)
    POST /signin/v1/lookup                   the password page: the form "challenge"
    POST /signin/challenge/sl/password       a wrong password gives an "error-msg" element;
                                             otherwise the captcha page, when one is pending,
                                             or a redirect to the user's second step
    POST /signin/v1/captcha                  the captcha answer, then the answer's form carried
                                             on to the same address
    GET  /signin/selectchallenge/1           one form per method (data-challengeentry)
    .../challenge/totp/2  ipp/3  az/4  sk/5  the second steps: authenticator code, SMS code,
                                             phone prompt, security key
    POST /cryptauth/v1/authzen/awaittx       the phone prompt's wait: HTTP 500 while the phone
                                             has not answered, then the transaction token
    GET  /u2f/appid.json                     the facets the security key's app ID trusts
    GET  /signin/saml                        the final page, whose form holds the SAMLResponse

The second step of a user is a test's switch (`challenge`): None, "totp", "sms", "prompt",
"sk" or "select" (the method choice among `methods`). A security key is checked for real: the
user's registered P-256 public key must verify the signature over the app ID, the user-presence
byte, the counter and the client data, whose challenge and origin must be the page's.

The SAMLResponse holds one role attribute value per role (role ARN, then provider ARN, as
Google writes them) across several accounts, plus any extra values as they are.

    with FakeGoogle(roles=[("222233334444", "dev", "devops")]) as google:
        google.add_user("jane@example.com", "secret", challenge="totp", totp_secret=SECRET)
        env = google.client_env()
"""

from __future__ import annotations

import base64
import hashlib
import html
import http.server
import json
import secrets
import shutil
import ssl
import tempfile
import threading
import time
import urllib.parse
import uuid
from collections import Counter
from datetime import datetime, timedelta, timezone

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec

from fake_okta import make_certificates, saml_response, serve_tls, totp_code

IDP_ID = "C01abc2de"
SP_ID = "123456789012"
APP_ID_PATH = "/u2f/appid.json"
# The phone prompt stays unanswered for this many waits.
PROMPT_WAITS = 2
GATE_SECONDS = 30
METHOD_PATHS = {"totp": "/signin/challenge/totp/2", "sms": "/signin/challenge/ipp/3",
                "prompt": "/signin/challenge/az/4", "sk": "/signin/challenge/sk/5"}
EXTRA_STEP = "This extra step shows that it\u2019s really you trying to sign in"


def b64url(data: bytes) -> str:
    return base64.urlsafe_b64encode(data).decode().rstrip("=")


def b64url_decode(text: str) -> bytes:
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def _page(title, body):
    return "<!DOCTYPE html><html><head><meta charset='utf-8'><title>%s</title></head><body>%s</body></html>" % (
        title, body)


def _hidden(name, value, extra=""):
    return '<input type="hidden" name="%s" value="%s"%s>' % (name, html.escape(value, quote=True), extra)


class FakeGoogle:
    def __init__(self, roles, provider: str = "google", extra_values=()):
        self.roles = list(roles)
        self.provider = provider
        self.extra_values = list(extra_values)
        self.users = {}
        self.lock = threading.Lock()
        self.calls = Counter()
        self.requests = []            # (method, path, form fields or JSON, headers)
        self.prompt_outcome = "APPROVED"   # APPROVED or DECLINED
        self.sms_code = "482913"
        self.captcha_word = "Zelko7"
        self.captcha_image = b"\x89PNG\r\n\x1a\n" + secrets.token_bytes(16)
        self.accepted_codes = set()
        self.issued_assertions = []
        # The first page never ends (up to 64 MiB), as a broken or hostile service may send.
        self.endless_first_page = False
        # A threading.Event a test may set here: the first page then waits for it (at most
        # GATE_SECONDS) before answering, holding a sign-in open while other runs start.
        self.first_page_gate = None
        self._sessions = {}
        self._dir = None
        self._server = None

    # -- set-up ------------------------------------------------------------------------------

    def add_user(self, name, password, challenge=None, totp_secret=None, methods=(), captcha=False,
                 extra_step=None):
        """challenge: None, "totp", "sms", "prompt", "sk" or "select" (then `methods`, the
        offered ones in order); captcha: the password is followed by a captcha; extra_step: the
        text Google shows when it wants the administrator to vouch for the sign-in."""
        with self.lock:
            self.users[name] = {"password": password, "challenge": challenge, "totp_secret": totp_secret,
                                "methods": list(methods), "captcha": captcha, "keys": [],
                                "extra_step": extra_step, "used_codes": set()}

    def register_key(self, user, register_response: bytes, app_id=None):
        """Keeps the key of a U2F registration response (as a device answers the register
        command) for the user: its public key and key handle."""
        assert register_response[0] == 0x05
        public_key = register_response[1:66]
        handle_len = register_response[66]
        handle = register_response[67:67 + handle_len]
        with self.lock:
            self.users[user]["keys"].append({"public_key": public_key, "handle": handle})

    @property
    def base(self):
        return "https://127.0.0.1:%d" % self._server.server_address[1]

    @property
    def app_id(self):
        return self.base + APP_ID_PATH

    @property
    def ca_file(self):
        return self._ca

    def client_env(self):
        return {"ZELKO_GOOGLE_BASE_URL": self.base, "ZELKO_GOOGLE_PROMPT_BASE_URL": self.base,
                "CURL_CA_BUNDLE": self._ca, "SSL_CERT_FILE": self._ca, "AWS_CA_BUNDLE": self._ca,
                "NO_PROXY": "127.0.0.1,localhost", "no_proxy": "127.0.0.1,localhost"}

    def role_values(self):
        return ["arn:aws:iam::%s:role/zelko-%s-%s,arn:aws:iam::%s:saml-provider/%s"
                % (account, env, role, account, self.provider) for account, env, role in self.roles] + \
            self.extra_values

    def start(self):
        self._dir = tempfile.mkdtemp(prefix="zelko-fake-google-")
        self._ca, cert, key = make_certificates(self._dir, "localhost")
        self._server = serve_tls(self._handler(), cert, key)
        return self

    def stop(self):
        if self._server is not None:
            self._server.shutdown()
            self._server.server_close()
        if self._dir:
            shutil.rmtree(self._dir, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def reset(self):
        with self.lock:
            self.users.clear()
            self.calls.clear()
            del self.requests[:]
            del self.issued_assertions[:]
            self._sessions.clear()
            self.prompt_outcome = "APPROVED"
            self.accepted_codes.clear()
            self.first_page_gate = None

    def posts(self, path_part):
        return [fields for method, path, fields, _ in self.requests if method == "POST" and path_part in path]

    # -- pages -------------------------------------------------------------------------------

    def _first_page(self, sid, session):
        session["continue"] = "https://accounts.google.com/o/saml2/continue?idpid=%s&tx=%s" % (
            IDP_ID, secrets.token_hex(6))
        return _page("Sign in - Google Accounts", (
            '<div class="banner">Sign in</div>'
            '<form novalidate method="post" action="%s/signin/v1/lookup" id="gaia_loginform">'
            + _hidden("Page", "PasswordSeparationSignIn") + _hidden("GALX", sid[:8])
            + _hidden("gxf", session["gxf"]) + _hidden("continue", session["continue"])
            + _hidden("PersistentCookie", "no") + _hidden("TrustDevice", "")
            + '<input type="email" name="Email" id="Email" value="">'
            '<input type="submit" id="next" value="Next"></form>') % self.base)

    def _password_page(self, session):
        return _page("Welcome", (
            '<form method="post" action="/signin/challenge/sl/password" id="challenge">'
            + _hidden("ProfileInformation", session["profile"]) + _hidden("SessionState", session["state"])
            + '<input type="password" name="Passwd" id="password">'
            '<input type="submit" value="Next"></form>'))

    def _captcha_page(self, session, wrong=False):
        session["captcha_token"] = secrets.token_urlsafe(12)
        return _page("Sign in", (
            ('<div class="error-msg">Please re-enter the characters you see in the image below</div>' if wrong else "")
            + '<form method="post" action="%s/signin/v1/captcha" id="gaia_loginform">'
            + _hidden("ProfileInformation", session["profile"]) + _hidden("SessionState", session["state"])
            + _hidden("signIn", "Next")
            + '<div id="identifier-captcha"><input type="hidden" id="identifier-token" name="identifiertoken" '
            'value="%s"><div class="captcha-box"><div class="captcha-img"><img src="/Captcha?v=2&amp;ctoken=%s" '
            'alt="Captcha"></div></div><input type="text" name="identifier-captcha-input" '
            'id="identifier-captcha-input"></div></form>') % (self.base, session["captcha_token"],
                                                              session["captcha_token"]))

    def _challenge_inputs(self, session, challenge_id, challenge_type):
        return (_hidden("challengeId", challenge_id) + _hidden("challengeType", challenge_type)
                + _hidden("continue", session["continue"]) + _hidden("scc", "1") + _hidden("sarp", "1")
                + _hidden("checkedDomains", "youtube") + _hidden("pstMsg", "0") + _hidden("TL", session["tl"])
                + _hidden("gxf", session["gxf"]))

    def _select_page(self, session, methods):
        forms = []
        for method in methods:
            number = METHOD_PATHS[method].rsplit("/", 1)[1]
            forms.append('<form method="post" action="%s" data-challengeentry="%s">%s'
                         '<input type="submit" value="%s"></form>'
                         % (METHOD_PATHS[method] + "?tl=" + session["tl"], number,
                            self._challenge_inputs(session, number, "6") + _hidden("subAction", "selectChallenge"),
                            method))
        forms.append('<form method="post" action="/signin/challenge/ootp/5" data-challengeentry="9">%s'
                     '<input type="submit" value="offline"></form>' % self._challenge_inputs(session, "9", "9"))
        return _page("2-Step Verification", _hidden("TrustDevice", "") + "".join(forms))

    def _totp_page(self, session, wrong=False):
        return _page("2-Step Verification", (
            ('<span id="errorMsg" class="error-msg-inline">Wrong code. Try again.</span>' if wrong else "")
            + '<form method="post" action="/signin/challenge/totp/2" id="challenge">'
            + self._challenge_inputs(session, "2", "6")
            + '<input type="tel" name="Pin" id="totpPin"><input type="checkbox" name="TrustDevice" checked>'
            '</form>'))

    def _sms_page(self, session):
        return _page("2-Step Verification", (
            '<form method="post" action="/signin/challenge/ipp/3" id="challenge">'
            + self._challenge_inputs(session, "3", "9") + _hidden("SendMethod", "SMS")
            + '<span>G-</span><input type="tel" name="Pin" id="idvPreregisteredPhonePin">'
            '<input type="checkbox" name="TrustDevice"></form>'))

    def _prompt_page(self, session):
        session["tx_id"] = "tx" + secrets.token_hex(8)
        session["api_key"] = "AIza" + secrets.token_hex(8)
        session["prompt_number"] = str(10 + secrets.randbelow(89))
        return _page("2-Step Verification", (
            '<div class="header"></div><div jscontroller="x" data-api-key="%s" data-tx-id="%s">'
            '<div jsname="EKvSSd">%s</div></div>'
            '<form method="post" action="/signin/challenge/az/4" id="challenge">'
            + self._challenge_inputs(session, "4", "39") + _hidden("action", "AZ_CHALLENGE")
            + '</form>') % (session["api_key"], session["tx_id"], session["prompt_number"]))

    def _sk_page(self, session, user):
        session["sk_challenge"] = secrets.token_bytes(32)
        handles = [base64.b64encode(k["handle"]).decode() for k in user["keys"]]
        challenge_b64 = base64.b64encode(session["sk_challenge"]).decode()
        # As Google nests it: the challenge itself among the strings, the app ID inside a string
        # that holds JSON, numbers and booleans mixed in.
        data = {"1": [None, [5, True, challenge_b64, [[2, h] for h in handles], []]],
                "2": {"u2f": json.dumps({"appid": self.app_id, "version": "U2F_V2"})}}
        ui = "%.@." + json.dumps(data) + ",null]"
        return _page("2-Step Verification", (
            '<div jsname="C0oDBd" data-challenge-ui="%s"></div>'
            '<form method="post" action="/signin/challenge/sk/5" id="challenge">'
            + self._challenge_inputs(session, "5", "8") + _hidden("id-challenge", challenge_b64)
            + _hidden("id-assertion", "") + '</form>') % html.escape(ui, quote=True))

    def _saml_page(self, name):
        response_id = "id" + uuid.uuid4().hex
        self.issued_assertions.append(response_id)
        xml = saml_response(name, self.role_values(), datetime.now(timezone.utc), timedelta(minutes=5), response_id)
        encoded = base64.b64encode(xml.encode()).decode()
        return _page("Redirecting", (
            '<form action="https://signin.aws.amazon.com/saml" method="post">'
            + _hidden("SAMLResponse", encoded) + _hidden("RelayState", "")
            + '<noscript><input type="submit" value="Continue"></noscript></form>'))

    def _denied_page(self):
        return _page("Sign-in denied", "<div>You denied the sign-in on your phone.</div>")

    # -- the flow ----------------------------------------------------------------------------

    def _after_password(self, session, user):
        """Where a correct password (and captcha) leads: the address of the next page."""
        if user["extra_step"] is not None:
            return "/signin/v2/challenge/extra"
        challenge = user["challenge"]
        if challenge is None:
            session["done"] = True
            return "/signin/saml"
        if challenge == "select":
            return "/signin/selectchallenge/1?tl=" + session["tl"]
        return METHOD_PATHS[challenge] + "?tl=" + session["tl"]

    def _page_at(self, path, session, user):
        if path == "/signin/saml":
            return self._saml_page(session["user"]) if session.get("done") else None
        if path == "/signin/v2/challenge/extra":
            return _page("Verify it's you", "<p>%s</p><div id=\"contactAdminMessage\">%s</div>"
                         % (EXTRA_STEP, html.escape(user["extra_step"])))
        if path == "/signin/selectchallenge/1":
            return self._select_page(session, user["methods"])
        if path == METHOD_PATHS["totp"]:
            return self._totp_page(session)
        if path == METHOD_PATHS["sms"]:
            return self._sms_page(session)
        if path == METHOD_PATHS["prompt"]:
            return self._prompt_page(session)
        if path == METHOD_PATHS["sk"]:
            return self._sk_page(session, user)
        return None

    def _challenge_fields_ok(self, session, fields, challenge_id):
        return (fields.get("challengeId") == challenge_id and fields.get("TL") == session["tl"]
                and fields.get("gxf") == session["gxf"] and fields.get("continue") == session["continue"]
                and fields.get("TrustDevice") == "on")

    def _post(self, path, fields, session, user):
        """(status, page or None, redirect or None)."""
        if path == "/signin/v1/lookup":
            if fields.get("Email") not in self.users or fields.get("gxf") != session["gxf"]:
                return 200, _page("Sign in", '<div class="error-msg">Couldn\'t find your Google Account</div>'), None
            session["user"] = fields["Email"]
            return 200, self._password_page(session), None
        if user is None:
            return 403, None, None
        if path == "/signin/challenge/sl/password":
            if (fields.get("Passwd") != user["password"] or fields.get("Email") != session["user"]
                    or fields.get("ProfileInformation") != session["profile"]):
                return 200, _page("Welcome", '<div class="error-msg">Wrong password. Try again.</div>'
                                  + self._password_page(session)), None
            session["password_ok"] = True
            if user["captcha"] and not session.get("captcha_ok"):
                return 200, self._captcha_page(session), None
            return 302, None, self._after_password(session, user)
        if path == "/signin/v1/captcha" and session.get("captcha_ok") and "identifier-captcha-input" not in fields:
            # The form of the answer page, carried on to the same address.
            if fields.get("Passwd") != user["password"] or fields.get("SessionState") != session["state"]:
                return 403, None, None
            return 302, None, self._after_password(session, user)
        if path == "/signin/v1/captcha":
            if (fields.get("identifier-captcha-input", "").lower() != self.captcha_word.lower()
                    or fields.get("identifiertoken") != session.get("captcha_token")
                    or fields.get("Passwd") != user["password"]):
                return 200, _page("Sign in", '<form method="post" action="/signin/v1/captcha">'
                                  + _hidden("logincaptcha", "") + "</form>"), None
            session["captcha_ok"] = True
            return 200, _page("Sign in", '<form method="post" action="/signin/v1/captcha">'
                              + _hidden("SessionState", session["state"]) + _hidden("TrustDevice", "")
                              + "</form>"), None
        if fields.get("subAction") == "selectChallenge" and path in METHOD_PATHS.values():
            # A method chosen from the list: its page.
            return 302, None, path + "?tl=" + session["tl"]
        if path == METHOD_PATHS["totp"]:
            pin = fields.get("Pin")
            secret = user["totp_secret"]
            valid = {totp_code(secret, time.time() + d) for d in (-30, 0, 30)} if secret else set()
            ok = (pin in (valid - user["used_codes"]) | self.accepted_codes) and \
                self._challenge_fields_ok(session, fields, "2") and fields.get("challengeType") == "6"
            if not ok:
                return 200, self._totp_page(session, wrong=True), None
            user["used_codes"].add(pin)
            session["done"] = True
            return 302, None, "/signin/saml"
        if path == METHOD_PATHS["sms"]:
            if fields.get("Pin") != self.sms_code or "SendMethod" in fields or fields.get("TL") != session["tl"]:
                return 200, self._sms_page(session), None
            session["done"] = True
            return 302, None, "/signin/saml"
        if path == METHOD_PATHS["prompt"]:
            if fields.get("token") != session.get("tx_token") or fields.get("checkConnection") != "youtube:1295:1":
                return 200, self._denied_page(), None
            session["done"] = True
            return 302, None, "/signin/saml"
        if path == METHOD_PATHS["sk"]:
            if self._check_assertion(session, user, fields):
                session["done"] = True
                return 302, None, "/signin/saml"
            return 200, _page("2-Step Verification", '<span id="errorMsg">There was a problem with your key</span>'), None
        return 404, None, None

    def _check_assertion(self, session, user, fields):
        try:
            response = json.loads(fields.get("id-assertion", ""))
            client_data = b64url_decode(response["clientData"])
            parsed = json.loads(client_data)
            signature_data = b64url_decode(response["signatureData"])
            handle = b64url_decode(response["keyHandle"])
        except (ValueError, KeyError, TypeError):
            return False
        if parsed.get("challenge") != b64url(session["sk_challenge"]) or parsed.get("origin") != self.base:
            return False
        if parsed.get("typ") != "navigator.id.getAssertion" or signature_data[0] & 1 != 1:
            return False
        if fields.get("id-challenge") != base64.b64encode(session["sk_challenge"]).decode():
            return False
        key = next((k for k in user["keys"] if k["handle"] == handle), None)
        if key is None:
            return False
        public = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), key["public_key"])
        signed = hashlib.sha256(self.app_id.encode()).digest() + signature_data[:5] + \
            hashlib.sha256(client_data).digest()
        try:
            public.verify(signature_data[5:], signed, ec.ECDSA(hashes.SHA256()))
        except InvalidSignature:
            return False
        return True

    def _await(self, query, body):
        session = next((s for s in self._sessions.values() if s.get("tx_id") == body.get("txId")), None)
        if session is None or query.get("key") != [session.get("api_key")]:
            return 400, {"error": {"code": 400, "message": "Request contains an invalid argument."}}
        session["waits"] = session.get("waits", 0) + 1
        if session["waits"] <= PROMPT_WAITS:
            return 500, {"error": {"code": 500, "message": "Internal error encountered."}}
        if self.prompt_outcome == "APPROVED":
            session["tx_token"] = "tok" + secrets.token_hex(8)
        else:
            session["tx_token"] = "denied"
        return 200, {"txToken": "tok-from-phone" if self.prompt_outcome != "APPROVED" else session["tx_token"]}

    # -- the server --------------------------------------------------------------------------

    def _handler(self):
        google = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _send(self, status, body="", content_type="text/html; charset=utf-8", headers=()):
                data = body.encode() if isinstance(body, str) else body
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(data)))
                for k, v in headers:
                    self.send_header(k, v)
                self.end_headers()
                self.wfile.write(data)

            def _session(self):
                for part in (self.headers.get("Cookie") or "").split(";"):
                    key, _, value = part.strip().partition("=")
                    if key == "SID" and value in google._sessions:
                        return value, google._sessions[value]
                return None, None

            def _answer(self, status, page, location, session):
                if location is not None:
                    return self._send(302, "", headers=[("Location", location)])
                if status == 403:
                    return self._send(403, _page("Forbidden", "Forbidden"))
                if page is None:
                    return self._send(404, _page("Not found", "Not found"))
                return self._send(status, page)

            def _endless(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.end_headers()
                self.close_connection = True
                chunk = b"<div>" + b"x" * 65530 + b"</div>"
                try:
                    for _ in range(1024):
                        self.wfile.write(chunk)
                except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
                    pass

            def do_GET(self):
                url = urllib.parse.urlsplit(self.path)
                query = urllib.parse.parse_qs(url.query)
                if url.path == "/o/saml2/initsso" and google.endless_first_page:
                    with google.lock:
                        google.calls["GET " + url.path] += 1
                    return self._endless()
                gate = google.first_page_gate
                if url.path == "/o/saml2/initsso" and gate is not None:
                    with google.lock:
                        google.calls["held GET " + url.path] += 1
                    gate.wait(GATE_SECONDS)
                with google.lock:
                    google.requests.append(("GET", url.path, dict(query), dict(self.headers)))
                    google.calls["GET " + url.path] += 1
                    if url.path == "/o/saml2/initsso":
                        if query.get("idpid") != [IDP_ID] or query.get("spid") != [SP_ID] or \
                                query.get("forceauthn") != ["false"]:
                            return self._send(400, _page("Error", "That's an error."))
                        sid = secrets.token_urlsafe(16)
                        session = {"gxf": "AFoagU" + secrets.token_hex(6), "tl": "AM" + secrets.token_hex(6),
                                   "profile": "prof" + secrets.token_hex(6), "state": "st" + secrets.token_hex(6)}
                        google._sessions[sid] = session
                        return self._send(200, google._first_page(sid, session),
                                          headers=[("Set-Cookie", "SID=%s; Path=/; Secure; HttpOnly" % sid),
                                                   ("Set-Cookie", "NID=other; Domain=.example.com; Path=/")])
                    if url.path == APP_ID_PATH:
                        return self._send(200, json.dumps({"trustedFacets": [{"version": {"major": 1, "minor": 0},
                                                                              "ids": [google.base]}]}),
                                          "application/fido.trusted-apps+json")
                    if url.path == "/Captcha":
                        return self._send(200, google.captcha_image, "image/png")
                    sid, session = self._session()
                    if session is None:
                        return self._send(403, _page("Forbidden", "Forbidden"))
                    user = google.users.get(session.get("user"))
                    if user is None or not session.get("password_ok"):
                        return self._send(403, _page("Forbidden", "Forbidden"))
                    page = google._page_at(url.path, session, user)
                    return self._answer(200, page, None, session)

            def do_POST(self):
                url = urllib.parse.urlsplit(self.path)
                length = int(self.headers.get("Content-Length") or 0)
                raw = self.rfile.read(length).decode() if length else ""
                with google.lock:
                    if url.path == "/cryptauth/v1/authzen/awaittx":
                        body = json.loads(raw or "{}")
                        google.requests.append(("POST", url.path, body, dict(self.headers)))
                        google.calls["POST " + url.path] += 1
                        status, answer = google._await(urllib.parse.parse_qs(url.query), body)
                        return self._send(status, json.dumps(answer), "application/json")
                    fields = {k: v[-1] for k, v in urllib.parse.parse_qs(raw, keep_blank_values=True).items()}
                    google.requests.append(("POST", url.path, fields, dict(self.headers)))
                    google.calls["POST " + url.path] += 1
                    sid, session = self._session()
                    if session is None:
                        return self._send(403, _page("Forbidden", "Forbidden"))
                    user = google.users.get(session.get("user"))
                    status, page, location = google._post(url.path, fields, session, user)
                    return self._answer(status, page, location, session)

        return Handler
