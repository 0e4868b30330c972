#!/usr/bin/env bash
# Start-up of `zelko config get --help` (no network, no AWS) against `aws --version`,
# measured in one hyperfine run. Goal: zelko's mean wall time at most 1/50 of the AWS CLI's.
# Usage: bench/startup.sh [path/to/zelko]   (default: build/release/bin/zelko)
set -euo pipefail
cd "$(dirname "$0")/.."
ZELKO=${1:-build/release/bin/zelko}
if [ ! -x "$ZELKO" ]; then
  cmake --preset release >/dev/null && cmake --build --preset release --target zelko >/dev/null
fi
command -v hyperfine >/dev/null || { echo "hyperfine missing: run scripts/bootstrap.sh" >&2; exit 1; }
command -v aws >/dev/null || { echo "the AWS CLI is missing from PATH" >&2; exit 1; }

home=$(mktemp -d); trap 'rm -rf "$home"' EXIT
out=$(mktemp)
HOME=$home LOGNAME=bench hyperfine --warmup 5 --min-runs 30 -N --export-json "$out" \
  -n zelko "$ZELKO config get --help" \
  -n aws "aws --version" >/dev/null
python3 - "$out" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
z, a = r["zelko"]["mean"], r["aws"]["mean"]
print("zelko config get --help: %.2f ms (user %.2f ms, sys %.2f ms)" % (z * 1e3, r["zelko"]["user"] * 1e3, r["zelko"]["system"] * 1e3))
print("aws --version:           %.2f ms" % (a * 1e3))
ratio = a / z
print("aws / zelko = %.1f (goal: at least 50) -> %s" % (ratio, "met" if ratio >= 50 else "NOT met"))
PY
rm -f "$out"
