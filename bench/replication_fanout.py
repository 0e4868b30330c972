"""How long a change of one source takes to reach every destination it is shared into, with
Parameter Store's write quota in the way.

One source in the dev account is shared into --destinations destinations (one "app" mapping
each, written to the replication table through the local Zelko Cloud, whose front runs the
back end's functions in-process). Between the functions and the emulator sits the
fault-injecting front (tests/tools/fault_proxy.py) holding the standard throughput quotas:
PutParameter --put-quota writes a second, GetParameter* and DescribeParameters 40, answering
ThrottlingException beyond them as Parameter Store does. The source is then changed once, and
the time until every destination holds the new value is measured. No write can beat the quota,
so the bound is destinations / quota seconds; the report gives both, the throttled answers the
functions met and backed off from, and whether anything failed (a failure would be a message
on its way to the dead-letter queue).

Usage: python3 bench/replication_fanout.py [--destinations 200] [--put-quota 3] [--runs 1]
"""

import argparse
import os
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "tools"))
sys.path.insert(0, os.path.join(ROOT, "tests", "fixtures"))

from fault_proxy import FaultProxy, Quota  # noqa: E402
from zelko_cloud import backend, moto, seed  # noqa: E402

SOURCE = "/shared/bench-fanout/endpoint"
PREFIX = "/app/bench-fanout-"
GET_GROUP = ["AmazonSSM.GetParameter", "AmazonSSM.GetParameters", "AmazonSSM.GetParametersByPath"]


def destinations(count):
    return [f"{PREFIX}{i:03d}/endpoint" for i in range(count)]


def holding(ssm, names, value):
    """How many of names hold value (read from the emulator itself, not through the quotas)."""
    found = 0
    for i in range(0, len(names), 10):
        answer = ssm.get_parameters(Names=names[i:i + 10], WithDecryption=True)
        found += sum(1 for p in answer["Parameters"] if p["Value"] == value)
    return found


def wait_all(ssm, names, value, timeout):
    start = time.monotonic()
    while time.monotonic() - start < timeout:
        if holding(ssm, names, value) == len(names):
            return time.monotonic() - start
        time.sleep(0.25)
    raise TimeoutError(f"after {timeout:.0f} s only {holding(ssm, names, value)} of {len(names)} hold {value!r}")


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--destinations", type=int, default=200)
    p.add_argument("--put-quota", type=float, default=3.0)
    p.add_argument("--runs", type=int, default=1, help="source changes measured one after another")
    args = p.parse_args()
    bound = args.destinations / args.put_quota
    timeout = bound * 4 + 60

    server = moto.start_moto()
    try:
        seeded = seed.seed(server.endpoint)
        proxy = FaultProxy(server.endpoint, quotas=[Quota(["AmazonSSM.PutParameter"], args.put_quota),
                                                    Quota(GET_GROUP, 40), Quota(["AmazonSSM.DescribeParameters"], 40)],
                           keep_upstream=True).start()
        front = backend.BackEnd(proxy.url).start()
        try:
            key = seeded.access_keys[("dev", seeded.layout.profile_user)]
            creds = {"aws_access_key_id": key.access_key_id, "aws_secret_access_key": key.secret_access_key}
            ssm = seed.make_client("ssm", front.url, None, creds)
            ddb = seed.make_client("dynamodb", front.url, None, creds)
            direct = seeded.client("dev", "ssm")
            names = destinations(args.destinations)
            ssm.put_parameter(Name=SOURCE, Value="v0", Type="String", Overwrite=True)
            start = time.monotonic()
            for name in names:
                ddb.put_item(TableName="zelko-config-replication", Item={
                    "destination": {"S": name}, "source": {"S": SOURCE}, "type": {"S": "app"},
                    "namespace": {"S": "/".join(name.split("/")[:3]) + "/"}, "user": {"S": "bench"},
                    "env_alias": {"S": "dev"}})
            wait_all(direct, names, "v0", timeout)
            print(f"{args.destinations} mappings written and replicated in {time.monotonic() - start:.1f} s "
                  f"(bound {bound:.1f} s)", flush=True)
            for run in range(1, args.runs + 1):
                value = f"v{run}"
                metrics_before = len(front.metrics("ReplicationThrottled"))
                refused_before = proxy.count("AmazonSSM.PutParameter", "ThrottlingException")
                start = time.monotonic()
                ssm.put_parameter(Name=SOURCE, Value=value, Type="String", Overwrite=True)
                took = wait_all(direct, names, value, timeout)
                throttles = len(front.metrics("ReplicationThrottled")) - metrics_before
                refused = proxy.count("AmazonSSM.PutParameter", "ThrottlingException") - refused_before
                print(f"change {run}: all {args.destinations} destinations followed in {took:.1f} s; bound "
                      f"{args.destinations} / {args.put_quota:g} per s = {bound:.1f} s; ratio {took / bound:.2f}; "
                      f"writes throttled: {refused} (retried by the SDK, and {throttles} times past it by the "
                      f"function's own backoff)", flush=True)
            print(f"failures: {len(front.failures)}" + (f" (first: {front.failures[0]})" if front.failures else ""))
            return 1 if front.failures else 0
        finally:
            front.stop()
            proxy.stop()
    finally:
        moto.stop_moto(server)


if __name__ == "__main__":
    sys.exit(main())
