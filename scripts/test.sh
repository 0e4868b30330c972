#!/usr/bin/env bash
# Sets up the machine, builds zelko with AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs every test suite (unit, integration, end-to-end) on that one build.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/bootstrap.sh
. scripts/python_env.sh
zelko_use_python
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/zelko-ccache}"
# Paths relative to the tree, so a fresh clone in another folder reuses the same cache.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
cmake --preset asan -DZELKO_BUILD_BENCH=OFF -DZELKO_PYTHON="$ZELKO_PYTHON" >/dev/null
cmake --build --preset asan
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:halt_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
ctest --preset asan "$@"
