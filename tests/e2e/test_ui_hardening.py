"""`zelko ui` attacked from outside, on the loopback address: pages of other origins (other
ports of 127.0.0.1 included) with and without the key, foreign Host names, bodies that are not
JSON, oversized and endless requests, slow clients, the key in process arguments, and answers
that a browser would keep on disk."""

import json
import os
import re
import shutil
import signal
import socket
import stat
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import test_ui  # noqa: E402
from zelko_e2e.run import spawn, wait_for  # noqa: E402
from test_config_commands import TIMEOUT, USER  # noqa: E402

MiB = 1024 * 1024


def running(pid):
    """Whether the process is there and has not ended."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except FileNotFoundError:
        return False


def rss_bytes(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmRSS for %d" % pid)


def read_answer(sock, limit=64 * 1024):
    """What the server sent until it closed the connection or sent a whole head, as text."""
    data = b""
    try:
        while b"\r\n\r\n" not in data and len(data) < limit:
            chunk = sock.recv(4096)
            if not chunk:
                break
            data += chunk
    except OSError:
        pass
    return data.decode("latin-1")


def read_all(sock):
    """Every byte the server sent until it ended the connection."""
    data = b""
    while True:
        chunk = sock.recv(1 << 20)
        if not chunk:
            return data
        data += chunk


def answers_until_closed(sock):
    """The statuses of every answer the server sent before it ended the connection."""
    return re.findall(r"HTTP/1\.[01] (\d{3}) ", read_all(sock).decode("latin-1"))


def closed_by_server(sock, within):
    """True when the server ends the connection within `within` seconds."""
    sock.settimeout(within)
    try:
        while True:
            if not sock.recv(4096):
                return True
    except (ConnectionResetError, BrokenPipeError):
        return True
    except socket.timeout:
        return False


class UiHardeningTest(test_ui.UiCase):
    def raw(self, head, body=b""):
        sock = socket.create_connection(("127.0.0.1", self.port), timeout=TIMEOUT)
        self.addCleanup(sock.close)
        sock.sendall(head.encode() + body)
        return sock

    def test_requests_of_other_origins_hosts_and_types_are_refused(self):
        other = "http://127.0.0.1:%d" % test_ui.free_port()
        json_type = {"Content-Type": "application/json"}
        plain = {"Content-Type": "text/plain;charset=UTF-8"}
        # (what, headers, key, expected status): each tries to write its own parameter.
        cases = [
            ("foreign origin, text body", dict(plain, Origin="http://evil.example"), True, 403),
            ("foreign origin, JSON body", dict(json_type, Origin="http://evil.example"), True, 403),
            ("other local port, with the key", dict(json_type, Origin=other), True, 403),
            ("other local port, no key", dict(plain, Origin=other), False, 403),
            ("opaque origin", dict(json_type, Origin="null"), True, 403),
            ("other local port by fetch metadata", dict(json_type, **{"Sec-Fetch-Site": "same-site"}), True, 403),
            ("text body, no origin", plain, True, 415),
            ("form body", {"Content-Type": "application/x-www-form-urlencoded"}, True, 415),
            ("no type", {"Content-Type": ""}, True, 415),
            ("foreign host", dict(json_type, Host="evil.example:%d" % self.port), True, 403),
            ("foreign host by rebinding", dict(json_type, Host="evil.example"), True, 403),
            ("loopback host on another port", dict(json_type, Host="127.0.0.1:1"), True, 403),
            ("no key", json_type, False, 403),
        ]
        for i, (what, headers, key, expected) in enumerate(cases):
            name = "/app/ui-attack/case-%d" % i
            with self.subTest(what):
                status, answer_headers, _ = self.call(
                    "POST", "/config", body={"name": name, "value": "written by " + what}, key=key, extra=headers)
                self.assertEqual(status, expected)
                self.assertEqual(answer_headers["Cache-Control"], "no-store")
                self.assertFalse(self.parameter_exists(name), what)
        # The sign-in route answers nobody but the page either: it starts new sessions.
        for headers in ({"Origin": other, "Content-Type": "text/plain"}, {"Origin": other}):
            with self.subTest(reauth=headers):
                req = ("POST /user/reauth?mfa=123456 HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Length: 2\r\n%s\r\n"
                       % (self.port, "".join("%s: %s\r\n" % kv for kv in headers.items())))
                self.assertTrue(read_answer(self.raw(req, b"{}")).startswith("HTTP/1.1 403"))
        # localhost names the same server; the page itself may name its own origin.
        status, _, _ = self.call("GET", "/config/names", extra={"Host": "localhost:%d" % self.port,
                                                                "Origin": "http://localhost:%d" % self.port})
        self.assertEqual(status, 200)
        status, _, _ = self.call("POST", "/config", body={"name": "/app/ui-attack/own", "value": "from the page"},
                                 extra={"Origin": self.base, "Sec-Fetch-Site": "same-origin"})
        self.assertEqual(status, 200)
        self.assertTrue(self.parameter_exists("/app/ui-attack/own"))

    def test_bodies_without_a_stated_length_are_refused(self):
        head = ("POST /config HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n%s: %s\r\nContent-Type: application/json\r\n"
                % (self.port, test_ui.KEY_HEADER, self.key))
        chunked = self.raw(head + "Transfer-Encoding: chunked\r\n\r\n", b"5\r\n{\"a\":\r\n")
        self.assertTrue(read_answer(chunked).startswith("HTTP/1.1 411"))
        self.assertTrue(read_answer(self.raw(head + "\r\n")).startswith("HTTP/1.1 411"))

    def test_a_request_hidden_behind_an_unframed_one_is_never_served(self):
        # Each case sends a request whose end the server cannot be sure of, followed by a
        # request of the page's own making that writes a parameter: the server must answer the
        # first with an error and end the connection, so the second is never taken for one.
        own = ("Host: 127.0.0.1:%d\r\n%s: %s\r\n%s" % (self.port, test_ui.KEY_HEADER, self.key,
               "".join("%s: %s\r\n" % kv for kv in self.role_header().items()))).encode()
        json_type = b"Content-Type: application/json\r\n"

        def hidden(name):
            body = json.dumps({"name": name, "value": "smuggled"}).encode()
            return (b"POST /config HTTP/1.1\r\n" + own + json_type + b"Content-Length: %d\r\n\r\n" % len(body)) + body

        def length(n):
            return b"Content-Length: %d\r\n" % n

        # (what, the request before the hidden one given its length)
        cases = [
            ("a body on a GET", lambda n: b"GET /config/names HTTP/1.1\r\n" + own + json_type + length(n) + b"\r\n"),
            ("a body on an OPTIONS", lambda n: b"OPTIONS /config HTTP/1.1\r\n" + own + json_type + length(n) + b"\r\n"),
            ("two lengths, the first none", lambda n: b"PUT /ots HTTP/1.1\r\n" + own + json_type + length(0) + length(n)
             + b"\r\n"),
            ("two lengths, the first all", lambda n: b"PUT /ots HTTP/1.1\r\n" + own + json_type + length(n) + length(0)
             + b"\r\n"),
            ("a length under a name with a space", lambda n: b"GET /config/names HTTP/1.1\r\n" + own + json_type
             + b"Content-Length : %d\r\n\r\n" % n),
            ("an unknown method", lambda n: b"BREW /config/names HTTP/1.1\r\n" + own + b"\r\n"),
            ("lines ended by bare line feeds", lambda n: (b"GET /config/names HTTP/1.1\r\n" + own).replace(b"\r\n", b"\n")
             + b"\n"),
        ]
        for i, (what, before) in enumerate(cases):
            name = "/app/ui-smuggled/case-%d" % i
            with self.subTest(what):
                rest = hidden(name)
                sock = self.raw(before(len(rest)).decode("latin-1"), rest)
                self.assertEqual(answers_until_closed(sock), ["400"])
                self.assertFalse(self.parameter_exists(name))
        self.assertEqual(self.call("GET", "/config/names")[0], 200)

    def test_an_oversized_body_is_refused_before_it_is_read(self):
        pid = self.child.pid
        self.assertEqual(self.call("GET", "/config/names")[0], 200)
        before = rss_bytes(pid)
        declared = 256 * MiB
        for key in (False, True):
            with self.subTest(key=key):
                head = ("PUT /ots HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Type: application/json\r\n"
                        "Content-Length: %d\r\n%s\r\n" % (self.port, declared,
                                                          "%s: %s\r\n" % (test_ui.KEY_HEADER, self.key) if key else ""))
                sock = self.raw(head)
                started = time.monotonic()
                # The refusal comes without waiting for a byte of the body.
                self.assertTrue(read_answer(sock).startswith("HTTP/1.1 413"))
                self.assertLess(time.monotonic() - started, TIMEOUT)
                # A client that sends it all the same is cut off, and nothing of it is kept.
                chunk = b"x" * MiB
                sent = 0
                try:
                    while sent < declared:
                        sock.sendall(chunk)
                        sent += len(chunk)
                except OSError:
                    pass
                self.assertLess(sent, declared)
        self.assertLess(rss_bytes(pid) - before, 32 * MiB)
        self.assertEqual(self.call("GET", "/config/names")[0], 200)

    def test_endless_request_lines_and_headers_cost_bounded_memory(self):
        pid = self.child.pid
        self.assertEqual(self.call("GET", "/config/names")[0], 200)
        before = rss_bytes(pid)
        floods = {
            "request line": "GET /",
            "header line": "GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nX-Flood: " % self.port,
            "many headers": "GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n" % self.port,
        }
        for what, start in floods.items():
            with self.subTest(what):
                sock = self.raw(start)
                filler = b"a" * MiB if what != "many headers" else b"X-Flood: a\r\n" * (MiB // 12)
                sent = 0
                deadline = time.monotonic() + 60
                try:
                    while sent < 128 * MiB and time.monotonic() < deadline:
                        sock.sendall(filler)
                        sent += len(filler)
                except OSError:
                    pass
                self.assertLess(sent, 128 * MiB, "the server read all of it")
                self.assertLess(rss_bytes(pid) - before, 32 * MiB)
        self.assertEqual(self.call("GET", "/config/names")[0], 200)

    def test_an_answer_is_never_sent_more_than_once(self):
        # Ranges that overlap would each copy the file (or an API answer) into one answer: a
        # few kilobytes of header would cost megabytes, held in memory until sent.
        whole = read_all(self.raw("GET /params.js HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n"
                                  % self.port))
        self.assertTrue(whole.startswith(b"HTTP/1.1 200"))
        for ranges in ("bytes=0-" + ",0-" * 2600, "bytes=-100000" + ",-100000" * 1000):
            with self.subTest(ranges=ranges[:20]):
                sent = read_all(self.raw("GET /params.js HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n"
                                         "Range: %s\r\n\r\n" % (self.port, ranges)))
                self.assertRegex(sent[:12], rb"^HTTP/1\.1 (200|206|416)")
                self.assertLessEqual(len(sent), len(whole) + 1024)
        # One range is served as it should be.
        one = read_all(self.raw("GET /params.js HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n"
                                "Range: bytes=0-9\r\n\r\n" % self.port))
        self.assertTrue(one.startswith(b"HTTP/1.1 206"))
        self.assertEqual(one.split(b"\r\n\r\n", 1)[1], whole.split(b"\r\n\r\n", 1)[1][:10])

    def test_slow_clients_neither_starve_the_ui_nor_stay(self):
        slow = []
        for _ in range(24):
            sock = socket.create_connection(("127.0.0.1", self.port), timeout=TIMEOUT)
            self.addCleanup(sock.close)
            sock.sendall(("GET /config/names HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n" % self.port).encode())
            slow.append(sock)
        stop = threading.Event()

        def trickle():
            # A byte a second from each, for at most half a minute.
            for _ in range(30):
                for sock in slow:
                    try:
                        sock.send(b"X")
                    except OSError:
                        pass
                if stop.wait(1):
                    return

        trickler = threading.Thread(target=trickle, daemon=True)
        trickler.start()
        self.addCleanup(trickler.join)
        self.addCleanup(stop.set)
        for _ in range(3):
            sock = socket.create_connection(("127.0.0.1", self.port), timeout=5)
            self.addCleanup(sock.close)
            sock.sendall(("GET /config/names HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n%s: %s\r\n%s\r\n" % (
                self.port, test_ui.KEY_HEADER, self.key,
                "".join("%s: %s\r\n" % kv for kv in self.role_header().items()))).encode())
            self.assertTrue(read_answer(sock).startswith("HTTP/1.1 200"), "the UI stopped answering")
        # Each slow request gets a bounded time to arrive, then its connection is closed.
        self.assertTrue(all(closed_by_server(sock, 20) for sock in slow))

    def test_a_second_run_on_the_same_port_is_refused(self):
        # Were both to listen, the kernel would share the browser's connections between them:
        # the page and its calls would reach a server that does not know their key.
        env = dict(self.zelko_env(), ZELKO_UI_PORT=str(self.port), ZELKO_UI_NO_BROWSER="true")
        second = spawn(self.home, ["ui"], timeout=TIMEOUT, user=USER, **env)
        self.addCleanup(lambda: second.isalive() and second.terminate(force=True))
        self.assertEqual(second.expect([r"Unable to listen on 127\.0\.0\.1:%d" % self.port, r"#key="]), 0)
        second.expect(test_ui.pexpect_eof())
        second.close()
        self.assertNotEqual(second.exitstatus, 0)
        for _ in range(16):
            self.assertEqual(self.call("GET", "/config/names")[0], 200)

    def test_secret_answers_are_never_stored(self):
        name = "/app/orders/db-password"
        routes = [("GET", "/", None), ("GET", "/app.js", None), ("GET", "/user/user", None),
                  ("GET", "/config", {"name": name, "type": "full"}),
                  ("GET", "/audit/logs", {"name": name}),
                  ("GET", "/investigate/parameter-logs", {"name": name}),
                  ("GET", "/investigate/user-logs", {"user": "ci-bot"}),
                  ("GET", "/maintenance/unrotated-secrets", {"before": 4102444800000}),
                  ("PUT", "/ots", None)]
        for method, path, params in routes:
            with self.subTest(path=path):
                body = {"value": "handed over", "expires_in": 1} if method == "PUT" else None
                status, headers, _ = self.call(method, path, params, body=body)
                self.assertEqual(status, 200)
                self.assertEqual(headers.get_all("Cache-Control"), ["no-store"])
                self.assertEqual(headers["X-Frame-Options"], "DENY")
                self.assertEqual(headers["X-Content-Type-Options"], "nosniff")
                csp = headers["Content-Security-Policy"]
                self.assertIn("frame-ancestors 'none'", csp)
                self.assertIn("script-src 'self'", csp)
                self.assertIn("default-src 'none'", csp)


class StaleOpenerPageTest(test_ui.UiCase):
    """The opener page of a killed run, with its dead key, is removed when the next run starts;
    the page of a run still serving stays."""

    def page(self, port):
        return os.path.join(self.home.path, ".zelko", "ui", "open-%d.html" % port)

    def start_ui(self):
        port = test_ui.free_port()
        env = dict(self.zelko_env(), ZELKO_UI_PORT=str(port), ZELKO_UI_NO_BROWSER="true")
        child = spawn(self.home, ["ui"], timeout=TIMEOUT, user=USER, **env)
        self.addCleanup(lambda: child.isalive() and child.terminate(force=True))
        child.expect(r"#key=")
        if not wait_for(lambda: os.path.exists(self.page(port)), TIMEOUT):
            self.fail("no opener page for port %d" % port)
        return child, port

    def test_a_killed_runs_page_goes_at_the_next_start_and_a_running_ones_stays(self):
        self.assertTrue(wait_for(lambda: os.path.exists(self.page(self.port)), TIMEOUT))
        killed, killed_port = self.start_ui()
        killed.kill(signal.SIGKILL)
        killed.expect(test_ui.pexpect_eof())
        killed.close()
        self.assertTrue(os.path.exists(self.page(killed_port)), "a killed run cannot clean up after itself")
        _, next_port = self.start_ui()
        self.assertFalse(os.path.exists(self.page(killed_port)))
        self.assertTrue(os.path.exists(self.page(self.port)), "the page of the run still serving stays")
        self.assertTrue(os.path.exists(self.page(next_port)))
        # The run still serving ends as before and removes its own page.
        self.child.kill(signal.SIGINT)
        self.child.expect("Exiting Zelko UI. Have a great day!")
        self.child.expect(test_ui.pexpect_eof())
        self.assertFalse(os.path.exists(self.page(self.port)))


class UiOpenerTest(test_ui.UiCase):
    """The browser is opened the way `zelko ui` does it, through a fake opener that records
    what it was given and waits until the test has looked at every process."""

    def setUp(self):
        self.release = os.path.join(tempfile.mkdtemp(prefix="zelko-release-"), "release")
        self.addCleanup(shutil.rmtree, os.path.dirname(self.release), True)
        self.opened = self.use_fake_opener(release=self.release)
        super().setUp()
        self.addCleanup(lambda: open(self.release, "w").close())

    def wait_for(self, condition, what, seconds=TIMEOUT):
        if not wait_for(condition, seconds):
            self.fail("waited for " + what)

    def test_the_opener_gets_a_private_page_not_the_key(self):
        self.wait_for(lambda: os.path.exists(self.opened), "the opener to be started")
        # While the opener runs, no process shows the key in its arguments.
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    self.assertNotIn(self.key.encode(), f.read(), "pid %s" % pid)
            except OSError:
                pass
        with open(self.opened) as f:
            args = f.read().splitlines()
        self.assertEqual(len(args), 1)
        page = args[0]
        self.assertEqual(os.path.dirname(page), os.path.join(self.home.path, ".zelko", "ui"))
        self.assertEqual(stat.S_IMODE(os.stat(page).st_mode), 0o600)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.dirname(page)).st_mode), 0o700)
        with open(page) as f:
            self.assertIn('content="0;url=%s"' % self.url, f.read())
        self.assertEqual(urllib.parse.urlsplit(self.url).fragment, "key=" + self.key)
        open(self.release, "w").close()
        # The page lives as long as the run: its key is worth nothing after.
        self.child.kill(2)
        self.child.expect("Exiting Zelko UI. Have a great day!")
        self.child.expect(test_ui.pexpect_eof())
        self.assertFalse(os.path.exists(page))

    def test_an_opener_that_stays_holds_neither_the_run_nor_the_signals(self):
        self.wait_for(lambda: os.path.exists(self.opened), "the opener to be started")
        # The browser gets the interrupts its user sends, as any program they start does; the
        # run's own are held only for its orderly end.
        with open(self.opened + ".signals") as f:
            blocked = int(f.read().split()[1], 16)
        for sig in (signal.SIGINT, signal.SIGTERM):
            self.assertFalse(blocked & (1 << (sig - 1)), sig)
        # An opener may keep the browser in front until it is closed: the run ends all the same.
        with open(self.opened + ".pid") as f:
            opener = int(f.read())
        self.child.kill(signal.SIGINT)
        self.child.expect("Exiting Zelko UI. Have a great day!")
        # (The opener holds the terminal, so the end of the run shows as its process's end.)
        self.wait_for(lambda: not self.child.isalive(), "the run to end")
        self.assertTrue(running(opener), "the run waited for the opener to end")


if __name__ == "__main__":
    unittest.main()
