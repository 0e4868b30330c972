#!/usr/bin/env bash
# Start-up of `zelko --help` and `zelko config get --help` (no network, no AWS) against
# `aws --version`, measured in one hyperfine run, with the number of shared libraries the
# dynamic loader maps for each zelko run (libcurl, libxml2, libfido2 and libzip are opened only
# when a request, an XML answer, a security key or an upgrade needs them). Goal: zelko's mean
# wall time at most 1/50 of the AWS CLI's. The time to the first prompt of `zelko config get`
# is bench/first_prompt.py's.
# Usage: bench/startup.sh [path/to/zelko]   (default: build/release/bin/zelko)
set -euo pipefail
cd "$(dirname "$0")/.."
ZELKO=${1:-build/release/bin/zelko}
if [ ! -x "$ZELKO" ]; then
  cmake --preset release >/dev/null && cmake --build --preset release --target zelko >/dev/null
fi
command -v hyperfine >/dev/null || { echo "hyperfine missing: run scripts/bootstrap.sh" >&2; exit 1; }
# The AWS CLIs by their real paths (version 2, and version 1 where installed): a pyenv shim
# would add its own start-up to theirs.
mapfile -t CLIS < <(python3 bench/aws_clis.py)
[ ${#CLIS[@]} -gt 0 ] || { echo "no AWS CLI found (apt-get install awscli)" >&2; exit 1; }
cli_args=()
for line in "${CLIS[@]}"; do cli_args+=(-n "${line%% *}" "${line#* } --version"); done

home=$(mktemp -d); trap 'rm -rf "$home"' EXIT
out=$(mktemp)
for args in "--help" "config get --help"; do
  # shellcheck disable=SC2086
  loaded=$(HOME=$home LOGNAME=bench LD_DEBUG=files "$ZELKO" $args 2>&1 >/dev/null | grep -c 'calling init:' || true)
  echo "zelko $args: $loaded shared objects initialised at start"
done
HOME=$home LOGNAME=bench hyperfine --warmup 5 --min-runs 30 -N --export-json "$out" \
  -n zelko-help "$ZELKO --help" \
  -n zelko "$ZELKO config get --help" \
  "${cli_args[@]}" >/dev/null
python3 - "$out" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
for key, label in (("zelko-help", "zelko --help:           "), ("zelko", "zelko config get --help:")):
    z = r[key]
    print("%s %.2f ms (user %.2f ms, sys %.2f ms)" % (label, z["mean"] * 1e3, z["user"] * 1e3, z["system"] * 1e3))
for cli in sorted(k for k in r if k.startswith("aws-")):
    a = r[cli]["mean"]
    print("%s --version:         %.2f ms" % (cli, a * 1e3))
    for key in ("zelko-help", "zelko"):
        ratio = a / r[key]["mean"]
        goal = 150 if cli == "aws-v2" and key == "zelko" else 50
        print("%s / %s = %.1f (goal: at least %d) -> %s" % (cli, key, ratio, goal, "met" if ratio >= goal else "NOT met"))
PY
rm -f "$out"
