#!/usr/bin/env bash
# Sets up the machine, builds zelko (release) and runs it on the local default.
# For now that is the command-line help; it grows into a real session against a local
# AWS emulator seeded with a Zelko Cloud as the config commands arrive.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/bootstrap.sh
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/zelko-ccache}"
# Clones in other folders share cache hits.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
cmake --preset release >/dev/null
cmake --build --preset release --target zelko
# zelko refuses to run as root; on a root-only machine run it under an ordinary name.
if [ "$(id -un)" = root ] && [ "${LOGNAME:-root}" = root ]; then export LOGNAME=zelko-demo; fi
exec build/release/bin/zelko --help
