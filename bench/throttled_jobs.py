"""Jobs as users run them against the real service, where round trips and request quotas are
what they wait for: each runs through a loopback front (tests/tools/fault_proxy.py) that adds
a round-trip latency and holds the Parameter Store operations to request-rate quotas with
the service's own ThrottlingException answers, beside the AWS CLI doing the same job.

For each job it prints the wall time of both, the ratio, the number of requests the front
saw and throttled, whether any run failed, and the job's lower bound: the requests that must
follow one another times the latency, plus the rest spread over the job's concurrency, never
faster than the quota lets them through.

Quotas (requests a second, shared by the operations of a group; the standard throughput
quotas of Parameter Store, overridable):
    GetParameter, GetParameters, GetParametersByPath   40
    DescribeParameters                                 --describe-quota (default 40)
    PutParameter                                       --put-quota (default 3)
KMS and DynamoDB (on demand) are not limited.

The emulator is bench/moto_paged_server.py with persistent connections, so that connection
reuse counts as it does against the real endpoint, with the local Zelko Cloud's accounts,
roles and profiles seeded (tests/fixtures/zelko_cloud).

Usage: python3 bench/throttled_jobs.py [--zelko build/release/bin/zelko] [--parameters 2000]
           [--latency-ms 25] [--runs 3] [--describe-quota 40] [--put-quota 3]
"""

import argparse
import json
import math
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "tools"))
sys.path.insert(0, os.path.join(ROOT, "tests", "fixtures"))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

GET_GROUP = ["AmazonSSM.GetParameter", "AmazonSSM.GetParameters", "AmazonSSM.GetParametersByPath"]
DESCRIBE = "AmazonSSM.DescribeParameters"
PUT = "AmazonSSM.PutParameter"
PROFILE = "zelko-dev"
# zelko's reading threads (commands/config/scripting.hpp).
ZELKO_READERS = 10


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--zelko", default=os.path.join(ROOT, "build", "release", "bin", "zelko"))
    p.add_argument("--parameters", type=int, default=2000)
    p.add_argument("--latency-ms", type=float, default=25.0)
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--get-quota", type=float, default=40.0)
    p.add_argument("--describe-quota", type=float, default=40.0)
    p.add_argument("--put-quota", type=float, default=3.0)
    return p.parse_args()


class Job:
    def __init__(self, label, ours, theirs, lower_bound, check):
        self.label, self.ours, self.theirs, self.lower_bound, self.check = label, ours, theirs, lower_bound, check


def timed(proxy, argv, env, check):
    """One run: (seconds, ok, requests seen, requests throttled)."""
    before = len(proxy.seen)
    started = time.monotonic()
    proc = subprocess.run(argv, env=env, capture_output=True, text=True, timeout=900)
    spent = time.monotonic() - started
    seen = proxy.seen[before:]
    ok = proc.returncode == 0 and check(proc.stdout)
    if not ok:
        sys.stderr.write("FAILED: %s\n%s\n" % (" ".join(argv), (proc.stdout + proc.stderr)[-2000:]))
    return spent, ok, len(seen), sum(1 for _, code in seen if code == "ThrottlingException")


def main():
    args = parse_args()
    if not os.access(args.zelko, os.X_OK):
        sys.exit("no zelko at %s: cmake --preset release && cmake --build --preset release --target zelko" % args.zelko)
    for tool in ("aws",):
        if shutil.which(tool) is None:
            sys.exit("%s missing from PATH" % tool)

    from fault_proxy import FaultProxy, Quota
    from harness import ZelkoHome
    from zelko_cloud import moto, seed

    work = tempfile.mkdtemp(prefix="zelko-throttled-")
    launcher = os.path.join(work, "moto_keepalive")
    with open(launcher, "w") as f:
        f.write('#!/bin/sh\nexec "%s" "%s" --keep-alive "$@"\n' % (sys.executable,
                                                                   os.path.join(ROOT, "bench", "moto_paged_server.py")))
    os.chmod(launcher, 0o755)
    os.environ["ZELKO_MOTO_SERVER"] = launcher
    server = moto.start_moto()
    home = ZelkoHome()
    try:
        seeded = seed.seed(server.endpoint)
        ssm = seeded.client("dev", "ssm")
        prefix = "/app/bench-throttled/"
        expected = {}
        for i in range(args.parameters):
            name = "%ssvc%02d-key%05d" % (prefix, i % 40, i)
            secure = i % 2 == 1
            ssm.put_parameter(Name=name, Value="value-%05d" % i, Type="SecureString" if secure else "String",
                              Overwrite=True)
            expected[name] = "value-%05d" % i
        moto.write_aws_config(home.path, seeded)

        latency = args.latency_ms / 1000.0
        quotas = [Quota(GET_GROUP, args.get_quota), Quota([DESCRIBE], args.describe_quota),
                  Quota([PUT], args.put_quota)]
        proxy = FaultProxy(server.endpoint, latency=latency, quotas=quotas, keep_upstream=True).start()

        env = home.env(user="bench", **moto.shell_env(seeded, home.path))
        env.update(AWS_ENDPOINT_URL=proxy.url, ZELKO_DISABLE_METRICS="true", ZELKO_DISABLE_VERSION_CHECK="true",
                   AWS_PAGER="")
        profile_env = dict(env, AWS_PROFILE=PROFILE)

        n = args.parameters
        pages = math.ceil(n / 50)      # DescribeParameters pages, one after another
        batches = math.ceil(n / 10)    # GetParameters batches, ten at a time
        export_bound = pages * latency + max(math.ceil(batches / ZELKO_READERS) * latency, batches / args.get_quota)

        def all_values(stdout):
            got = json.loads(stdout)
            return len(got) == n

        def cli_values(stdout):
            return {p["Name"]: p["Value"] for p in json.loads(stdout)["Parameters"]} == expected

        jobs = [
            Job("read %d parameters decrypted (config export vs get-parameters-by-path)" % n,
                [args.zelko, "config", "export", "--profile", PROFILE, "--prefix", prefix, "--format", "json"],
                ["aws", "ssm", "get-parameters-by-path", "--path", prefix, "--recursive", "--with-decryption",
                 "--output", "json"],
                export_bound, (all_values, cli_values)),
        ]

        print("front: latency %.0f ms; quotas: GetParameter* %.0f/s, DescribeParameters %.0f/s, PutParameter %.0f/s"
              % (args.latency_ms, args.get_quota, args.describe_quota, args.put_quota))
        for job in jobs:
            results = {}
            for who, argv, check, job_env in (("zelko", job.ours, job.check[0], env),
                                               ("aws", job.theirs, job.check[1], profile_env),
                                               ("aws adaptive", job.theirs, job.check[1],
                                                dict(profile_env, AWS_RETRY_MODE="adaptive"))):
                runs = [timed(proxy, argv, job_env, check) for _ in range(args.runs)]
                results[who] = runs
            print("== %s" % job.label)
            print("   lower bound %.2f s" % job.lower_bound)
            for who, runs in results.items():
                wall = statistics.mean(r[0] for r in runs)
                failed = sum(1 for r in runs if not r[1])
                print("   %-13s wall %6.2f s (min %.2f)  requests %5d  throttled %4d  failed runs %d/%d  "
                      "x lower bound %.2f" % (who, wall, min(r[0] for r in runs), runs[-1][2],
                                              sum(r[3] for r in runs), failed, len(runs), wall / job.lower_bound))
            z = statistics.mean(r[0] for r in results["zelko"])
            for peer in ("aws", "aws adaptive"):
                a = statistics.mean(r[0] for r in results[peer])
                print("   %s / zelko = %.2f (goal: above 1)" % (peer, a / z))
            print("   zelko / lower bound = %.2f (goal: at most 1.25)" % (z / job.lower_bound))
        proxy.stop()
    finally:
        home.cleanup()
        moto.stop_moto(server)
        shutil.rmtree(work, True)


if __name__ == "__main__":
    main()
