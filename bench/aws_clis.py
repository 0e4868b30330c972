"""The AWS CLIs the benches run beside zelko, each by its real path: version 2 (what Debian's
`awscli` package installs, and what users run today) and version 1 where both exist. A pyenv
shim in front of a CLI adds some 60 ms to every call, so shims are looked through, never run.

Version 2 ignores AWS_ENDPOINT_URL: benches pass --endpoint-url to every CLI call.

As a script it prints one line per CLI found, "<label> <path>" (for the shell benches):
    python3 bench/aws_clis.py
"""

import glob
import os
import shutil
import subprocess
import sys


def _version(path):
    try:
        out = subprocess.run([path, "--version"], capture_output=True, text=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired):
        return None
    text = (out.stdout or out.stderr).strip()
    if not text.startswith("aws-cli/"):
        return None
    return text.split("/", 1)[1].split(".", 1)[0]


def _is_shim(path):
    return "/shims/" in path or os.path.basename(os.path.dirname(path)) == "shims"


def _candidates():
    for folder in os.environ.get("PATH", "").split(os.pathsep):
        path = os.path.join(folder, "aws")
        if os.access(path, os.X_OK) and not _is_shim(path):
            yield path
    yield "/usr/bin/aws"
    yield "/usr/local/bin/aws"
    # What a pyenv shim would run: the executable of each installed version.
    root = os.environ.get("PYENV_ROOT", os.path.expanduser("~/.pyenv"))
    yield from sorted(glob.glob(os.path.join(root, "versions", "*", "bin", "aws")))
    pyenv = shutil.which("pyenv")
    if pyenv:
        out = subprocess.run([pyenv, "which", "aws"], capture_output=True, text=True)
        if out.returncode == 0 and out.stdout.strip():
            yield out.stdout.strip()


def find_clis():
    """[(label, real path)]: "aws v2" first, then "aws v1", each the first found."""
    found = {}
    for path in _candidates():
        if not os.access(path, os.X_OK):
            continue
        real = os.path.realpath(path)
        if _is_shim(real):
            continue
        major = _version(real)
        if major in ("1", "2") and major not in found:
            found[major] = path
    return [("aws v%s" % major, found[major]) for major in ("2", "1") if major in found]


if __name__ == "__main__":
    clis = find_clis()
    if not clis:
        sys.exit("no AWS CLI found (apt-get install awscli gives version 2)")
    for label, path in clis:
        print("%s %s" % (label.replace(" ", "-"), path))
