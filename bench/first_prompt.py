"""Time from starting `zelko config get` to its first prompt ("PS Name") appearing in a
pseudo-terminal, with warm local caches: the wait a person meets every time they look a value
up. Goal: under 30 ms on this machine.

The seeded local Zelko Cloud (tests/fixtures/zelko_cloud, its emulator keeping connections
open as in bench/throttled_jobs.py) answers through a loopback front
that adds a round-trip latency (tests/tools/fault_proxy.py), so any request made before the
prompt shows in the time and in the request count printed. A first run answers the prompt
and fills the caches; the timed runs are ended at the prompt.

Usage: python3 bench/first_prompt.py [--zelko build/release/bin/zelko] [--runs 30] [--latency-ms 25]
"""

import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time

import pexpect

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "tools"))
sys.path.insert(0, os.path.join(ROOT, "tests", "fixtures"))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

PROMPT = "PS Name"
PROFILE = "zelko-dev"


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--zelko", default=os.path.join(ROOT, "build", "release", "bin", "zelko"))
    p.add_argument("--runs", type=int, default=30)
    p.add_argument("--latency-ms", type=float, default=25.0)
    args = p.parse_args()
    if not os.access(args.zelko, os.X_OK):
        sys.exit("no zelko at %s: cmake --preset release && cmake --build --preset release --target zelko" % args.zelko)

    from fault_proxy import FaultProxy
    from harness import ZelkoHome
    from throttled_jobs import start_keep_alive_emulator
    from zelko_cloud import moto, seed

    work = tempfile.mkdtemp(prefix="zelko-first-prompt-")
    server = start_keep_alive_emulator(work)
    home = ZelkoHome()
    proxy = None
    try:
        seeded = seed.seed(server.endpoint)
        moto.write_aws_config(home.path, seeded)
        proxy = FaultProxy(server.endpoint, latency=args.latency_ms / 1000.0, keep_upstream=True).start()
        env = home.env(user="bench", **moto.shell_env(seeded, home.path))
        env.update(AWS_ENDPOINT_URL=proxy.url, ZELKO_DISABLE_METRICS="true", ZELKO_DISABLE_VERSION_CHECK="true",
                   INPUTRC="/dev/null", TERM="xterm-256color")
        argv = ["config", "get", "--profile", PROFILE]

        # Fills the caches as a person's first look-up does.
        child = pexpect.spawn(args.zelko, argv, env=env, encoding="utf-8", timeout=60, dimensions=(40, 160))
        child.expect_exact(PROMPT)
        child.sendline("/app/orders/log-level")
        child.expect_exact("Get another?")
        child.sendline("n")
        child.expect(pexpect.EOF)
        child.close()
        if child.exitstatus != 0:
            sys.exit("the warm-up look-up failed: " + child.before[-2000:])

        spent, requests, targets = [], [], set()
        for _ in range(args.runs):
            before = len(proxy.seen)
            started = time.monotonic()
            child = pexpect.spawn(args.zelko, argv, env=env, encoding="utf-8", timeout=60, dimensions=(40, 160))
            child.expect_exact(PROMPT)
            spent.append(time.monotonic() - started)
            requests.append(len(proxy.seen) - before)
            targets.update(target or "(query protocol: STS, IAM)" for target, _ in proxy.seen[before:])
            child.terminate(force=True)
            child.close()
        mean = statistics.mean(spent)
        print("latency of the front: %.0f ms; %d runs" % (args.latency_ms, args.runs))
        print("exec to first prompt: mean %.1f ms, median %.1f ms, min %.1f ms (goal: under 30 ms) -> %s"
              % (mean * 1e3, statistics.median(spent) * 1e3, min(spent) * 1e3, "met" if mean < 0.030 else "NOT met"))
        print("requests before the prompt: %s (%s)" % (sorted(set(requests)), ", ".join(sorted(targets))))
    finally:
        if proxy is not None:
            proxy.stop()
        home.cleanup()
        moto.stop_moto(server)
        shutil.rmtree(work, True)


if __name__ == "__main__":
    main()
