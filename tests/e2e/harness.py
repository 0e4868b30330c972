"""Drives the built zelko binary as a person would: in a pseudo-terminal, with a throw-away
HOME, answering prompts and checking what it prints and how it exits."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

import pexpect

ZELKO_BIN = os.environ.get("ZELKO_BIN") or os.path.join(
    os.path.dirname(__file__), "..", "..", "build", "debug", "bin", "zelko")

ANSI_RED_256 = "\x1b[38;5;161m"


def now_ms():
    return int(time.time() * 1000)


def defaults_record(**overrides):
    """A configured user's defaults record, as the configure flow stores it."""
    record = {
        "user_id": "6f1c9b1e-1d7e-4e7f-9a57-2f1d9f0f6a11",
        "role": {"role": "devops", "full_name": None},
        "colors_enabled": False,
        "run_env": {"env": "dev", "account_id": None},
        "region": "us-east-1",
        "mfa_enabled": False,
        "service_ns": "/app",
        "provider": "bastion",
        "session_duration": 43200,
        "usage_tracking": False,
        "report_errors": False,
        "auto_mfa": False,
        "provider_config": {"type": "bastion", "profile_name": "bastion"},
        "mfa_serial": None,
        "user": "jane",
        "valid_envs": ["dev", "prod"],
        "valid_roles": ["devops"],
        "assumable_roles": [
            {"account_id": "111111111111", "run_env": {"env": env, "account_id": None},
             "role": {"role": "devops", "full_name": "zelko-%s-devops" % env},
             "provider_name": "bastion", "profile": None}
            for env in ("dev", "prod")
        ],
        "enabled_regions": ["us-east-1"],
        "extras": {},
    }
    record.update(overrides)
    return record


class ZelkoHome:
    """A throw-away home directory for one test."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="zelko-home-")

    def cleanup(self):
        shutil.rmtree(self.path, ignore_errors=True)

    def file(self, *parts):
        return os.path.join(self.path, *parts)

    def write_defaults(self, record):
        path = self.file(".zelko", "cache", "other", "defaults.json")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        stamp = now_ms()
        with open(path, "w") as f:
            json.dump({"defaults": {"cache": record, "last_write": stamp, "last_refresh": stamp}}, f)

    def env(self, user="dev", **extra):
        env = {
            "HOME": self.path,
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "TERM": "xterm-256color",
            "LANG": "C.UTF-8",
            # These machines run as root, which zelko refuses; tests run as an ordinary name.
            "LOGNAME": user,
            "USER": user,
            # No suite reaches the makers' observability service or release host unless it asks
            # to: counting and the notice are off, and `zelko --version` meets a closed port.
            "ZELKO_DISABLE_METRICS": "true",
            "ZELKO_DISABLE_VERSION_CHECK": "true",
            "ZELKO_OBS_API_BASE_URL": "http://127.0.0.1:9",
            "ZELKO_RELEASES_BASE_URL": "http://127.0.0.1:9",
        }
        for key in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if key in os.environ:
                env[key] = os.environ[key]
        env.update({k: v for k, v in extra.items() if v is not None})
        return env


class Result:
    def __init__(self, status, output, stdout=None, stderr=None):
        self.status = status
        self.output = output
        self.stdout = stdout
        self.stderr = stderr


def run_pty(home, args, timeout=30, **env):
    """Runs zelko in a pseudo-terminal; output is what the terminal showed (stdout and stderr)."""
    child = pexpect.spawn(ZELKO_BIN, list(args), env=home.env(**env), encoding="utf-8",
                          timeout=timeout, dimensions=(50, 200))
    child.expect(pexpect.EOF)
    child.close()
    status = child.exitstatus if child.exitstatus is not None else -(child.signalstatus or 0)
    return Result(status, child.before.replace("\r\n", "\n"))


def spawn(home, args, timeout=30, **env):
    """An interactive zelko process in a pseudo-terminal."""
    return pexpect.spawn(ZELKO_BIN, list(args), env=home.env(**env), encoding="utf-8",
                         timeout=timeout, dimensions=(50, 200))


def run_pipe(home, args, stdin="", timeout=30, **env):
    """Runs zelko with pipes, as in a CI job: stdout and stderr kept apart."""
    proc = subprocess.run([ZELKO_BIN] + list(args), input=stdin, capture_output=True, text=True,
                          env=home.env(**env), timeout=timeout)
    return Result(proc.returncode, proc.stdout + proc.stderr, proc.stdout, proc.stderr)


class ZelkoTestCase(unittest.TestCase):
    def setUp(self):
        self.home = ZelkoHome()
        self.addCleanup(self.home.cleanup)

    def configure(self, **overrides):
        self.home.write_defaults(defaults_record(**overrides))


def wait_for(condition, seconds):
    """Polls `condition` until it holds or `seconds` pass; gives whether it held."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return False


# ---------------------------------------------------------------------------------------------
# Conversations at a coloured terminal
# ---------------------------------------------------------------------------------------------

# Colour and cursor sequences a prompt or a line editor may write, plus the keypad switches.
_ESCAPE = r"\x1b\[[0-9;?]*[A-Za-z@~]|\x1b[=>]"
ESCAPE_RE = re.compile(_ESCAPE)


def strip_ansi(text):
    return ESCAPE_RE.sub("", text)


def plain(text):
    """What a person reads on the terminal: no escape sequences, one line break per line."""
    return re.sub(r"\r+\n", "\n", strip_ansi(text))


def on_screen(text):
    """A pattern that finds `text` in raw terminal output, where colour sequences may stand
    between any two characters and lines end with \\r\\n."""
    gap = "(?:%s)*" % _ESCAPE
    pieces = [r"\r*\n" if ch == "\n" else re.escape(ch) for ch in text]
    return re.compile(gap.join(pieces))


class Conversation:
    """One interactive zelko run: waits for texts on the terminal and types answers, keeping
    everything that was shown so far."""

    def __init__(self, child):
        self.child = child
        self._shown = []
        self.status = None

    @property
    def transcript(self):
        return plain("".join(self._shown))

    @property
    def raw(self):
        """Everything written to the terminal so far, escape sequences and all."""
        return "".join(self._shown)

    def expect(self, *texts):
        for text in texts:
            try:
                self.child.expect(on_screen(text))
            except (pexpect.TIMEOUT, pexpect.EOF) as error:
                pending = self.child.before if isinstance(self.child.before, str) else ""
                raise AssertionError("waited for %r (%s); the terminal showed:\n%s" % (
                    text, type(error).__name__, self.transcript + plain(pending))) from None
            self._shown.append(self.child.before + self.child.after)

    def answer(self, prompt, keys):
        """Waits for each text of `prompt` (one text or a sequence), then types keys and Enter."""
        self.expect(*([prompt] if isinstance(prompt, str) else prompt))
        self.child.send(keys + "\r")

    def send(self, keys):
        self.child.send(keys)

    def completes(self, keys, text, within=1.0):
        """Types keys (a Tab) and tells whether `text` then shows within `within` seconds."""
        self.child.send(keys)
        try:
            self.child.expect(on_screen(text), timeout=within)
        except pexpect.TIMEOUT:
            return False
        self._shown.append(self.child.before + self.child.after)
        return True

    def finish(self):
        """Waits for the end of the run; gives (status, transcript)."""
        try:
            self.child.expect(pexpect.EOF)
        except pexpect.TIMEOUT:
            raise AssertionError("the run did not end; the terminal showed:\n" +
                                 self.transcript + plain(self.child.before or "")) from None
        self._shown.append(self.child.before)
        self.child.close()
        self.status = self.child.exitstatus if self.child.exitstatus is not None else -(self.child.signalstatus or 0)
        return self.status, self.transcript
