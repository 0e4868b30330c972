#!/usr/bin/env bash
# Sets up the machine, builds zelko (release), starts a local AWS emulator seeded with a
# Zelko Cloud, writes a throw-away HOME whose AWS CLI profiles point at it, and runs zelko
# there: a parameter put through zelko is recorded by the cloud's back end and then found by
# `audit`, and a value shared with `share` arrives at its destination. With a terminal attached
# it then opens a shell in that HOME so you can try more; the emulator stops and the HOME is
# removed when the script ends.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/bootstrap.sh
. scripts/python_env.sh
zelko_use_python
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/zelko-ccache}"
# Paths relative to the tree, so a fresh clone in another folder reuses the same cache.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
cmake --preset release >/dev/null
cmake --build --preset release --target zelko

demo_home=$(mktemp -d "${TMPDIR:-/tmp}/zelko-demo-XXXXXX")
log="$demo_home/cloud.log"
cloud=""
cleanup() {
  if [ -n "$cloud" ]; then
    kill "$cloud" 2>/dev/null || true
    wait "$cloud" 2>/dev/null || true
  fi
  rm -rf "$demo_home"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 129' HUP
"$ZELKO_PYTHON" tests/fixtures/zelko_cloud/moto.py serve --seed --write-aws-config "$demo_home" >"$log" 2>&1 &
cloud=$!

echo "Starting the local Zelko Cloud (a seeded AWS emulator on loopback, with its back end)..."
for _ in $(seq 1 240); do
  grep -q '^ZELKO_CLOUD_ENDPOINT=' "$log" 2>/dev/null && [ -s "$demo_home/.aws/config" ] && break
  kill -0 "$cloud" 2>/dev/null || { cat "$log" >&2; exit 1; }
  sleep 0.5
done
endpoint=$(sed -n 's/^ZELKO_CLOUD_ENDPOINT=//p' "$log" | head -n1)
[ -n "$endpoint" ] || { echo "the local cloud did not start:" >&2; cat "$log" >&2; exit 1; }

# zelko refuses to run as root; these machines run everything as root.
user=${LOGNAME:-$(id -un)}
[ "$user" = root ] && user=zelko-demo
run_zelko() {
  (cd "$demo_home" && env HOME="$demo_home" LOGNAME="$user" USER="$user" PATH="$root/build/release/bin:$PATH" \
      ZELKO_DISABLE_METRICS=true ZELKO_DISABLE_VERSION_CHECK=true "$@")
}

echo
echo "Local Zelko Cloud at $endpoint; AWS CLI profiles zelko-dev, zelko-qa, zelko-prod in $demo_home/.aws"
echo "\$ zelko config get --info --profile zelko-dev"
run_zelko zelko config get --info --profile zelko-dev
echo
echo "\$ zelko config put --profile zelko-dev     (answers piped in: /app/demo/greeting, not a secret)"
printf '/app/demo/greeting\nHello from the demo\nA first parameter\nn\nn\n' | run_zelko zelko config put --profile zelko-dev
echo
echo "\$ zelko config audit --profile zelko-dev   (the back end recorded the put)"
printf '/app/demo/greeting\nn\n' | run_zelko zelko config audit --profile zelko-dev || true
echo
echo "\$ zelko config share --profile zelko-dev   (answers piped in: /shared/db/host into /app/demo/db-host)"
printf '/shared/db/host\n/app/demo/db-host\nn\n' | run_zelko zelko config share --profile zelko-dev || true
echo
# The back end copies the value as soon as the mapping is written; wait (at most a few seconds)
# until the destination is there.
AWS_CONFIG_FILE="$demo_home/.aws/config" AWS_SHARED_CREDENTIALS_FILE="$demo_home/.aws/credentials" \
  "$ZELKO_PYTHON" - <<'WAIT' || true
import time, boto3
ssm = boto3.Session(profile_name="zelko-dev").client("ssm")
for _ in range(50):
    try:
        ssm.get_parameter(Name="/app/demo/db-host")
        break
    except ssm.exceptions.ParameterNotFound:
        time.sleep(0.1)
WAIT
echo "\$ zelko config get --profile zelko-dev     (the back end copied the shared value to /app/demo/db-host)"
printf '/app/demo/db-host\nn\n' | run_zelko zelko config get --profile zelko-dev || true
if [ -t 0 ] && [ -t 1 ]; then
  echo
  echo "\$ zelko config get --profile zelko-dev     (try /app/demo/greeting or /app/orders/db-url; Tab completes)"
  run_zelko zelko config get --profile zelko-dev || true
  echo
  echo "A shell in the demo HOME. Try: zelko config list|get|put|edit|delete|share|audit|dump|restore --profile zelko-dev"
  echo "and, with a zelko.json, zelko config sync|validate|prune|generate --profile zelko-dev --config zelko.json"
  echo "(zelko-qa and zelko-prod are the other accounts; 'zelko --help' lists everything). Exit to stop the cloud."
  echo "The browser application: zelko ui --profile zelko-dev, then open the address it prints (Ctrl+C stops it)."
  run_zelko bash --norc -i || true
else
  echo "\$ zelko config get --profile zelko-dev   (answers piped in)"
  printf '/app/orders/db-url\nn\n' | run_zelko zelko config get --profile zelko-dev || true
fi
