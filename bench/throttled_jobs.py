"""Jobs as users run them against the real service, where round trips and request quotas are
what they wait for: each runs through a loopback front (tests/tools/fault_proxy.py) that adds
a round-trip latency and holds the Parameter Store operations to request-rate quotas with
the service's own ThrottlingException answers, beside the AWS CLI doing the same job.

For each job it prints the wall time of both, the CPU time of the programs run (the web
interface's server is not counted), the ratio, the number of requests the front
saw and throttled, whether any run failed, zelko's time through the front with neither
latency nor quotas ("at 0 ms": the emulator's own service time and zelko's work, which the
bound leaves out), and the job's lower bound: zelko's own start-up
(the mean of `zelko --help`, for jobs that start a process), plus the round trips that must
follow one another times the latency, plus the rest spread over the job's concurrency, never
faster than the quota lets them through. Where the emulator's own service time (the run at
0 ms less zelko's start-up and CPU) dwarfs that bound, a second ratio adds it to the bound.

Jobs (--jobs, comma-separated; all by default):
    read         config export of --parameters decrypted    / get-parameters-by-path
    list         config list of every name the role may see (--list-parameters names),
                 cold and warm local cache, in a terminal    / describe-parameters
    dump         config dump of --parameters decrypted      / get-parameters-by-path
    sync         config sync of a zelko.json of --sync-names names, all present
                                                             / get-parameters-by-path
    build-cache  config build-cache over 6 roles in 3 accounts (a bastion user with two roles
                 in each of three run environments)          / describe-parameters per role,
                                                               all six at once
    ui           zelko ui: the name tree and a parameter page, first and later loads, over
                 HTTP with the run's key                     / describe-parameters, get-parameter

Quotas (requests a second, shared by the operations of a group; the standard throughput
quotas of Parameter Store, overridable):
    GetParameter, GetParameters, GetParametersByPath   40
    DescribeParameters                                 --describe-quota (default 40)
    PutParameter                                       --put-quota (default 3)
KMS, STS and DynamoDB (on demand) are not limited.

The emulator is bench/moto_paged_server.py with persistent connections, so that connection
reuse counts as it does against the real endpoint, with the local Zelko Cloud's accounts,
roles and profiles seeded (tests/fixtures/zelko_cloud).

The AWS CLIs are found by bench/aws_clis.py: version 2 and, where installed, version 1, each
by its real path, both given --endpoint-url. The name cache gets its index of changes by day
(as newer installations have it) and items filed under their day, as the back end writes them.

Usage: python3 bench/throttled_jobs.py [--zelko build/release/bin/zelko] [--jobs list,dump]
           [--parameters 2000] [--list-parameters 10000] [--sync-names 300]
           [--latency-ms 25] [--runs 3] [--get-quota 40] [--describe-quota 40] [--put-quota 3]
"""

import argparse
import concurrent.futures
import json
import math
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "tools"))
sys.path.insert(0, os.path.join(ROOT, "tests", "fixtures"))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, os.path.join(ROOT, "bench"))

GET_GROUP = ["AmazonSSM.GetParameter", "AmazonSSM.GetParameters", "AmazonSSM.GetParametersByPath"]
DESCRIBE = "AmazonSSM.DescribeParameters"
PUT = "AmazonSSM.PutParameter"
PROFILE = "zelko-dev"
USER = "bench"
# zelko's reading threads (SsmDao::reading_workers, data/ssm_dao.hpp).
ZELKO_READERS = 10
JOBS = ("read", "list", "dump", "sync", "build-cache", "ui")
READ_PREFIX = "/app/bench-throttled/"
LIST_PREFIX = "/app/bench-list/"
SYNC_PREFIX = "/app/bench-sync/"
# Sorted first among every name the dev role sees: on screen once the whole list is loaded.
FIRST_LISTED = LIST_PREFIX + "k00000"
UI_KEY_HEADER = "X-Zelko-Key"
TIMEOUT = 900


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--zelko", default=os.path.join(ROOT, "build", "release", "bin", "zelko"))
    p.add_argument("--jobs", default=",".join(JOBS), help="comma-separated, of: " + ", ".join(JOBS))
    p.add_argument("--parameters", type=int, default=2000)
    p.add_argument("--list-parameters", type=int, default=10000)
    p.add_argument("--sync-names", type=int, default=300)
    p.add_argument("--latency-ms", type=float, default=25.0)
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--get-quota", type=float, default=40.0)
    p.add_argument("--describe-quota", type=float, default=40.0)
    p.add_argument("--put-quota", type=float, default=3.0)
    args = p.parse_args()
    # The sync job runs from its own folder: a path relative to here would not be found there.
    args.zelko = os.path.abspath(args.zelko)
    args.jobs = [j.strip() for j in args.jobs.split(",") if j.strip()]
    unknown = [j for j in args.jobs if j not in JOBS]
    if unknown:
        p.error("unknown jobs %s; known: %s" % (", ".join(unknown), ", ".join(JOBS)))
    return args


class Run:
    """One side of a job: how to run it once (returns whether it did the job) and its env."""

    def __init__(self, who, once, prepare=None):
        self.who, self.once, self.prepare = who, once, prepare


class Job:
    def __init__(self, label, runs, lower_bound, note=""):
        self.label, self.runs, self.lower_bound, self.note = label, runs, lower_bound, note


def process(argv, env, check, cwd=None):
    """A run of a program to its end: did it succeed and print what `check` wants."""
    def once():
        proc = subprocess.run(argv, env=env, capture_output=True, text=True, timeout=TIMEOUT, cwd=cwd)
        ok = proc.returncode == 0 and check(proc.stdout)
        if not ok:
            sys.stderr.write("FAILED: %s\n%s\n" % (" ".join(argv), (proc.stdout + proc.stderr)[-2000:]))
        return ok
    return once


def children_cpu():
    used = resource.getrusage(resource.RUSAGE_CHILDREN)
    return used.ru_utime + used.ru_stime


def timed(proxy, run):
    """One run: (seconds, ok, requests seen, requests throttled, CPU seconds of the programs
    it ran). A run may time itself, as (ok, seconds), where what the user waits for ends
    before the process does."""
    if run.prepare:
        run.prepare()
    before = len(proxy.seen)
    cpu = children_cpu()
    started = time.monotonic()
    try:
        ok = run.once()
    except Exception as e:  # a run that broke counts as failed, the others still run
        sys.stderr.write("FAILED: %s: %r\n" % (run.who, e))
        ok = False
    spent = time.monotonic() - started
    if isinstance(ok, tuple):
        ok, spent = ok
    seen = proxy.seen[before:]
    return spent, ok, len(seen), sum(1 for _, code in seen if code == "ThrottlingException"), children_cpu() - cpu


def unhindered(proxy, run):
    """One run with neither latency nor quotas: what the emulator and zelko's own work cost,
    which no lower bound above counts."""
    latency, quotas = proxy.latency, list(proxy._quotas)
    proxy.latency = 0.0
    proxy.clear()
    try:
        return timed(proxy, run)
    finally:
        proxy.latency = latency
        for quota in quotas:
            proxy.quota(quota.targets, quota.rate, quota.burst)


def report(job, results, start=0.0):
    print("== %s" % job.label)
    if job.note:
        print("   " + job.note)
    if job.lower_bound:
        print("   lower bound %.3f s" % job.lower_bound)
    for who, runs in results.items():
        wall = statistics.mean(r[0] for r in runs)
        failed = sum(1 for r in runs if not r[1])
        line = ("   %-24s wall %7.3f s (min %.3f)  cpu %6.3f s  requests %5d  throttled %4d  failed runs %d/%d"
                % (who, wall, min(r[0] for r in runs), statistics.mean(r[4] for r in runs), runs[-1][2],
                   sum(r[3] for r in runs), failed, len(runs)))
        if job.lower_bound:
            line += "  x lower bound %.2f" % (wall / job.lower_bound)
        print(line)
    ours = [w for w in results if w.startswith("zelko") and not w.endswith(" at 0 ms")]
    peers = [w for w in results if not w.startswith("zelko")]
    for mine in ours:
        z = statistics.mean(r[0] for r in results[mine])
        for peer in peers:
            # The web interface's rows pair by what was loaded: a tree with a tree.
            if any((part in mine) != (part in peer) for part in (" tree", " page")):
                continue
            a = statistics.mean(r[0] for r in results[peer])
            print("   %s / %s = %.2f (goal: above 1)" % (peer, mine, a / z))
        if job.lower_bound:
            print("   %s / lower bound = %.2f (goal: at most 1.25)" % (mine, z / job.lower_bound))
        unhindered_runs = results.get(mine + " at 0 ms")
        if job.lower_bound and unhindered_runs:
            # The emulator's own service time, which the bound leaves out and no client can
            # shorten: the run at 0 ms less zelko's start-up and CPU. Where it dwarfs the round
            # trips (a scan of 10,000 items), this ratio tells what latency and quotas cost.
            served = max(0.0, statistics.mean(r[0] - r[4] for r in unhindered_runs) - start)
            print("   %s / (lower bound + emulator's own %.3f s) = %.2f"
                  % (mine, served, z / (job.lower_bound + served)))
    sys.stdout.flush()


def put_all(ssm, items, secure=lambda i: False):
    """Writes {name: value} straight into the emulator, eight at a time."""
    def put(entry):
        i, (name, value) = entry
        ssm.put_parameter(Name=name, Value=value, Type="SecureString" if secure(i) else "String", Overwrite=True)
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        list(pool.map(put, enumerate(items.items())))


def change_bucket(ms):
    """The UTC day of a time in ms, as the back end files a name-cache change under it."""
    return time.strftime("%Y-%m-%d", time.gmtime(ms / 1000))


def ensure_change_index(ddb):
    """The name cache's index of changes by day, as newer installations define it."""
    client = ddb.meta.client
    table = client.describe_table(TableName="zelko-config-cache")["Table"]
    if any(i["IndexName"] == "ChangeBucketIdx" for i in table.get("GlobalSecondaryIndexes", [])):
        return
    client.update_table(
        TableName="zelko-config-cache",
        AttributeDefinitions=[{"AttributeName": "change_bucket", "AttributeType": "S"},
                              {"AttributeName": "last_updated", "AttributeType": "N"}],
        GlobalSecondaryIndexUpdates=[{"Create": {
            "IndexName": "ChangeBucketIdx",
            "KeySchema": [{"AttributeName": "change_bucket", "KeyType": "HASH"},
                          {"AttributeName": "last_updated", "KeyType": "RANGE"}],
            "Projection": {"ProjectionType": "ALL"}}}])


def name_cache_items(ddb, names, stamp):
    """The back end's name-cache items for names written straight into the emulator."""
    with ddb.Table("zelko-config-cache").batch_writer() as batch:
        for name in names:
            batch.put_item(Item={"parameter_name": name, "state": "ACTIVE", "last_updated": stamp,
                                 "change_bucket": change_bucket(stamp)})


def start_up(zelko, env, runs=10):
    """Mean wall time of `zelko --help`: the part of every zelko job no request can shorten."""
    spent = []
    for _ in range(runs):
        started = time.monotonic()
        subprocess.run([zelko, "--help"], env=env, capture_output=True, timeout=60, check=True)
        spent.append(time.monotonic() - started)
    return statistics.mean(spent)


def clear_local_caches(home):
    """Every local cache file but the stored defaults: the next run starts cold."""
    root = os.path.join(home.path, ".zelko", "cache")
    for folder, _, files in os.walk(root):
        for name in files:
            if name != "defaults.json":
                os.remove(os.path.join(folder, name))


def list_in_terminal(zelko, argv, env):
    """`zelko config list` in a pseudo-terminal, timed until every name is loaded (the first
    sorted name is drawn); then q must end it."""
    import pexpect

    def once():
        started = time.monotonic()
        child = pexpect.spawn(zelko, argv, env=env, encoding="utf-8", timeout=TIMEOUT, dimensions=(40, 160))
        try:
            child.expect_exact(FIRST_LISTED)
            shown = time.monotonic() - started
            child.send("q")
            child.expect(pexpect.EOF)
        finally:
            child.close()
        return child.exitstatus == 0, shown
    return once


class Ui:
    """A running `zelko ui` and the browser's calls to its API, with the run's key."""

    def __init__(self, zelko, env):
        import pexpect
        import socket
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            self.port = s.getsockname()[1]
        env = dict(env, ZELKO_UI_PORT=str(self.port), ZELKO_UI_NO_BROWSER="true")
        self.child = pexpect.spawn(zelko, ["ui", "--profile", PROFILE], env=env, encoding="utf-8", timeout=60)
        self.child.expect(r"http://127\.0\.0\.1:\d+/#key=([0-9a-f]{64})")
        self.key = self.child.match.group(1)
        self.opener = urllib.request.build_opener()
        user = self.call("/user/user")
        roles = user.get("assumable_roles") or [user.get("role")]
        self.role = {"ActiveRole": json.dumps(roles[0]), "ActiveRegion": "us-east-1"}

    def call(self, path, params=None):
        url = "http://127.0.0.1:%d%s" % (self.port, path)
        if params:
            url += "?" + urllib.parse.urlencode(params)
        headers = {UI_KEY_HEADER: self.key}
        if path != "/user/user":
            headers.update(self.role)
        with self.opener.open(urllib.request.Request(url, headers=headers), timeout=TIMEOUT) as r:
            return json.loads(r.read().decode())

    def stop(self):
        self.child.terminate(force=True)


def start_keep_alive_emulator(work):
    """The local Zelko Cloud's emulator, keeping connections open as the real endpoint does."""
    from zelko_cloud import moto
    launcher = os.path.join(work, "moto_keepalive")
    with open(launcher, "w") as f:
        f.write('#!/bin/sh\nexec "%s" "%s" --keep-alive "$@"\n' % (sys.executable,
                                                                   os.path.join(ROOT, "bench", "moto_paged_server.py")))
    os.chmod(launcher, 0o755)
    os.environ["ZELKO_MOTO_SERVER"] = launcher
    return moto.start_moto()


def main():
    args = parse_args()
    if not os.access(args.zelko, os.X_OK):
        sys.exit("no zelko at %s: cmake --preset release && cmake --build --preset release --target zelko" % args.zelko)
    from aws_clis import find_clis
    clis = find_clis()
    if not clis:
        sys.exit("no AWS CLI found (apt-get install awscli gives version 2)")

    from fault_proxy import FaultProxy, Quota
    from harness import ZelkoHome
    from test_bastion_sessions import bastion_record
    from zelko_cloud import layout, moto, seed

    work = tempfile.mkdtemp(prefix="zelko-throttled-")
    server = start_keep_alive_emulator(work)
    home = ZelkoHome()
    proxy = None
    ui = None
    try:
        seeded = seed.seed(server.endpoint)
        ssm = seeded.client("dev", "ssm")
        ddb = seed.make_client("dynamodb", seeded.endpoint, "us-east-1", seeded.credentials("dev"), True)
        stamp = int(time.time() * 1000)
        ensure_change_index(ddb)
        n = args.parameters
        expected = {}
        if {"read", "dump", "list"} & set(args.jobs):
            expected = {"%ssvc%02d-key%05d" % (READ_PREFIX, i % 40, i): "value-%05d" % i for i in range(n)}
            put_all(ssm, expected, secure=lambda i: i % 2 == 1)
            name_cache_items(ddb, expected, stamp)
        list_names = {}
        if {"list", "ui"} & set(args.jobs):
            list_names = {"%sk%05d" % (LIST_PREFIX, i): "listed %05d" % i
                          for i in range(max(0, args.list_parameters - len(expected)))}
            put_all(ssm, list_names)
            name_cache_items(ddb, list_names, stamp)
        sync_names = {}
        if "sync" in args.jobs:
            sync_names = {"%sname%03d" % (SYNC_PREFIX, i): "synced %03d" % i for i in range(args.sync_names)}
            put_all(ssm, sync_names)
            name_cache_items(ddb, sync_names, stamp)
        moto.write_aws_config(home.path, seeded)

        latency = args.latency_ms / 1000.0
        quotas = [Quota(GET_GROUP, args.get_quota), Quota([DESCRIBE], args.describe_quota),
                  Quota([PUT], args.put_quota)]
        proxy = FaultProxy(server.endpoint, latency=latency, quotas=quotas, keep_upstream=True).start()

        env = home.env(user=USER, **moto.shell_env(seeded, home.path))
        env.update(AWS_ENDPOINT_URL=proxy.url, ZELKO_DISABLE_METRICS="true", ZELKO_DISABLE_VERSION_CHECK="true",
                   AWS_PAGER="", INPUTRC="/dev/null", TERM="xterm-256color")
        profile_env = dict(env, AWS_PROFILE=PROFILE)
        start = start_up(args.zelko, env)
        print("front: latency %.0f ms; quotas: GetParameter* %.0f/s, DescribeParameters %.0f/s, PutParameter %.0f/s"
              % (args.latency_ms, args.get_quota, args.describe_quota, args.put_quota))
        print("zelko start-up (mean of --help): %.1f ms" % (start * 1e3))

        def get_bound(count):
            # The names listed with DescribeParameters, fifty a page, one page after another, and
            # batches of ten read by the readers at once, no faster than the GetParameter* quota.
            # The reads may overlap the listing (its quota is another), but none starts before
            # the first page is in and the last cannot be sent before the last page is.
            batches = math.ceil(count / 10)
            return latency + max(math.ceil(count / 50) * latency, math.ceil(batches / ZELKO_READERS) * latency,
                                 batches / args.get_quota)

        def cli_values(want):
            def check(stdout):
                return {p["Name"]: p["Value"] for p in json.loads(stdout)["Parameters"]} == want
            return check

        def cli_names(want):
            def check(stdout):
                return set(want) <= set(json.loads(stdout))
            return check

        def cli_argv(argv, path):
            """An `aws ...` command line for the CLI at `path`, sent through the front (version 2
            ignores AWS_ENDPOINT_URL)."""
            endpoint = ["--endpoint-url", proxy.url]
            if argv[:2] == ["bash", "-c"]:
                return ["bash", "-c", argv[2].replace("aws ssm ", "%s ssm %s " % (path, " ".join(endpoint)))]
            return [path] + argv[1:] + endpoint

        def peers(argv, check, peer_env=None):
            """The AWS CLIs' way (version 2, and version 1 where it exists), each in its standard
            and its adaptive retry mode."""
            peer_env = peer_env or profile_env
            runs = []
            for label, path in clis:
                line = cli_argv(argv, path)
                runs += [Run(label, process(line, peer_env, check)),
                         Run(label + " adaptive", process(line, dict(peer_env, AWS_RETRY_MODE="adaptive"), check))]
            return runs

        by_path = ["aws", "ssm", "get-parameters-by-path", "--recursive", "--output", "json"]
        # Fifty a page, the most the service gives (its default, and the emulator's, is ten).
        describe_all = ["aws", "ssm", "describe-parameters", "--page-size", "50", "--query", "Parameters[].Name",
                        "--output", "json"]
        jobs = []
        if "read" in args.jobs:
            jobs.append(Job(
                "read %d parameters decrypted (config export vs get-parameters-by-path)" % n,
                [Run("zelko", process([args.zelko, "config", "export", "--profile", PROFILE, "--prefix", READ_PREFIX,
                                       "--format", "json"], env, lambda out: len(json.loads(out)) == n)),
                 *peers(by_path + ["--path", READ_PREFIX, "--with-decryption"], cli_values(expected))],
                start + get_bound(n)))
        if "list" in args.jobs:
            everything = set(expected) | set(list_names)
            listing = list_in_terminal(args.zelko, ["config", "list", "--profile", PROFILE], env)
            jobs.append(Job(
                "list every name the role may see, %d names (config list vs describe-parameters)" % len(everything),
                [Run("zelko cold cache", listing, prepare=lambda: clear_local_caches(home)),
                 Run("zelko warm cache", listing),
                 *peers(describe_all, cli_names(everything))],
                # One scan of the name cache: the table's items fit one page.
                start + latency,
                note="bound for the cold cache; the warm cache's is the start-up alone (%.3f s)" % start))
        if "dump" in args.jobs:
            def dumped(out):
                got = json.loads(out)
                return len(got) >= n
            jobs.append(Job(
                "dump %d parameters decrypted (config dump vs get-parameters-by-path)" % n,
                [Run("zelko", process([args.zelko, "config", "dump", "--profile", PROFILE, "--prefix", READ_PREFIX],
                                      env, dumped)),
                 *peers(by_path + ["--path", READ_PREFIX, "--with-decryption"], cli_values(expected))],
                start + get_bound(n)))
        if "sync" in args.jobs:
            app_file = os.path.join(work, "zelko.json")
            with open(app_file, "w") as f:
                json.dump({"twig": SYNC_PREFIX, "app_zels": sorted(n[len(SYNC_PREFIX):] for n in sync_names)}, f)
            names_by_path = ["aws", "ssm", "get-parameters-by-path", "--path", SYNC_PREFIX, "--recursive",
                             "--query", "Parameters[].Name", "--output", "json"]
            jobs.append(Job(
                "sync a zelko.json of %d names, all present (config sync vs get-parameters-by-path)" % len(sync_names),
                [Run("zelko", process([args.zelko, "config", "sync", "--profile", PROFILE, "--config", app_file], env,
                                      lambda out: "Sync completed with no errors!" in out, cwd=work)),
                 *peers(names_by_path, cli_names(sync_names))],
                # The stray check lists the namespace, fifty a page, one page after another; the
                # names' batches and the mappings' scan go out beside it.
                start + get_bound(len(sync_names))))
        if "build-cache" in args.jobs:
            roles = ("devops", "dev")
            record = bastion_record("ci-bot", "zelko-bastion-ci-bot", mfa_enabled=False)
            record["valid_roles"] = list(roles)
            record["assumable_roles"] = [
                {"account_id": layout.account_id(e), "run_env": {"env": e, "account_id": layout.account_id(e)},
                 "role": {"role": r, "full_name": layout.role_name(e, r)}, "provider_name": "bastion", "profile": None}
                for e in layout.envs for r in roles]
            seeded.client("bastion", "ssm").put_parameter(Name="/zelko/users/ci-bot/roles", Value=json.dumps(roles),
                                                          Type="String", Overwrite=True)
            cache_home = ZelkoHome()
            cache_env = cache_home.env(user=USER, **moto.shell_env(seeded, home.path))
            cache_env.update({k: v for k, v in env.items() if k not in ("HOME",)}, HOME=cache_home.path)
            moto.write_aws_config(cache_home.path, seeded)

            def fresh_defaults():
                clear_local_caches(cache_home)
                cache_home.write_defaults(record)
            every_role = " & ".join(
                "aws ssm describe-parameters --page-size 50 --profile zelko-%s-%s --query 'Parameters[].Name' "
                "--output json "
                "> /dev/null" % (e, r) for e in layout.envs for r in roles) + " & wait"
            caches = len(record["assumable_roles"])
            jobs.append(Job(
                "build-cache over %d roles in %d accounts (config build-cache vs describe-parameters per role)"
                % (caches, len(layout.envs)),
                [Run("zelko", process([args.zelko, "config", "build-cache"], cache_env,
                                      lambda out: "Found %d caches to build." % caches in out),
                     prepare=fresh_defaults),
                 *peers(["bash", "-c", every_role], lambda out: True, dict(env, HOME=cache_home.path))],
                # Every role at once: assume it, then scan its account's name cache.
                start + 2 * latency))
        print("jobs: " + ", ".join(args.jobs))
        for job in jobs:
            results = {run.who: [timed(proxy, run) for _ in range(args.runs)] for run in job.runs}
            for run in job.runs:
                if run.who.startswith("zelko"):
                    results[run.who + " at 0 ms"] = [unhindered(proxy, run)]
            report(job, results, start)

        if "ui" in args.jobs:
            everything = set(expected) | set(list_names)
            page = sorted(list_names or expected)[0]
            ui_loads = (("tree", "/config/tree", None, lambda body: body.get("data", {}).get("trees")),
                        ("page", "/config", {"name": page, "type": "full"},
                         lambda body: body.get("data", {}).get("value") == (list_names or expected)[page]))
            results = {}

            def ui_session(measure):
                """One `zelko ui` from cold local caches: each load, first and later, handed to
                `measure` as (label, run)."""
                nonlocal ui
                clear_local_caches(home)
                ui = Ui(args.zelko, env)
                for load in ("first", "later"):
                    for what, path, params, check in ui_loads:
                        def once(path=path, params=params, check=check):
                            return bool(check(ui.call(path, params)))
                        measure("zelko %s %s" % (what, load), Run(what, once))
                ui.stop()
                ui = None

            for _ in range(args.runs):
                ui_session(lambda label, run: results.setdefault(label, []).append(timed(proxy, run)))
            for label, path in clis:
                for what, argv in (("tree", describe_all),
                                   ("page", ["aws", "ssm", "get-parameter", "--name", page, "--with-decryption",
                                             "--output", "json"])):
                    who = "%s %s" % (label, what)
                    check = cli_names(everything) if what == "tree" else (lambda out: True)
                    results[who] = [timed(proxy, Run(who, process(cli_argv(argv, path), profile_env, check)))
                                    for _ in range(args.runs)]
            # The same loads once more with neither latency nor quotas: the emulator's own time.
            ui_session(lambda label, run: results.__setitem__(label + " at 0 ms", [unhindered(proxy, run)]))
            report(Job("zelko ui over HTTP, %d names: tree and parameter page, first and later loads "
                       "(vs describe-parameters, get-parameter)" % len(everything), [],
                       # The tree's first load: one scan of the name cache; the page: one read.
                       latency), results)
    finally:
        if ui is not None:
            ui.stop()
        if proxy is not None:
            proxy.stop()
        home.cleanup()
        moto.stop_moto(server)
        shutil.rmtree(work, True)


if __name__ == "__main__":
    main()
