"""Runs the built zelko binary in a pseudo-terminal or with pipes, under a throw-away HOME."""

import os
import subprocess
import time

import pexpect

ZELKO_BIN = os.environ.get("ZELKO_BIN") or os.path.join(
    os.path.dirname(__file__), "..", "..", "..", "build", "debug", "bin", "zelko")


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


def wait_for(condition, seconds):
    """Polls `condition` until it holds or `seconds` pass; gives whether it held."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return False
