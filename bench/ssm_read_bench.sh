#!/usr/bin/env bash
# Reading a whole namespace of 2,000 parameters (half of them SecureStrings) from a local
# moto_server: bench/ssm_list_read (SsmDao::read_all_parameters, as export and dump read:
# DescribeParameters pages, each page's GetParameters batches of 10 read as it arrives on ten
# reading threads, values decrypted; and the same with one reading thread) against `aws ssm get-parameters-by-path --recursive
# --with-decryption` (pages of 10, the service's maximum), both whole processes on the same
# data in one hyperfine run. Goal: our CPU time (user+sys) at most 1/10 of the AWS CLI's, and
# our wall time no worse.
#
# Measured three ways: on stock moto, which answers DescribeParameters 10 entries per page
# whatever MaxResults asks (so the listing takes 200 requests); on moto with pages of MaxResults
# as Parameter Store gives them (40 requests, bench/moto_paged_server.py); and on that paged moto
# served with persistent connections as the real endpoint keeps them ("keepalive"; moto's own
# web server closes the connection after every answer, so both clients otherwise pay a TCP
# connection per request).
#
# Beside them runs bench/http_floor, the same requests on one bare libcurl handle, unsigned and
# without retries: the transport's own cost, which bounds what any libcurl client can reach.
# Against stock moto the prescribed 400 requests alone cost more than a tenth of the AWS CLI's
# 200 (GetParametersByPath), so there the goal is out of reach of any such client; the paged
# and keepalive set-ups are the ones that behave like Parameter Store.
#
# The AWS CLIs are version 2 and, where installed, version 1, each by its real path
# (bench/aws_clis.py), given --endpoint-url.
#
# Usage: bench/ssm_read_bench.sh [path/to/ssm_list_read]   (default: build/release/bench/ssm_list_read)
# Environment: SSM_BENCH_PARAMETERS (2000), SSM_BENCH_RUNS (3), SSM_BENCH_PAGING ("stock paged keepalive").
set -euo pipefail
cd "$(dirname "$0")/.."
BIN=${1:-build/release/bench/ssm_list_read}
FLOOR=$(dirname "$BIN")/http_floor
if [ ! -x "$BIN" ] || [ ! -x "$FLOOR" ]; then
  cmake --preset release >/dev/null && cmake --build --preset release --target ssm_list_read http_floor >/dev/null
fi
for tool in hyperfine moto_server python3; do
  command -v "$tool" >/dev/null || { echo "$tool missing: run scripts/bootstrap.sh" >&2; exit 1; }
done
# The AWS CLIs by their real paths (version 2, and version 1 where installed), never a shim.
mapfile -t CLIS < <(python3 bench/aws_clis.py)
[ ${#CLIS[@]} -gt 0 ] || { echo "no AWS CLI found (apt-get install awscli)" >&2; exit 1; }
COUNT=${SSM_BENCH_PARAMETERS:-2000}
RUNS=${SSM_BENCH_RUNS:-3}
PAGING=${SSM_BENCH_PAGING:-stock paged keepalive}
PREFIX=/bench/app

work=$(mktemp -d)
moto_pid=
stop_moto() {
  if [ -n "$moto_pid" ]; then kill "$moto_pid" 2>/dev/null || true; wait "$moto_pid" 2>/dev/null || true; fi
  moto_pid=
}
trap 'stop_moto; rm -rf "$work"' EXIT

export HOME=$work AWS_ACCESS_KEY_ID=bench AWS_SECRET_ACCESS_KEY=bench AWS_REGION=us-east-1 \
  AWS_DEFAULT_REGION=us-east-1 AWS_PAGER=
unset AWS_PROFILE AWS_DEFAULT_PROFILE AWS_SESSION_TOKEN AWS_CONFIG_FILE AWS_SHARED_CREDENTIALS_FILE

for paging in $PAGING; do
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  case $paging in
    stock) moto_server -H 127.0.0.1 -p "$port" >"$work/moto.log" 2>&1 & ;;
    paged) python3 bench/moto_paged_server.py -H 127.0.0.1 -p "$port" >"$work/moto.log" 2>&1 & ;;
    keepalive) python3 bench/moto_paged_server.py --keep-alive -H 127.0.0.1 -p "$port" >"$work/moto.log" 2>&1 & ;;
    *) echo "unknown paging: $paging" >&2; exit 2 ;;
  esac
  moto_pid=$!
  export AWS_ENDPOINT_URL=http://127.0.0.1:$port

  python3 - "$PREFIX" "$COUNT" <<'PY'
import os, sys, time, urllib.request
from concurrent.futures import ThreadPoolExecutor
import boto3
prefix, count = sys.argv[1], int(sys.argv[2])
endpoint = os.environ["AWS_ENDPOINT_URL"]
for _ in range(600):
    try:
        urllib.request.urlopen(endpoint + "/moto-api/data.json", timeout=1)
        break
    except Exception:
        time.sleep(0.1)
ssm = boto3.client("ssm")
def put(i):
    # 40 services of 50 parameters, a level deeper for every fifth.
    name = f"{prefix}/svc{i % 40:02d}/{'db/' if i % 5 == 0 else ''}key{i:05d}"
    kind = "SecureString" if i % 2 else "String"
    ssm.put_parameter(Name=name, Value=f"value-{i:05d}-" + "x" * 40, Type=kind, Overwrite=True)
with ThreadPoolExecutor(8) as pool:
    list(pool.map(put, range(count)))
PY

  # Both read the same parameters before anything is timed.
  ours=$("$BIN" "$PREFIX")
  floor=$("$FLOOR" "$PREFIX")
  cli_args=()
  for line in "${CLIS[@]}"; do
    label=${line%% *}
    # Version 2 ignores AWS_ENDPOINT_URL.
    cmd="${line#* } ssm get-parameters-by-path --path $PREFIX --recursive --with-decryption --output json --endpoint-url $AWS_ENDPOINT_URL"
    # shellcheck disable=SC2086
    theirs=$($cmd | python3 -c 'import json, sys; print(len(json.load(sys.stdin)["Parameters"]))')
    echo "== moto: $paging; seeded $COUNT; ssm_list_read read: $ours (parameters, value bytes); $label read: $theirs"
    [ "${ours%% *}" = "$COUNT" ] && [ "$theirs" = "$COUNT" ] && [ "$floor" = "$ours" ] ||
      { echo "reads disagree: floor read $floor" >&2; exit 1; }
    cli_args+=(-n "$label" "$cmd")
  done

  hyperfine --warmup 1 --runs "$RUNS" -N --export-json "$work/result.json" \
    -n ssm_list_read "$BIN $PREFIX" \
    -n ssm_list_read_1 "$BIN $PREFIX 1" \
    -n http_floor "$FLOOR $PREFIX" \
    "${cli_args[@]}" >/dev/null

  python3 - "$work/result.json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
z, z1, f = r["ssm_list_read"], r["ssm_list_read_1"], r["http_floor"]
clis = sorted(k for k in r if k.startswith("aws-"))
cpu = lambda x: x["user"] + x["system"]
for label, x in [("ssm_list_read", z), ("  one reader ", z1), ("http_floor   ", f)] + [("%-13s" % c, r[c]) for c in clis]:
    print("%s  wall %7.0f ms (+- %.0f)  cpu %7.0f ms (user %.0f, sys %.0f)" % (
        label, x["mean"] * 1e3, x["stddev"] * 1e3, cpu(x) * 1e3, x["user"] * 1e3, x["system"] * 1e3))
print("cpu: ours / bare libcurl floor = %.2f (goal: at most 1.5) -> %s" % (
    cpu(z) / cpu(f), "met" if cpu(z) <= 1.5 * cpu(f) else "NOT met"))
for c in clis:
    a = r[c]
    goal = 15 if c == "aws-v2" else 10
    print("cpu: %s / ours = %.1f (goal: at least %d) -> %s" % (c, cpu(a) / cpu(z), goal, "met" if cpu(a) >= goal * cpu(z) else "NOT met"))
    print("cpu: %s / ours with one reader = %.1f" % (c, cpu(a) / cpu(z1)))
    print("cpu: %s / bare libcurl floor = %.1f (the best any libcurl client can reach here)" % (c, cpu(a) / cpu(f)))
    print("wall: %s / ours = %.2f (goal: at least 1) -> %s" % (c, a["mean"] / z["mean"], "met" if a["mean"] >= z["mean"] else "NOT met"))
PY
  stop_moto
done
