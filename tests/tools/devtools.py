"""A headless Chromium driven over the DevTools protocol, with the standard library only: a
minimal WebSocket client (RFC 6455, text frames) and just enough of the protocol to open
pages, evaluate scripts in them and watch their network answers. Loopback only; every wait
is bounded and the browser is killed with its whole process group."""

import base64
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time
import urllib.parse
import urllib.request

CHROMIUM = os.environ.get("ZELKO_CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")


class DevToolsError(Exception):
    pass


class WebSocket:
    def __init__(self, url, timeout):
        parts = urllib.parse.urlsplit(url)
        if parts.hostname not in ("127.0.0.1", "localhost"):
            raise DevToolsError("DevTools must be on the loopback address, not " + url)
        self.sock = socket.create_connection((parts.hostname, parts.port), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(("GET %s HTTP/1.1\r\nHost: %s:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n"
                           % (parts.path or "/", parts.hostname, parts.port, key)).encode())
        head = b""
        while not head.endswith(b"\r\n\r\n"):
            byte = self.sock.recv(1)
            if not byte or len(head) > 65536:
                raise DevToolsError("no WebSocket handshake: %r" % head)
            head += byte
        if not head.startswith(b"HTTP/1.1 101"):
            raise DevToolsError("WebSocket refused: %r" % head.split(b"\r\n", 1)[0])

    def _exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise DevToolsError("the browser closed the connection")
            data += chunk
        return data

    def _frame(self, opcode, payload):
        head = bytes([0x80 | opcode])
        n = len(payload)
        if n < 126:
            head += bytes([0x80 | n])
        elif n < 65536:
            head += bytes([0x80 | 126]) + struct.pack(">H", n)
        else:
            head += bytes([0x80 | 127]) + struct.pack(">Q", n)
        mask = os.urandom(4)
        self.sock.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))

    def send(self, text):
        self._frame(0x1, text.encode())

    def recv(self):
        message = b""
        while True:
            first, second = self._exact(2)
            opcode, n = first & 0x0F, second & 0x7F
            if n == 126:
                n = struct.unpack(">H", self._exact(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._exact(8))[0]
            mask = self._exact(4) if second & 0x80 else None
            payload = self._exact(n)
            if mask:
                payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
            if opcode == 0x8:
                raise DevToolsError("the browser closed the WebSocket")
            if opcode == 0x9:
                self._frame(0xA, payload)
                continue
            if opcode in (0x0, 0x1, 0x2):
                message += payload
                if first & 0x80:
                    return message.decode()

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


class Page:
    """One page target: commands answered in order, events kept for the caller."""

    def __init__(self, ws_url, timeout):
        self.ws = WebSocket(ws_url, timeout)
        self.next_id = 0
        self.events = []

    def call(self, method, **params):
        self.next_id += 1
        wanted = self.next_id
        self.ws.send(json.dumps({"id": wanted, "method": method, "params": params}))
        while True:
            message = json.loads(self.ws.recv())
            if message.get("id") == wanted:
                if "error" in message:
                    raise DevToolsError("%s: %s" % (method, message["error"]))
                return message.get("result", {})
            if "method" in message:
                self.events.append(message)

    def evaluate(self, expression):
        """The value of a script (a promise is awaited), or DevToolsError with its exception."""
        result = self.call("Runtime.evaluate", expression=expression, awaitPromise=True, returnByValue=True)
        if "exceptionDetails" in result:
            details = result["exceptionDetails"]
            raise DevToolsError(details.get("exception", {}).get("description") or details.get("text"))
        return result["result"].get("value")

    def close(self):
        self.ws.close()


class Chromium:
    """A headless Chromium with a throw-away profile, opened on `target`."""

    def __init__(self, target, timeout=60):
        if not CHROMIUM:
            raise DevToolsError("chromium is not installed (scripts/bootstrap.sh installs it)")
        self.timeout = timeout
        self.profile = tempfile.mkdtemp(prefix="zelko-chromium-")
        self.proc = subprocess.Popen(
            [CHROMIUM, "--headless=new", "--no-sandbox", "--remote-debugging-port=0",
             "--user-data-dir=" + self.profile, "--no-first-run", "--no-default-browser-check",
             "--disable-gpu", "--disable-extensions", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage", target],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            # Crash reports and dconf go under HOME whatever --user-data-dir says; keep them in
            # the throw-away profile rather than in the home of whoever runs the tests.
            env=dict(os.environ, HOME=self.profile, XDG_CONFIG_HOME=os.path.join(self.profile, "config"),
                     XDG_CACHE_HOME=os.path.join(self.profile, "cache")),
            start_new_session=True)
        try:
            port_file = os.path.join(self.profile, "DevToolsActivePort")
            self.port = int(self._wait(lambda: self._read(port_file), "DevToolsActivePort").splitlines()[0])
        except BaseException:
            self.close()
            raise
        self.pages = []

    @staticmethod
    def _read(path):
        try:
            with open(path) as f:
                text = f.read()
            lines = text.splitlines()
            # Written in one go, but read it only once both lines are there.
            return text if len(lines) >= 2 and lines[0].isdigit() else None
        except OSError:
            return None

    def _wait(self, probe, what):
        deadline = time.monotonic() + self.timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise DevToolsError("chromium ended (status %s) before %s" % (self.proc.returncode, what))
            value = probe()
            if value:
                return value
            time.sleep(0.05)
        raise DevToolsError("waited %ss for %s" % (self.timeout, what))

    def _json(self, path, method="GET"):
        req = urllib.request.Request("http://127.0.0.1:%d%s" % (self.port, path), method=method)
        with urllib.request.urlopen(req, timeout=self.timeout) as r:
            return json.load(r)

    def page_where(self, accept, what):
        """The first page target whose URL `accept` takes, waiting for it."""
        def probe():
            for t in self._json("/json/list"):
                if t.get("type") == "page" and accept(t.get("url", "")):
                    return t
            return None
        target = self._wait(probe, what)
        page = Page(target["webSocketDebuggerUrl"], self.timeout)
        self.pages.append(page)
        return page

    def new_page(self, url):
        target = self._json("/json/new?" + urllib.parse.quote(url, safe=""), method="PUT")
        page = Page(target["webSocketDebuggerUrl"], self.timeout)
        self.pages.append(page)
        return page

    def wait_until(self, page, expression, what):
        """Waits until the script's value is true; gives the value."""
        return self._wait(lambda: page.evaluate(expression), what)

    def close(self):
        for page in getattr(self, "pages", []):
            page.close()
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        try:
            self.proc.wait(timeout=self.timeout)
        except subprocess.TimeoutExpired:
            pass
        shutil.rmtree(self.profile, ignore_errors=True)

