"""A fault-injecting front for a local AWS emulator.

It listens on loopback, passes every request through to the emulator unchanged, and answers
chosen operations on chosen parameter names with AWS-shaped errors instead, or breaks the
exchange the way a network does (see `break_`). The emulator
enforces IAM only per action and words its denials differently from AWS; tests that need a
KMS decryption denial, or an access denial on one parameter, put this between zelko and the
emulator and point AWS_ENDPOINT_URL at the proxy.

From Python:
    with FaultProxy(upstream="http://127.0.0.1:5000") as proxy:
        proxy.fail("AmazonSSM.GetParameter", name="/app/svc/secret",
                   code="AccessDeniedException",
                   message="User is not authorized (Service: AWSKMS; Status Code: 400; ...)")
        proxy.fail("DynamoDB_20120810.Scan", name="zelko-config-replication")  # a table's name
        proxy.break_("AmazonSSM.PutParameter", fault="reset_after")  # stored, but the answer is lost
        env["AWS_ENDPOINT_URL"] = proxy.url

It can also stand in for the distance and the request quotas of the real service:
        proxy.latency = 0.025                       # every answer comes 25 ms later
        proxy.quota(["AmazonSSM.GetParameter", "AmazonSSM.GetParameters"], rate=40)
A quota is a token bucket shared by its targets (`rate` requests a second, bursts of up to
`burst`, one second's worth by default); a request beyond it gets the service's own answer,
HTTP 400 ThrottlingException "Rate exceeded", and never reaches the emulator.

From the shell:
    python3 fault_proxy.py --upstream URL [--rules rules.json] [--port N] [--latency-ms N]
                           [--quota TARGET[,TARGET...]=RATE[/BURST] ...] [--keep-upstream]
where rules.json is a list of {"target", "name" (optional), "code", "message", "status"} or
{"target", "name" (optional), "fault", "body" (optional)}.
"""

import argparse
import http.client
import http.server
import json
import socket
import socketserver
import struct
import threading
import time
import urllib.parse
import uuid

# Only these request headers matter to the emulator; hop-by-hop headers are dropped.
_HOP_BY_HOP = {"connection", "keep-alive", "proxy-authenticate", "proxy-authorization", "te",
               "trailers", "transfer-encoding", "upgrade", "host", "content-length"}


# How `break_` breaks an exchange:
#   reset        the connection is reset once the request is read; the emulator never sees it
#   reset_after  the request reaches the emulator (a write is stored), then the connection is
#                reset instead of the answer
#   hang         the request is read and never answered (until the proxy stops)
#   hold         the request waits until `release()` is called (or the proxy stops), then
#                goes through as usual: a slow answer whose moment the test chooses
#   truncate     the emulator's answer is announced whole but only its first half is sent
#   trickle      the request reaches the emulator (a write is stored); its answer comes a byte a
#                second, as over a link that has all but died
#   answer       a 200 with `body` (default empty) instead of the emulator's answer; the
#                emulator never sees the request
FAULTS = ("reset", "reset_after", "hang", "hold", "truncate", "trickle", "answer")


class Rule:
    def __init__(self, target, name=None, code="AccessDeniedException", message="Access denied",
                 status=400, times=None, fault=None, body=""):
        if fault is not None and fault not in FAULTS:
            raise ValueError("unknown fault %r" % fault)
        self.target = target
        self.name = name
        self.code = code
        self.message = message
        self.status = status
        self.times = times  # None: every time
        self.fault = fault
        self.body = body

    @property
    def label(self):
        """What seen records for it: the error code, or the fault's name."""
        return self.fault or self.code

    def matches(self, target, names):
        if self.target != target:
            return False
        if self.times is not None and self.times <= 0:
            return False
        return self.name is None or self.name in names


THROTTLED = "ThrottlingException"


class Quota:
    """A token bucket shared by `targets`: `rate` requests a second, bursts up to `burst`."""

    def __init__(self, targets, rate, burst=None, clock=time.monotonic):
        if rate <= 0:
            raise ValueError("a quota needs a positive rate")
        self.targets = set(targets)
        self.rate = float(rate)
        self.burst = float(burst if burst is not None else max(rate, 1))
        self._clock = clock
        self._tokens = self.burst
        self._last = clock()

    def take(self):
        """One request's token when there is one; called under the proxy's lock."""
        now = self._clock()
        self._tokens = min(self.burst, self._tokens + (now - self._last) * self.rate)
        self._last = now
        if self._tokens >= 1:
            self._tokens -= 1
            return True
        return False


def parse_quota(text):
    """TARGET[,TARGET...]=RATE[/BURST], as --quota takes it."""
    targets, _, limit = text.partition("=")
    rate, _, burst = limit.partition("/")
    if not targets or not rate:
        raise ValueError("a quota is TARGET[,TARGET...]=RATE[/BURST]: %r" % text)
    return Quota(targets.split(","), float(rate), float(burst) if burst else None)


def _names_of(body):
    try:
        doc = json.loads(body or b"{}")
    except ValueError:
        return set()
    names = set()
    if isinstance(doc.get("Name"), str):
        names.add(doc["Name"])
    # DynamoDB requests name their table; a rule's name can then pick one table.
    if isinstance(doc.get("TableName"), str):
        names.add(doc["TableName"])
    if isinstance(doc.get("Names"), list):
        names.update(n for n in doc["Names"] if isinstance(n, str))
    return names


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # The head and the body of an answer leave in two writes; with Nagle's algorithm the body
    # would wait for the client's delayed acknowledgement (some 40 ms) on a reused connection,
    # a stall the real endpoint does not have.
    disable_nagle_algorithm = True

    def log_message(self, fmt, *args):  # keep test output clean
        pass

    def _serve(self):
        proxy = self.server.proxy
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        target = self.headers.get("X-Amz-Target", "")
        if proxy.latency > 0:
            # Bounded: the proxy's stop ends the wait.
            proxy.stopping.wait(proxy.latency)
        rule = proxy.match(target, _names_of(body))
        if rule is not None and rule.fault is not None:
            self._break(proxy, rule, target, body)
            return
        if rule is not None:
            self._refuse(rule.status, rule.code, rule.message)
            proxy.record(target, rule.label)
            return
        if not proxy.admit(target):
            self._refuse(400, THROTTLED, "Rate exceeded")
            proxy.record(target, THROTTLED)
            return
        status, headers, data = self._forward(proxy, body)
        self._answer(status, headers, data)
        proxy.record(target, None)

    def _refuse(self, status, code, message):
        """An error answer shaped as the JSON services give theirs."""
        payload = json.dumps({"__type": code, "message": message}).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/x-amz-json-1.1")
        self.send_header("x-amzn-RequestId", str(uuid.uuid4()))
        self.send_header("x-amzn-ErrorType", code)
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)

    def _forward(self, proxy, body):
        up = urllib.parse.urlsplit(proxy.upstream)
        headers = {k: v for k, v in self.headers.items() if k.lower() not in _HOP_BY_HOP}
        headers["Host"] = up.netloc
        # With keep_upstream each handler thread keeps its connection to the emulator, as a
        # real front end would; a kept connection the emulator closed meanwhile is opened again.
        kept = getattr(proxy.upstream_connections, "conn", None) if proxy.keep_upstream else None
        for attempt in (0, 1):
            conn = kept or http.client.HTTPConnection(up.hostname, up.port, timeout=60)
            try:
                conn.request(self.command, self.path, body=body, headers=headers)
                resp = conn.getresponse()
                data = resp.read()
                break
            except (http.client.RemoteDisconnected, ConnectionResetError, BrokenPipeError):
                conn.close()
                if kept is None or attempt:
                    raise
                kept = None
        if proxy.keep_upstream and not resp.will_close:
            proxy.upstream_connections.conn = conn
        else:
            conn.close()
            if proxy.keep_upstream:
                proxy.upstream_connections.conn = None
        return resp.status, [(k, v) for k, v in resp.getheaders() if k.lower() not in _HOP_BY_HOP], data

    def _answer(self, status, headers, data, announced=None):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(data) if announced is None else announced))
        self.end_headers()
        self.wfile.write(data)

    def _reset(self):
        """Closes the connection with a reset (RST) rather than an orderly end."""
        self.wfile.flush()
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.connection.close()
        self.close_connection = True

    def _break(self, proxy, rule, target, body):
        proxy.record(target, rule.label)
        if rule.fault == "reset":
            self._reset()
        elif rule.fault == "reset_after":
            self._forward(proxy, body)
            self._reset()
        elif rule.fault == "hang":
            # Bounded: the proxy's stop releases every hanging exchange.
            proxy.stopping.wait(120)
            self.close_connection = True
        elif rule.fault == "hold":
            # Bounded: the proxy's stop ends the wait too.
            proxy.released.wait(120)
            status, headers, data = self._forward(proxy, body)
            self._answer(status, headers, data)
        elif rule.fault == "truncate":
            status, headers, data = self._forward(proxy, body)
            self._answer(status, headers, data[: len(data) // 2], announced=len(data))
            self.wfile.flush()
            self.close_connection = True
        elif rule.fault == "trickle":
            status, headers, data = self._forward(proxy, body)
            self.send_response(status)
            for k, v in headers:
                self.send_header(k, v)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.flush()
            for i in range(len(data)):
                # Bounded: the proxy's stop, or the client giving up, ends the answer.
                if proxy.stopping.wait(1):
                    break
                try:
                    self.wfile.write(data[i:i + 1])
                    self.wfile.flush()
                except OSError:
                    break
            self.close_connection = True
        elif rule.fault == "answer":
            self._answer(200, [("Content-Type", "application/x-amz-json-1.1"),
                               ("x-amzn-RequestId", str(uuid.uuid4()))], rule.body.encode())

    do_POST = _serve
    do_GET = _serve
    do_PUT = _serve
    do_DELETE = _serve


class _Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    # The service takes any number of connections at once. With the default backlog of five,
    # a client opening ten together has SYNs dropped and waits a second to resend them.
    request_queue_size = 128

    def handle_error(self, request, client_address):
        # A connection the proxy broke on purpose (or the client gave up on) is no news.
        pass


class FaultProxy:
    def __init__(self, upstream, port=0, rules=(), latency=0.0, quotas=(), keep_upstream=False):
        self.upstream = upstream.rstrip("/")
        self._rules = list(rules)
        self._quotas = list(quotas)
        self.latency = latency  # seconds added before every answer
        self.keep_upstream = keep_upstream
        self.upstream_connections = threading.local()
        self._lock = threading.Lock()
        self.seen = []  # (target, injected code or fault, or None), in arrival order
        self.stopping = threading.Event()
        self.released = threading.Event()  # ends every "hold"
        self._server = _Server(("127.0.0.1", port), _Handler)
        self._server.proxy = self
        self._thread = None

    @property
    def url(self):
        return "http://127.0.0.1:%d" % self._server.server_address[1]

    def fail(self, target, name=None, code="AccessDeniedException", message="Access denied", status=400,
             times=None):
        with self._lock:
            self._rules.append(Rule(target, name, code, message, status, times))

    def break_(self, target, name=None, fault="reset_after", body="", times=None):
        """Breaks the exchanges of `target` (on `name` when given) the way `fault` says (FAULTS)."""
        with self._lock:
            self._rules.append(Rule(target, name, fault=fault, body=body, times=times))

    def release(self):
        """Lets every held exchange, and every later one, go through."""
        self.released.set()

    def quota(self, targets, rate, burst=None):
        """Throttles `targets` together beyond `rate` requests a second (see Quota)."""
        with self._lock:
            self._quotas.append(Quota(targets, rate, burst))

    def admit(self, target):
        with self._lock:
            return all(q.take() for q in self._quotas if target in q.targets)

    def count(self, target, label=None):
        """How many requests for `target` arrived (with that code or fault when given)."""
        with self._lock:
            return sum(1 for t, l in self.seen if t == target and (label is None or l == label))

    def clear(self):
        with self._lock:
            self._rules.clear()
            self._quotas.clear()

    def match(self, target, names):
        with self._lock:
            for rule in self._rules:
                if rule.matches(target, names):
                    if rule.times is not None:
                        rule.times -= 1
                    return rule
        return None

    def record(self, target, label):
        with self._lock:
            self.seen.append((target, label))

    def start(self):
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()
        return self

    def stop(self):
        self.stopping.set()
        self.released.set()
        self._server.shutdown()
        self._server.server_close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--upstream", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--rules", help="JSON file with a list of rules")
    parser.add_argument("--latency-ms", type=float, default=0.0, help="added before every answer")
    parser.add_argument("--quota", action="append", default=[], type=parse_quota,
                        help="TARGET[,TARGET...]=RATE[/BURST]: requests a second the targets share")
    parser.add_argument("--keep-upstream", action="store_true", help="reuse connections to the upstream")
    args = parser.parse_args()
    rules = []
    if args.rules:
        with open(args.rules) as f:
            rules = [Rule(**r) for r in json.load(f)]
    proxy = FaultProxy(args.upstream, args.port, rules, args.latency_ms / 1000.0, args.quota, args.keep_upstream)
    print(proxy.url, flush=True)
    try:
        proxy._server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
