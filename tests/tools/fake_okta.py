"""A stand-in for an organisation's Okta, served over HTTPS on a free loopback port.

It speaks the requests zelko makes of Okta and answers as Okta does:

    POST /api/v1/authn                         primary sign-in: SUCCESS, MFA_REQUIRED with the
                                               enrolled factors, or 401 with an errorSummary
    POST /api/v1/authn/factors/<id>/verify     a TOTP answer, or an Okta Verify push whose
                                               polls answer WAITING, then SUCCESS, REJECTED or
                                               TIMEOUT as the test chooses (with number
                                               matching: the challenge's correctAnswer with
                                               every WAITING answer), or a WebAuthn factor:
                                               MFA_CHALLENGE with a challenge, then the
                                               assertion (clientData, authenticatorData,
                                               signatureData) checked as a relying party does
    POST /api/v1/sessions                      a session from a one-time session token; the
                                               session ID also comes as the "sid" cookie
    GET  <embed link>                          with the sid cookie of a live session: the page
                                               whose form holds the SAMLResponse field; without
                                               one: a redirect to the sign-in page

The SAMLResponse is a SAML 2.0 Response whose AWS role attribute holds one value per role
(provider ARN, then role ARN, as Okta writes them), across several accounts.

The certificate is made at start-up for OKTA_HOST under a throw-away CA (`ca_file`). zelko
only accepts embed links on hosts ending in ".com", so it reaches the fake through a loopback
CONNECT proxy (`proxy_url`, given to zelko as HTTPS_PROXY) that sends every tunnel to the fake,
exactly as a corporate proxy would carry it to the real Okta.

    with FakeOkta(roles=[("222233334444", "dev", "devops")]) as okta:
        okta.add_user("jane.doe@example.com", "secret", factors=[okta.totp("GOOGLE", SECRET)])
        env = okta.client_env()        # HTTPS_PROXY, NO_PROXY, the CA bundle variables
        ... okta.embed_link, okta.calls["authn"]
"""

from __future__ import annotations

import base64
import hashlib
import hmac
import html
import http.server
import json
import os
import secrets
import select
import shutil
import socket
import socketserver
import ssl
import struct
import subprocess
import tempfile
import threading
import time
import uuid
from collections import Counter
from datetime import datetime, timedelta, timezone

OKTA_HOST = "zelko-test.okta.com"
APP_PATH = "/home/amazon_aws/0oa1b2c3d4E5F6g7H8i9/272"
SAML_NS = "urn:oasis:names:tc:SAML:2.0:assertion"
ROLE_ATTRIBUTE = "https://aws.amazon.com/SAML/Attributes/Role"
# Okta keeps a push waiting for about five minutes; the fake answers WAITING this often first.
PUSH_WAITS = 2
RELAY_IDLE_SECONDS = 30


def totp_code(secret: str, at: float | None = None) -> str:
    """The RFC 6238 code (SHA-1, 30 s, 6 digits) of a base32 secret."""
    key = base64.b32decode(secret.upper() + "=" * (-len(secret) % 8))
    counter = int((time.time() if at is None else at) // 30)
    digest = hmac.new(key, struct.pack(">Q", counter), hashlib.sha1).digest()
    offset = digest[-1] & 0x0F
    value = struct.unpack(">I", digest[offset:offset + 4])[0] & 0x7FFFFFFF
    return "%06d" % (value % 1_000_000)


def _b64url(data: bytes) -> str:
    return base64.urlsafe_b64encode(data).decode().rstrip("=")


def _b64url_decode(text: str) -> bytes:
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True, timeout=60)


def make_certificates(directory: str, host: str) -> tuple:
    """A throw-away CA and a server certificate for `host` (and the loopback names) signed by
    it. Returns (ca.pem, server.pem, server.key)."""
    with open(os.path.join(directory, "ca.cnf"), "w") as f:
        f.write("[req]\ndistinguished_name=dn\n[dn]\n[ca]\nbasicConstraints=critical,CA:TRUE\n"
                "keyUsage=critical,keyCertSign,cRLSign\nsubjectKeyIdentifier=hash\n")
    with open(os.path.join(directory, "server.cnf"), "w") as f:
        f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\n"
                "extendedKeyUsage=serverAuth\nsubjectAltName=DNS:%s,DNS:localhost,IP:127.0.0.1\n" % host)
    _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
             "-days", "2", "-subj", "/CN=zelko test CA", "-config", "ca.cnf", "-extensions", "ca", cwd=directory)
    _openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
             "-subj", "/CN=" + host, cwd=directory)
    _openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
             "-out", "server.pem", "-days", "2", "-extfile", "server.cnf", cwd=directory)
    return tuple(os.path.join(directory, n) for n in ("ca.pem", "server.pem", "server.key"))


def saml_response(user: str, role_values: list, issued: datetime, lifetime: timedelta, response_id: str) -> str:
    """A SAML 2.0 Response as Okta sends it to AWS (unsigned: nothing here checks signatures)."""
    fmt = "%Y-%m-%dT%H:%M:%S.000Z"
    now, until = issued.strftime(fmt), (issued + lifetime).strftime(fmt)
    values = "".join('<saml2:AttributeValue xmlns:xs="http://www.w3.org/2001/XMLSchema" '
                     'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xsi:type="xs:string">%s'
                     "</saml2:AttributeValue>" % html.escape(v) for v in role_values)
    return (
        '<?xml version="1.0" encoding="UTF-8"?>'
        '<saml2p:Response xmlns:saml2p="urn:oasis:names:tc:SAML:2.0:protocol" '
        'Destination="https://signin.aws.amazon.com/saml" ID="{rid}" IssueInstant="{now}" Version="2.0">'
        '<saml2:Issuer xmlns:saml2="{ns}">http://www.okta.com/exk1fake</saml2:Issuer>'
        '<saml2p:Status><saml2p:StatusCode Value="urn:oasis:names:tc:SAML:2.0:status:Success"/></saml2p:Status>'
        '<saml2:Assertion xmlns:saml2="{ns}" ID="{rid}-a" IssueInstant="{now}" Version="2.0">'
        '<saml2:Issuer>http://www.okta.com/exk1fake</saml2:Issuer>'
        '<saml2:Subject><saml2:NameID Format="urn:oasis:names:tc:SAML:1.1:nameid-format:unspecified">{user}'
        '</saml2:NameID><saml2:SubjectConfirmation Method="urn:oasis:names:tc:SAML:2.0:cm:bearer">'
        '<saml2:SubjectConfirmationData NotOnOrAfter="{until}" Recipient="https://signin.aws.amazon.com/saml"/>'
        '</saml2:SubjectConfirmation></saml2:Subject>'
        '<saml2:Conditions NotBefore="{now}" NotOnOrAfter="{until}"><saml2:AudienceRestriction>'
        '<saml2:Audience>urn:amazon:webservices</saml2:Audience></saml2:AudienceRestriction></saml2:Conditions>'
        '<saml2:AuthnStatement AuthnInstant="{now}"><saml2:AuthnContext><saml2:AuthnContextClassRef>'
        'urn:oasis:names:tc:SAML:2.0:ac:classes:PasswordProtectedTransport</saml2:AuthnContextClassRef>'
        '</saml2:AuthnContext></saml2:AuthnStatement>'
        '<saml2:AttributeStatement>'
        '<saml2:Attribute Name="{role_attr}" NameFormat="urn:oasis:names:tc:SAML:2.0:attrname-format:uri">'
        '{values}</saml2:Attribute>'
        '<saml2:Attribute Name="https://aws.amazon.com/SAML/Attributes/RoleSessionName" '
        'NameFormat="urn:oasis:names:tc:SAML:2.0:attrname-format:basic">'
        '<saml2:AttributeValue>{user}</saml2:AttributeValue></saml2:Attribute>'
        '</saml2:AttributeStatement></saml2:Assertion></saml2p:Response>'
    ).format(rid=response_id, now=now, until=until, ns=SAML_NS, user=html.escape(user), role_attr=ROLE_ATTRIBUTE,
             values=values)


class _TlsServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def serve_tls(handler, cert, key):
    """A threaded HTTPS server on a free loopback port with the certificate, already serving."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server = _TlsServer(("127.0.0.1", 0), handler)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True).start()
    return server


class _ProxyServer(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True


class FakeOkta:
    def __init__(self, roles, host: str = OKTA_HOST, provider: str = "okta", extra_values=()):
        """roles: (account id, environment, short role) triples, written into every assertion in
        that order; extra_values: further role attribute values written as they are."""
        self.host = host
        self.provider = provider
        self.roles = list(roles)
        self.extra_values = list(extra_values)
        self.users = {}
        self.lock = threading.Lock()
        self.calls = Counter()
        self.connect_targets = []
        self.requests = []               # (method, path, body as JSON or None)
        self.push_outcome = "SUCCESS"    # SUCCESS, REJECTED or TIMEOUT
        self.webauthn_refused = False    # answer every WebAuthn assertion as invalid
        self.webauthn_checks = []        # (what was wrong or "ok") for each assertion received
        self.accepted_codes = set()      # typed TOTP codes accepted besides the secret's own
        self.assertion_lifetime = timedelta(minutes=5)
        self.issued_assertions = []      # response IDs, in order
        self._state_tokens = {}
        self._session_tokens = {}
        self._sessions = {}
        self._push_polls = Counter()
        self._dir = None
        self._server = None
        self._proxy = None

    # -- set-up ------------------------------------------------------------------------------

    @staticmethod
    def totp(provider="GOOGLE", secret=None):
        return {"factorType": "token:software:totp", "provider": provider, "secret": secret}

    @staticmethod
    def push(number=None):
        """An Okta Verify push; with `number`, a number challenge showing it."""
        return {"factorType": "push", "provider": "OKTA", "number": number}

    @staticmethod
    def webauthn(register_response: bytes, name="YubiKey 5"):
        """A WebAuthn factor of the key in a U2F registration response (as VirtualU2F.register
        answers for the Okta host as app ID: its SHA-256 is the relying party's hash)."""
        assert register_response[0] == 0x05
        handle_len = register_response[66]
        return {"factorType": "webauthn", "provider": "FIDO", "name": name,
                "public_key": register_response[1:66], "handle": register_response[67:67 + handle_len]}

    def add_user(self, name, password, factors=()):
        with self.lock:
            self.users[name] = {"password": password,
                                "factors": [dict(f, id="fct%d%s" % (i, secrets.token_hex(4)))
                                            for i, f in enumerate(factors)]}

    def role_values(self):
        return ["arn:aws:iam::%s:saml-provider/%s,arn:aws:iam::%s:role/zelko-%s-%s"
                % (account, self.provider, account, env, role) for account, env, role in self.roles] + \
            self.extra_values

    @property
    def base(self):
        return "https://" + self.host

    @property
    def embed_link(self):
        return self.base + APP_PATH

    @property
    def proxy_url(self):
        return "http://127.0.0.1:%d" % self._proxy.server_address[1]

    @property
    def ca_file(self):
        return self._ca

    def client_env(self):
        """What zelko needs to reach the fake: the proxy for https, the CA bundle, and AWS calls
        to the loopback emulator left direct."""
        return {"HTTPS_PROXY": self.proxy_url, "https_proxy": self.proxy_url,
                "NO_PROXY": "127.0.0.1,localhost", "no_proxy": "127.0.0.1,localhost",
                "AWS_CA_BUNDLE": self._ca, "CURL_CA_BUNDLE": self._ca, "SSL_CERT_FILE": self._ca}

    def start(self):
        self._dir = tempfile.mkdtemp(prefix="zelko-fake-okta-")
        self._ca, cert, key = make_certificates(self._dir, self.host)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self._server = _TlsServer(("127.0.0.1", 0), self._handler())
        self._server.socket = context.wrap_socket(self._server.socket, server_side=True)
        self._proxy = _ProxyServer(("127.0.0.1", 0), self._proxy_handler())
        for server in (self._server, self._proxy):
            threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True).start()
        return self

    def stop(self):
        for server in (self._proxy, self._server):
            if server is not None:
                server.shutdown()
                server.server_close()
        if self._dir:
            shutil.rmtree(self._dir, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def reset_counts(self):
        with self.lock:
            self.calls.clear()
            del self.requests[:]
            del self.issued_assertions[:]

    def end_sessions(self):
        """Okta forgets every session, as when they time out."""
        with self.lock:
            self._sessions.clear()

    # -- the Okta API --------------------------------------------------------------------------

    def _token(self, user, kind):
        token = kind + secrets.token_urlsafe(18)
        (self._state_tokens if kind == "st" else self._session_tokens)[token] = user
        return token

    def _factor_view(self, factor):
        view = {"id": factor["id"], "factorType": factor["factorType"], "provider": factor["provider"],
                "vendorName": factor["provider"], "status": "ACTIVE",
                "_links": {"verify": {"href": "%s/api/v1/authn/factors/%s/verify" % (self.base, factor["id"]),
                                      "hints": {"allow": ["POST"]}}}}
        if factor["factorType"] == "webauthn":
            view["profile"] = {"credentialId": _b64url(factor["handle"]), "authenticatorName": factor["name"]}
        return view

    def _webauthn(self, name, factor, body):
        state = body["stateToken"]
        link = {"next": {"name": "verify", "href": "%s/api/v1/authn/factors/%s/verify" % (self.base, factor["id"]),
                         "hints": {"allow": ["POST"]}}}
        if not any(k in body for k in ("clientData", "authenticatorData", "signatureData")):
            factor["challenge"] = _b64url(secrets.token_bytes(32))
            view = self._factor_view(factor)
            view["_embedded"] = {"challenge": {"challenge": factor["challenge"], "extensions": {}}}
            return 200, {"status": "MFA_CHALLENGE", "stateToken": state, "factorResult": "CHALLENGE",
                         "_embedded": {"factor": view}, "_links": link}
        problem = self._check_assertion(factor, body)
        self.webauthn_checks.append(problem or "ok")
        if problem or self.webauthn_refused:
            return 403, {"errorCode": "E0000068", "errorSummary": "Invalid Passcode/Answer",
                         "errorCauses": [{"errorSummary": "Verification failed"}]}
        factor.pop("challenge", None)
        del self._state_tokens[state]
        return 200, {"status": "SUCCESS", "sessionToken": self._token(name, "ses")}

    def _check_assertion(self, factor, body):
        """What is wrong with a WebAuthn assertion, as a relying party checks it; None when valid."""
        from cryptography.exceptions import InvalidSignature
        from cryptography.hazmat.primitives import hashes
        from cryptography.hazmat.primitives.asymmetric import ec
        try:
            client_json = _b64url_decode(body["clientData"])
            client = json.loads(client_json)
            auth_data = _b64url_decode(body["authenticatorData"])
            signature = _b64url_decode(body["signatureData"])
        except (KeyError, ValueError, TypeError):
            return "malformed"
        if client.get("type") != "webauthn.get":
            return "type"
        if not factor.get("challenge") or client.get("challenge") != factor["challenge"]:
            return "challenge"
        if client.get("origin") != self.base:
            return "origin"
        if auth_data[:32] != hashlib.sha256(self.host.encode()).digest():
            return "rp id"
        if len(auth_data) < 37 or not auth_data[32] & 0x01:
            return "user presence"
        key = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), factor["public_key"])
        try:
            key.verify(signature, auth_data + hashlib.sha256(client_json).digest(), ec.ECDSA(hashes.SHA256()))
        except InvalidSignature:
            return "signature"
        return None

    def authn(self, body):
        user = self.users.get(body.get("username"))
        if user is None or user["password"] != body.get("password"):
            return 401, {"errorCode": "E0000004", "errorSummary": "Authentication failed",
                         "errorLink": "E0000004", "errorId": uuid.uuid4().hex, "errorCauses": []}
        name = body["username"]
        if not user["factors"]:
            return 200, {"status": "SUCCESS", "sessionToken": self._token(name, "ses"),
                         "expiresAt": "2099-01-01T00:00:00.000Z"}
        return 200, {"status": "MFA_REQUIRED", "stateToken": self._token(name, "st"),
                     "expiresAt": "2099-01-01T00:00:00.000Z",
                     "_embedded": {"user": {"profile": {"login": name}},
                                   "factors": [self._factor_view(f) for f in user["factors"]]}}

    def verify(self, factor_id, body):
        name = self._state_tokens.get(body.get("stateToken"))
        factor = next((f for f in self.users.get(name, {}).get("factors", []) if f["id"] == factor_id), None)
        if factor is None:
            return 403, {"errorCode": "E0000011", "errorSummary": "Invalid token provided"}
        if factor["factorType"] == "token:software:totp":
            answer = body.get("answer")
            secret = factor.get("secret")
            valid = {totp_code(secret, time.time() + d) for d in (-30, 0, 30)} if secret else set()
            # Like Okta, a code of the secret counts once.
            if answer not in (valid - factor.setdefault("used", set())) | self.accepted_codes:
                return 403, {"errorCode": "E0000068", "errorSummary": "Invalid Passcode/Answer"}
            if answer in valid:
                factor["used"].add(answer)
            del self._state_tokens[body["stateToken"]]
            return 200, {"status": "SUCCESS", "sessionToken": self._token(name, "ses")}
        if factor["factorType"] == "webauthn":
            return self._webauthn(name, factor, body)
        # An Okta Verify push: the phone answers after a few polls.
        state = body["stateToken"]
        polls = self._push_polls[state]
        self._push_polls[state] += 1
        next_link = {"next": {"name": "poll", "href": "%s/api/v1/authn/factors/%s/verify" % (self.base, factor_id)}}
        if polls < PUSH_WAITS:
            answer = {"status": "MFA_CHALLENGE", "factorResult": "WAITING", "stateToken": state,
                      "_links": next_link}
            if factor.get("number") is not None:
                answer["_embedded"] = {"factor": dict(self._factor_view(factor), _embedded={
                    "challenge": {"correctAnswer": factor["number"]}})}
            return 200, answer
        if self.push_outcome == "SUCCESS":
            del self._state_tokens[state]
            return 200, {"status": "SUCCESS", "sessionToken": self._token(name, "ses")}
        return 200, {"status": "MFA_CHALLENGE", "factorResult": self.push_outcome, "stateToken": state,
                     "_links": next_link}

    def create_session(self, body):
        name = self._session_tokens.pop(body.get("sessionToken"), None)
        if name is None:
            return 403, {"errorCode": "E0000005", "errorSummary": "Invalid session"}, None
        sid = "102" + secrets.token_urlsafe(24)
        self._sessions[sid] = name
        return 200, {"id": sid, "login": name, "status": "ACTIVE"}, sid

    def app_page(self, cookie_header):
        sid = None
        for part in (cookie_header or "").split(";"):
            key, _, value = part.strip().partition("=")
            if key == "sid":
                sid = value
        name = self._sessions.get(sid)
        if name is None:
            return None
        response_id = "id" + uuid.uuid4().hex
        self.issued_assertions.append(response_id)
        xml = saml_response(name, self.role_values(), datetime.now(timezone.utc), self.assertion_lifetime,
                            response_id)
        encoded = base64.b64encode(xml.encode()).decode()
        # Okta writes the Base64 text with its "+", "/" and "=" as character references.
        field = "".join("&#x%x;" % ord(c) if c in "+/=" else c for c in encoded)
        return ('<!DOCTYPE html><html><head><title>Signing in</title></head>'
                '<body onload="document.forms[0].submit()"><form id="appForm" method="POST" '
                'action="https://signin.aws.amazon.com/saml"><div>'
                '<input name="SAMLResponse" type="hidden" value="%s"/>'
                '<input name="RelayState" type="hidden" value=""/></div>'
                '<noscript><button type="submit">Continue</button></noscript></form></body></html>' % field)

    # -- the servers ---------------------------------------------------------------------------

    def _handler(self):
        okta = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _send(self, status, body, content_type="application/json", headers=()):
                data = (json.dumps(body) if content_type == "application/json" else body).encode()
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(data)))
                for k, v in headers:
                    self.send_header(k, v)
                self.end_headers()
                self.wfile.write(data)

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                raw = self.rfile.read(length) if length else b""
                try:
                    body = json.loads(raw or b"{}")
                except ValueError:
                    return self._send(400, {"errorCode": "E0000003", "errorSummary": "The request body was not "
                                                                                    "well-formed."})
                path = self.path.split("?")[0]
                with okta.lock:
                    okta.requests.append(("POST", path, body))
                    if path == "/api/v1/authn":
                        okta.calls["authn"] += 1
                        return self._send(*okta.authn(body))
                    if path.startswith("/api/v1/authn/factors/") and path.endswith("/verify"):
                        okta.calls["verify"] += 1
                        return self._send(*okta.verify(path.split("/")[5], body))
                    if path == "/api/v1/sessions":
                        okta.calls["sessions"] += 1
                        status, answer, sid = okta.create_session(body)
                        headers = [("Set-Cookie", "sid=%s; Path=/; Secure; HttpOnly" % sid)] if sid else []
                        return self._send(status, answer, headers=headers)
                self._send(404, {"errorCode": "E0000022", "errorSummary": "The endpoint does not support the "
                                                                          "provided HTTP method"})

            def do_GET(self):
                path = self.path.split("?")[0]
                with okta.lock:
                    okta.requests.append(("GET", path, None))
                    if path == APP_PATH:
                        okta.calls["embed"] += 1
                        page = okta.app_page(self.headers.get("Cookie"))
                        if page is None:
                            return self._send(302, "", "text/html",
                                              [("Location", "/login/login.htm?fromURI=%2Fapp%2Famazon_aws")])
                        return self._send(200, page, "text/html;charset=utf-8")
                    if path == "/login/login.htm":
                        okta.calls["login_page"] += 1
                        return self._send(200, "<html><body><form><input name=\"username\"/>"
                                               "<input name=\"password\" type=\"password\"/></form></body></html>",
                                          "text/html;charset=utf-8")
                self._send(404, "<html><body>Not found</body></html>", "text/html")

        return Handler

    def _proxy_handler(self):
        return _tunnel_handler(lambda target: self._server.server_address if target == "%s:443" % self.host else None,
                               self.lock, self.connect_targets)


class OktaRouter:
    """One loopback CONNECT proxy in front of several fakes, carrying each tunnel to the fake
    whose host it names (as a proxy carries a client to whichever host it asks for), with a CA
    bundle that trusts every fake. `connect_targets` lists every tunnel asked for, in order.

        with FakeOkta(roles) as good, FakeOkta(roles, host="evil.example.com") as evil, \\
                OktaRouter([good, evil]) as router:
            env = router.client_env()
    """

    def __init__(self, fakes):
        self.fakes = list(fakes)
        self.lock = threading.Lock()
        self.connect_targets = []
        self._dir = None
        self._proxy = None

    def start(self):
        self._dir = tempfile.mkdtemp(prefix="zelko-okta-router-")
        self._ca = os.path.join(self._dir, "cas.pem")
        with open(self._ca, "w") as bundle:
            for fake in self.fakes:
                with open(fake.ca_file) as f:
                    bundle.write(f.read())
        routes = {"%s:443" % fake.host: fake._server.server_address for fake in self.fakes}
        self._proxy = _ProxyServer(("127.0.0.1", 0), _tunnel_handler(routes.get, self.lock, self.connect_targets))
        threading.Thread(target=self._proxy.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True).start()
        return self

    def stop(self):
        if self._proxy is not None:
            self._proxy.shutdown()
            self._proxy.server_close()
        if self._dir:
            shutil.rmtree(self._dir, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def client_env(self):
        proxy = "http://127.0.0.1:%d" % self._proxy.server_address[1]
        return {"HTTPS_PROXY": proxy, "https_proxy": proxy,
                "NO_PROXY": "127.0.0.1,localhost", "no_proxy": "127.0.0.1,localhost",
                "AWS_CA_BUNDLE": self._ca, "CURL_CA_BUNDLE": self._ca, "SSL_CERT_FILE": self._ca}


def _tunnel_handler(route, lock, targets):
    """A CONNECT proxy's handler: `route(target)` gives the address a tunnel to "host:port" goes
    to, or None to refuse it; every target asked for is appended to `targets`."""

    class Tunnel(socketserver.BaseRequestHandler):
        def handle(self):
            client = self.request
            client.settimeout(RELAY_IDLE_SECONDS)
            head = b""
            while b"\r\n\r\n" not in head and len(head) < 16384:
                chunk = client.recv(4096)
                if not chunk:
                    return
                head += chunk
            line = head.split(b"\r\n", 1)[0].decode("latin-1")
            method, _, target = line.partition(" ")
            target = target.split(" ")[0]
            if method != "CONNECT":
                client.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
                return
            with lock:
                targets.append(target)
            address = route(target)
            if address is None:
                client.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
                return
            upstream = socket.create_connection(address, timeout=RELAY_IDLE_SECONDS)
            client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            rest = head.split(b"\r\n\r\n", 1)[1]
            if rest:
                upstream.sendall(rest)
            with upstream:
                _relay(client, upstream)

    return Tunnel


def _relay(a, b):
    """Copies bytes both ways until either side closes or both stay idle too long."""
    sockets = [a, b]
    while True:
        readable, _, _ = select.select(sockets, [], [], RELAY_IDLE_SECONDS)
        if not readable:
            return
        for s in readable:
            try:
                data = s.recv(65536)
            except OSError:
                return
            if not data:
                return
            (b if s is a else a).sendall(data)
