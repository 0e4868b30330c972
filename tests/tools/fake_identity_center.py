"""A stand-in for IAM Identity Center's OIDC service and its access portal, on one loopback
port (their paths do not overlap), speaking the REST-JSON requests and answers of the
documented APIs:

    POST /client/register          RegisterClient {clientName, clientType: "public"[, scopes]}
                                   -> {clientId, clientSecret, clientIdIssuedAt, clientSecretExpiresAt}
    POST /device_authorization     StartDeviceAuthorization {clientId, clientSecret, startUrl}
                                   -> {deviceCode, userCode, verificationUri, verificationUriComplete,
                                       expiresIn, interval}
    POST /token                    CreateToken {clientId, clientSecret, grantType:
                                   "urn:ietf:params:oauth:grant-type:device_code", deviceCode}
                                   -> {accessToken, tokenType, expiresIn, refreshToken}; until the
                                   person approves: 400 AuthorizationPendingException
                                   {"error": "authorization_pending"}; SlowDownException
                                   "slow_down", ExpiredTokenException "expired_token",
                                   AccessDeniedException "access_denied" as the test chooses
    GET  /assignment/accounts      ListAccounts (x-amz-sso_bearer_token, max_result, next_token)
    GET  /assignment/roles         ListAccountRoles (account_id, max_result, next_token)
    GET  /federation/credentials   GetRoleCredentials (account_id, role_name)

The portal answers one item per page, so every list is read through its page tokens. The
person is played by the test: `approve(user_code)` after reading the code zelko shows, or
`auto_approve` for a client the test cannot read (the AWS CLI). `data_path()` makes a botocore
data folder whose endpoint rules send the AWS CLI's sso and sso-oidc clients here (AWS_DATA_PATH),
for a CLI too old to honour AWS_ENDPOINT_URL_SSO."""

from __future__ import annotations

import json
import os
import secrets
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlparse

DEVICE_GRANT = "urn:ietf:params:oauth:grant-type:device_code"
VERIFICATION_URI = "https://device.sso.us-east-1.amazonaws.com/"


class FakeIdentityCenter:
    def __init__(self, accounts, credentials, interval=1, expires_in=600, token_lifetime=3600):
        """accounts: [(account_id, name, [role names])]; credentials: the roleCredentials
        handed out for any (account, role) the token may take."""
        self.accounts = accounts
        self.credentials = credentials
        self.interval = interval
        self.expires_in = expires_in
        self.token_lifetime = token_lifetime
        self.auto_approve = False
        # What CreateToken answers, one entry per poll, before the approval counts:
        # "pending", "slow_down", "expired_token", "access_denied" (then the device code is dead).
        self.script = []
        self.lock = threading.Lock()
        self.clients = {}       # clientId -> secret
        self.devices = {}       # deviceCode -> {"user_code", "approved", "dead", "client"}
        self.tokens = set()     # live access tokens
        self.requests = []      # (operation, body or query) in arrival order
        self.polls = []         # monotonic times of CreateToken calls
        self.server = ThreadingHTTPServer(("127.0.0.1", 0), self._handler())
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        self._data_path = None

    # -- the person --------------------------------------------------------------------

    def approve(self, user_code):
        with self.lock:
            for device in self.devices.values():
                if device["user_code"] == user_code:
                    device["approved"] = True
                    return
        raise AssertionError("no device authorization shows the code %r" % user_code)

    def issue_token(self):
        """A token as a sign-in elsewhere (the AWS CLI's) would have it."""
        token = "at-" + secrets.token_hex(16)
        with self.lock:
            self.tokens.add(token)
        return token

    def operations(self):
        with self.lock:
            return [op for op, _ in self.requests]

    @property
    def url(self):
        return "http://127.0.0.1:%d" % self.server.server_address[1]

    def data_path(self):
        """A botocore data folder routing the sso and sso-oidc clients to this fake."""
        if self._data_path is None:
            self._data_path = tempfile.mkdtemp(prefix="fake-identity-center-data-")
            rules = {"version": "1.0",
                     "parameters": {"Region": {"builtIn": "AWS::Region", "required": False, "type": "String",
                                               "documentation": "The region."}},
                     "rules": [{"conditions": [], "type": "endpoint",
                                "endpoint": {"url": self.url, "properties": {}, "headers": {}}}]}
            for service in ("sso", "sso-oidc"):
                folder = os.path.join(self._data_path, service, "2019-06-10")
                os.makedirs(folder)
                with open(os.path.join(folder, "endpoint-rule-set-1.json"), "w") as f:
                    json.dump(rules, f)
        return self._data_path

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
        if self._data_path:
            import shutil
            shutil.rmtree(self._data_path, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    # -- the services ------------------------------------------------------------------

    def _handler(self):
        fake = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def answer(self, status, doc, error_type=None):
                body = json.dumps(doc).encode()
                self.send_response(status)
                if error_type:
                    self.send_header("x-amzn-ErrorType", error_type)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def oauth_error(self, status, error_type, error):
                self.answer(status, {"error": error, "error_description": None}, error_type)

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                try:
                    body = json.loads(self.rfile.read(length) or b"{}")
                except ValueError:
                    return self.oauth_error(400, "InvalidRequestException", "invalid_request")
                path = urlparse(self.path).path
                with fake.lock:
                    if path == "/client/register":
                        fake.requests.append(("RegisterClient", body))
                        return self.register(body)
                    if path == "/device_authorization":
                        fake.requests.append(("StartDeviceAuthorization", body))
                        return self.start(body)
                    if path == "/token":
                        fake.requests.append(("CreateToken", body))
                        fake.polls.append(time.monotonic())
                        return self.token(body)
                self.answer(404, {"message": "no such operation"})

            def client_ok(self, body):
                return fake.clients.get(body.get("clientId")) == body.get("clientSecret") is not None

            def register(self, body):
                if not body.get("clientName") or body.get("clientType") != "public":
                    return self.oauth_error(400, "InvalidRequestException", "invalid_request")
                client_id = "client-" + secrets.token_hex(6)
                fake.clients[client_id] = "secret-" + secrets.token_hex(12)
                now = int(time.time())
                self.answer(200, {"clientId": client_id, "clientSecret": fake.clients[client_id],
                                  "clientIdIssuedAt": now, "clientSecretExpiresAt": now + 90 * 86400})

            def start(self, body):
                if not self.client_ok(body):
                    return self.oauth_error(401, "InvalidClientException", "invalid_client")
                if not body.get("startUrl"):
                    return self.oauth_error(400, "InvalidRequestException", "invalid_request")
                code = "device-" + secrets.token_hex(8)
                user_code = "%s-%s" % (secrets.token_hex(2).upper(), secrets.token_hex(2).upper())
                fake.devices[code] = {"user_code": user_code, "approved": fake.auto_approve, "dead": None,
                                      "client": body["clientId"]}
                self.answer(200, {"deviceCode": code, "userCode": user_code, "verificationUri": VERIFICATION_URI,
                                  "verificationUriComplete": VERIFICATION_URI + "?user_code=" + user_code,
                                  "expiresIn": fake.expires_in, "interval": fake.interval})

            def token(self, body):
                if not self.client_ok(body):
                    return self.oauth_error(401, "InvalidClientException", "invalid_client")
                if body.get("grantType") != DEVICE_GRANT:
                    return self.oauth_error(400, "UnsupportedGrantTypeException", "unsupported_grant_type")
                device = fake.devices.get(body.get("deviceCode"))
                if device is None or device["client"] != body["clientId"]:
                    return self.oauth_error(400, "InvalidGrantException", "invalid_grant")
                if device["dead"]:
                    return self.oauth_error(400, *device["dead"])
                if fake.script:
                    step = fake.script.pop(0)
                    if step == "pending":
                        return self.oauth_error(400, "AuthorizationPendingException", "authorization_pending")
                    if step == "slow_down":
                        return self.oauth_error(400, "SlowDownException", "slow_down")
                    device["dead"] = {"expired_token": ("ExpiredTokenException", "expired_token"),
                                      "access_denied": ("AccessDeniedException", "access_denied")}[step]
                    return self.oauth_error(400, *device["dead"])
                if not device["approved"]:
                    return self.oauth_error(400, "AuthorizationPendingException", "authorization_pending")
                # A device code gives one token.
                device["dead"] = ("InvalidGrantException", "invalid_grant")
                token = "at-" + secrets.token_hex(16)
                fake.tokens.add(token)
                self.answer(200, {"accessToken": token, "tokenType": "Bearer", "expiresIn": fake.token_lifetime,
                                  "refreshToken": "rt-" + secrets.token_hex(16)})

            def do_GET(self):
                url = urlparse(self.path)
                query = {k: v[0] for k, v in parse_qs(url.query).items()}
                operation = {"/assignment/accounts": "ListAccounts", "/assignment/roles": "ListAccountRoles",
                             "/federation/credentials": "GetRoleCredentials"}.get(url.path)
                if operation is None:
                    return self.answer(404, {"message": "no such operation"})
                with fake.lock:
                    fake.requests.append((operation, query))
                    if self.headers.get("x-amz-sso_bearer_token") not in fake.tokens:
                        return self.answer(401, {"message": "Session token not found or invalid"},
                                           "UnauthorizedException")
                if operation == "ListAccounts":
                    items = [{"accountId": a, "accountName": n, "emailAddress": "%s@example.com" % n}
                             for a, n, _ in fake.accounts]
                    return self.page(query, items, "accountList")
                account = [a for a in fake.accounts if a[0] == query.get("account_id")]
                if not account:
                    return self.answer(400, {"message": "unknown account"}, "InvalidRequestException")
                if operation == "ListAccountRoles":
                    return self.page(query, [{"accountId": account[0][0], "roleName": r} for r in account[0][2]],
                                     "roleList")
                if query.get("role_name") not in account[0][2]:
                    return self.answer(403, {"message": "No access"}, "ForbiddenException")
                self.answer(200, {"roleCredentials": fake.credentials})

            def page(self, query, items, member):
                start = int(query.get("next_token", "0"))
                doc = {member: items[start:start + 1]}
                if start + 1 < len(items):
                    doc["nextToken"] = str(start + 1)
                self.answer(200, doc)

        return Handler
