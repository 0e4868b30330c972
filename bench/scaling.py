"""How zelko's processor time and peak memory grow with the job: `config dump` of a namespace
and `config list` of every name, at 1,000, 10,000 and 100,000 names by default (and list at
1,000,000 with --list-sizes 1000,10000,100000,1000000). Goals: dump at most 25 MiB at 10,000
parameters and 30 MiB at 100,000; list at most 150 MiB and 0.3 s at 1,000,000 names; a warm
list (nothing changed since the last check) costs one request.

Each figure is one run under /usr/bin/time (wall, user+sys CPU, peak resident set), against
the local Zelko Cloud's emulator with keep-alive connections (bench/moto_paged_server.py):
    dump    config dump --prefix of N parameters, decrypted   / get-parameters-by-path
    list    config list in a terminal, until every name is loaded: cold (the name cache table
            read in full) and warm (the local list kept, the check for changes since)
                                                               / describe-parameters
The AWS CLIs (version 2, and version 1 where installed, by their real paths, with
--endpoint-url) run beside zelko up to --peer-max names. The list's names are written to the
name cache table only (as the back end would have filed them), not to Parameter Store, so
that large sizes fit in time; the CLIs' listing is therefore left out of the list rows.

Usage: python3 bench/scaling.py [--zelko build/release/bin/zelko] [--dump-sizes 1000,10000,100000]
           [--list-sizes 1000,10000,100000] [--peer-max 10000] [--jobs dump,list]
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "bench"))
import throttled_jobs as tj  # noqa: E402  (sets the import paths of the fixtures too)

PROFILE = tj.PROFILE
# Sorted first among every name the dev role sees: drawn once the whole list is loaded.
LIST_PREFIX = "/app/0scale/"
DUMP_PREFIX = "/app/0dump-%d/"


def sizes(text):
    return [int(x) for x in text.split(",") if x.strip()]


def parse_args():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--zelko", default=os.path.join(ROOT, "build", "release", "bin", "zelko"))
    p.add_argument("--dump-sizes", type=sizes, default=[1000, 10000, 100000])
    p.add_argument("--list-sizes", type=sizes, default=[1000, 10000, 100000])
    p.add_argument("--peer-max", type=int, default=10000)
    p.add_argument("--jobs", default="dump,list")
    args = p.parse_args()
    args.zelko = os.path.abspath(args.zelko)
    args.jobs = [j for j in args.jobs.split(",") if j]
    return args


def timed(argv, env, cwd=None):
    """(ok, wall s, cpu s, peak MiB, stdout) of one run under /usr/bin/time."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as t:
        proc = subprocess.run(["/usr/bin/time", "-f", "%e %U %S %M", "-o", t.name] + argv, env=env, cwd=cwd,
                              capture_output=True, text=True, timeout=tj.TIMEOUT)
        wall, user, sys_, peak_kib = t.read().split()[-4:]
    return proc.returncode == 0, float(wall), float(user) + float(sys_), int(peak_kib) / 1024.0, proc.stdout


def listed_in_terminal(zelko, env, first):
    """`config list` in a pseudo-terminal under /usr/bin/time until `first` is drawn, then q:
    (ok, seconds to shown, cpu s, peak MiB)."""
    import pexpect
    with tempfile.NamedTemporaryFile("r", suffix=".time") as t:
        started = time.monotonic()
        child = pexpect.spawn("/usr/bin/time", ["-f", "%e %U %S %M", "-o", t.name, zelko, "config", "list",
                                                "--profile", PROFILE],
                              env=env, encoding="utf-8", timeout=tj.TIMEOUT, dimensions=(40, 160))
        try:
            child.expect_exact(first)
            shown = time.monotonic() - started
            child.send("q")
            child.expect(pexpect.EOF)
        finally:
            child.close()
        _, user, sys_, peak_kib = t.read().split()[-4:]
    return child.exitstatus == 0, shown, float(user) + float(sys_), int(peak_kib) / 1024.0


def row(label, n, result):
    ok, wall, cpu, peak = result[:4]
    print("  %-28s %9d  wall %7.3f s  cpu %7.3f s  peak %8.1f MiB%s" % (label, n, wall, cpu, peak,
                                                                         "" if ok else "  FAILED"))
    sys.stdout.flush()


def main():
    args = parse_args()
    if not os.access(args.zelko, os.X_OK):
        sys.exit("no zelko at %s: cmake --preset release && cmake --build --preset release --target zelko" % args.zelko)
    from aws_clis import find_clis
    from harness import ZelkoHome
    from zelko_cloud import moto, seed

    clis = find_clis()
    work = tempfile.mkdtemp(prefix="zelko-scaling-")
    server = tj.start_keep_alive_emulator(work)
    home = ZelkoHome()
    try:
        seeded = seed.seed(server.endpoint)
        ssm = seeded.client("dev", "ssm")
        ddb = seed.make_client("dynamodb", seeded.endpoint, "us-east-1", seeded.credentials("dev"), True)
        tj.ensure_change_index(ddb)
        moto.write_aws_config(home.path, seeded)
        env = home.env(user=tj.USER, **moto.shell_env(seeded, home.path))
        env.update(AWS_ENDPOINT_URL=server.endpoint, ZELKO_DISABLE_METRICS="true",
                   ZELKO_DISABLE_VERSION_CHECK="true", AWS_PAGER="", INPUTRC="/dev/null", TERM="xterm-256color")
        profile_env = dict(env, AWS_PROFILE=PROFILE)
        stamp = int(time.time() * 1000) - 60_000

        if "dump" in args.jobs:
            print("config dump --prefix of N parameters, decrypted (half SecureString)")
            for n in args.dump_sizes:
                prefix = DUMP_PREFIX % n
                values = {"%ssvc%02d/key%07d" % (prefix, i % 40, i): "value-%07d" % i for i in range(n)}
                tj.put_all(ssm, values, secure=lambda i: i % 2 == 1)
                tj.clear_local_caches(home)
                row("zelko config dump", n, timed([args.zelko, "config", "dump", "--profile", PROFILE,
                                                   "--prefix", prefix], env))
                if n <= args.peer_max:
                    for label, path in clis:
                        row(label + " get-parameters-by-path", n,
                            timed([path, "ssm", "get-parameters-by-path", "--path", prefix, "--recursive",
                                   "--with-decryption", "--output", "json", "--endpoint-url", server.endpoint],
                                  profile_env))

        if "list" in args.jobs:
            print("config list of every name, in a terminal (names in the name cache table)")
            written = 0
            for n in sorted(args.list_sizes):
                names = ["%sk%07d" % (LIST_PREFIX, i) for i in range(written, n)]
                tj.name_cache_items(ddb, names, stamp)
                written = n
                first = LIST_PREFIX + "k0000000"
                tj.clear_local_caches(home)
                row("zelko config list cold", n, listed_in_terminal(args.zelko, env, first))
                row("zelko config list warm", n, listed_in_terminal(args.zelko, env, first))
                # What the emulator itself takes for the warm check's one Query (it reads its
                # whole index for it, where DynamoDB reads one day's partition).
                started = time.monotonic()
                ddb.meta.client.query(
                    TableName="zelko-config-cache", IndexName="ChangeBucketIdx",
                    KeyConditionExpression="change_bucket = :d AND last_updated > :t",
                    ExpressionAttributeValues={":d": {"S": tj.change_bucket(int(time.time() * 1000))},
                                               ":t": {"N": str(int(time.time() * 1000))}})
                print("  %-28s %9d  wall %7.3f s" % ("emulator's own Query", n, time.monotonic() - started))
    finally:
        home.cleanup()
        moto.stop_moto(server)
        import shutil
        shutil.rmtree(work, True)


if __name__ == "__main__":
    main()
