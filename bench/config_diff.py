"""How long `config diff` takes, and how many requests it sends, to compare one namespace across
4 environments of --names names each (5,000 by default): the accounts dev, qa and prod and the
utility account of the local Zelko Cloud, through their AWS CLI profiles (--profile, four times).
Half the values are SecureStrings; one name in ten differs somewhere, one in fifty is missing
from one environment, so the matrix and the exit status (1) have something to show.

The emulator serves pages as Parameter Store does and keeps connections open
(bench/moto_paged_server.py); the requests are counted by the fault-injecting front
(tests/tools/fault_proxy.py), here without faults or latency. The floor the report compares
with: per environment, GetParametersByPath answers 10 values a page and DescribeParameters 50
entries, so names/10 + names/50 requests each; with Parameter Store's standard 40 requests a
second per account for each of the two, the environments side by side, no client can compare
faster than names/10/40 seconds.

Usage: python3 bench/config_diff.py [--zelko build/release/bin/zelko] [--names 5000] [--runs 3]
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "bench"))
import throttled_jobs as tj  # noqa: E402  (sets the import paths of the fixtures too)

PREFIX = "/app/bench-diff/"
ACCOUNTS = ("dev", "qa", "prod", "utility")


def values_of(account_index, n):
    out = {}
    for i in range(n):
        if i % 50 == 0 and account_index == i % len(ACCOUNTS):
            continue  # missing from one environment
        differs = i % 10 == 0 and account_index == 1
        out["%ssvc%02d/key%05d" % (PREFIX, i % 40, i)] = "value-%05d%s" % (i, "-changed" if differs else "")
    return out


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--zelko", default=os.path.join(ROOT, "build", "release", "bin", "zelko"))
    p.add_argument("--names", type=int, default=5000)
    p.add_argument("--runs", type=int, default=3)
    args = p.parse_args()
    zelko = os.path.abspath(args.zelko)
    if not os.access(zelko, os.X_OK):
        sys.exit("no zelko at %s: cmake --preset release && cmake --build --preset release --target zelko" % zelko)

    from fault_proxy import FaultProxy
    from harness import ZelkoHome
    from zelko_cloud import moto, seed

    work = tempfile.mkdtemp(prefix="zelko-diff-bench-")
    server = tj.start_keep_alive_emulator(work)
    home = ZelkoHome()
    proxy = None
    try:
        seeded = seed.seed(server.endpoint)
        started = time.monotonic()
        for index, account in enumerate(ACCOUNTS):
            tj.put_all(seeded.client(account, "ssm"), values_of(index, args.names), secure=lambda i: i % 2 == 1)
        print("wrote %d parameters into %d accounts in %.1f s" % (args.names, len(ACCOUNTS),
                                                                  time.monotonic() - started))
        moto.write_aws_config(home.path, seeded)
        proxy = FaultProxy(server.endpoint, keep_upstream=True).start()
        env = home.env(user=tj.USER, **moto.shell_env(seeded, home.path))
        env.update(AWS_ENDPOINT_URL=proxy.url, ZELKO_DISABLE_METRICS="true", ZELKO_DISABLE_VERSION_CHECK="true")
        argv = [zelko, "config", "diff", "--prefix", PREFIX, "--output", "json"]
        for account in ACCOUNTS:
            argv += ["--profile", "zelko-" + account]

        per_env = -(-args.names // 10) + -(-args.names // 50)
        floor_requests = per_env * len(ACCOUNTS)
        floor_seconds = args.names / 10 / 40
        print("config diff of %d names x %d environments (%s)" % (args.names, len(ACCOUNTS), os.path.basename(zelko)))
        print("  floor: %d requests (%d per environment), %.1f s at 40 requests/s per account"
              % (floor_requests, per_env, floor_seconds))
        for run in range(args.runs):
            before = len(proxy.seen)
            started = time.monotonic()
            proc = subprocess.run(argv, env=env, capture_output=True, text=True, timeout=tj.TIMEOUT)
            spent = time.monotonic() - started
            seen = proxy.seen[before:]
            by_target = {}
            for target, _ in seen:
                by_target[target] = by_target.get(target, 0) + 1
            ok = proc.returncode == 1
            rows = 0
            if ok:
                report = json.loads(proc.stdout)
                rows = len(report["rows"])
                ok = report["counts"]["unread"] == 0 and rows == args.names
            print("  run %d: %6.2f s  %5d requests  (%s)  rows %d  exit %d%s"
                  % (run + 1, spent, len(seen),
                     ", ".join("%s %d" % (t.split(".")[-1], c) for t, c in sorted(by_target.items())),
                     rows, proc.returncode, "" if ok else "  FAILED\n" + proc.stderr[-2000:]))
            sys.stdout.flush()
    finally:
        if proxy:
            proxy.stop()
        home.cleanup()
        moto.stop_moto(server)
        shutil.rmtree(work, True)


if __name__ == "__main__":
    main()
