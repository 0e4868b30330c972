"""A stand-in for any SAML 2.0 identity provider's sign-in pages, served over HTTPS on a free
loopback port with a throw-away CA, for the browser sign-in tests:

    GET  /app/aws      the provider's AWS application link: a sign-in form (user name and
                       password), or, when the browser carries the provider's session cookie,
                       the page that posts the assertion to AWS at once
    POST /login        checks the form; sets the session cookie ("remember this device") and
                       answers the page whose form posts SAMLResponse and RelayState to
                       https://signin.aws.amazon.com/saml, submitted by script as providers do

The person at the browser is played by the page itself: with `auto_fill` the form fills in
the user's name and password and submits itself (`person_waits` leaves it alone, for the
time-out and closed-window cases). The role values are written role ARN first, then provider
ARN (as Google, ADFS and Entra ID write them).

`Canary` listens where the AWS sign-in endpoint is mapped to (the browser's host rules send
signin.aws.amazon.com there): any connection it sees is an assertion that left the browser.
`browser_args(canary)` gives the switches that keep the browser on loopback and trust the
fake's certificate."""

from __future__ import annotations

import base64
import hashlib
import html
import http.server
import os
import secrets
import shutil
import socket
import socketserver
import ssl
import tempfile
import threading
import uuid
from datetime import datetime, timedelta, timezone
from urllib.parse import parse_qs

from cryptography import x509
from cryptography.hazmat.primitives import serialization

from fake_okta import make_certificates, saml_response, serve_tls

APP_PATH = "/app/aws"


class Canary:
    """A loopback listener that counts the connections made to it."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.connections = 0
        self._stop = False
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    @property
    def port(self):
        return self.sock.getsockname()[1]

    def _accept(self):
        while not self._stop:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.connections += 1
            conn.close()

    def stop(self):
        self._stop = True
        self.sock.close()


class FakeSamlIdp:
    def __init__(self, role_values_of, user="dana@example.com", password="correct horse"):
        """role_values_of: a function giving the (role ARN, provider ARN) pairs of the user."""
        self.role_values_of = role_values_of
        self.user = user
        self.password = password
        self.person_waits = False
        self.lock = threading.Lock()
        self.sessions = set()
        self.requests = []            # (method, path)
        self.issued_assertions = []   # response IDs
        self._dir = None
        self._server = None

    def start(self):
        self._dir = tempfile.mkdtemp(prefix="zelko-fake-idp-")
        self._ca, self._cert, key = make_certificates(self._dir, "idp.example.com")
        self._server = serve_tls(self._handler(), self._cert, key)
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

    @property
    def app_link(self):
        return "https://127.0.0.1:%d%s" % (self._server.server_address[1], APP_PATH)

    def spki_hash(self):
        """The Base64 SHA-256 of the certificate's public key, as Chromium's
        --ignore-certificate-errors-spki-list names a certificate to trust."""
        with open(self._cert, "rb") as f:
            cert = x509.load_pem_x509_certificate(f.read())
        spki = cert.public_key().public_bytes(serialization.Encoding.DER,
                                              serialization.PublicFormat.SubjectPublicKeyInfo)
        return base64.b64encode(hashlib.sha256(spki).digest()).decode()

    def browser_args(self, canary):
        rules = "MAP signin.aws.amazon.com 127.0.0.1:%d, MAP * ~NOTFOUND, EXCLUDE 127.0.0.1" % canary.port
        # One switch a line: the rules hold spaces.
        return "\n".join(["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-extensions",
                         "--disable-background-networking", "--disable-component-update",
                         "--ignore-certificate-errors-spki-list=" + self.spki_hash(),
                         "--host-resolver-rules=" + rules])

    # -- pages ---------------------------------------------------------------------------------

    def _sign_in_page(self):
        script = "" if self.person_waits else (
            "<script>window.addEventListener('load', function () {"
            "document.getElementById('u').value = %s; document.getElementById('p').value = %s;"
            "document.forms[0].submit(); });</script>" % (_js(self.user), _js(self.password)))
        return ("<!DOCTYPE html><html><head><title>Sign in</title>%s</head><body><form method=\"POST\" "
                "action=\"/login\"><input id=\"u\" name=\"username\"/><input id=\"p\" name=\"password\" "
                "type=\"password\"/><button type=\"submit\">Sign in</button></form></body></html>" % script)

    def _post_page(self):
        response_id = "id" + uuid.uuid4().hex
        self.issued_assertions.append(response_id)
        values = ["%s,%s" % pair for pair in self.role_values_of(self.user)]
        xml = saml_response(self.user, values, datetime.now(timezone.utc), timedelta(minutes=5), response_id)
        encoded = base64.b64encode(xml.encode()).decode()
        return ("<!DOCTYPE html><html><head><title>Signing in</title></head>"
                "<body onload=\"document.forms[0].submit()\"><form method=\"POST\" "
                "action=\"https://signin.aws.amazon.com/saml\"><input type=\"hidden\" name=\"SAMLResponse\" "
                "value=\"%s\"/><input type=\"hidden\" name=\"RelayState\" value=\"\"/></form></body></html>"
                % html.escape(encoded))

    def _handler(self):
        idp = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _send(self, status, body, headers=()):
                data = body.encode()
                self.send_response(status)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(data)))
                self.send_header("Cache-Control", "no-store")
                for k, v in headers:
                    self.send_header(k, v)
                self.end_headers()
                self.wfile.write(data)

            def _session(self):
                for part in (self.headers.get("Cookie") or "").split(";"):
                    key, _, value = part.strip().partition("=")
                    if key == "idp_session" and value in idp.sessions:
                        return value
                return None

            def do_GET(self):
                path = self.path.split("?")[0]
                with idp.lock:
                    idp.requests.append(("GET", path))
                    if path == APP_PATH:
                        return self._send(200, idp._post_page() if self._session() else idp._sign_in_page())
                self._send(404, "<html><body>Not found</body></html>")

            def do_POST(self):
                path = self.path.split("?")[0]
                length = int(self.headers.get("Content-Length") or 0)
                form = {k: v[0] for k, v in parse_qs(self.rfile.read(length).decode()).items()}
                with idp.lock:
                    idp.requests.append(("POST", path))
                    if path == "/login":
                        if form.get("username") != idp.user or form.get("password") != idp.password:
                            return self._send(401, idp._sign_in_page())
                        session = secrets.token_urlsafe(18)
                        idp.sessions.add(session)
                        cookie = "idp_session=%s; Path=/; Secure; HttpOnly; Max-Age=86400" % session
                        return self._send(200, idp._post_page(), [("Set-Cookie", cookie)])
                self._send(404, "<html><body>Not found</body></html>")

        return Handler


def _js(text):
    import json
    return json.dumps(text)
