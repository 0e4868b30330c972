#!/usr/bin/env bash
# Prepares a fresh Debian 12 machine to build and test zelko. Safe to run again:
# apt is only asked for what is missing, and the package index is refreshed once per run.
set -euo pipefail

PACKAGES=(
  build-essential g++ cmake ninja-build ccache pkg-config
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libcli11-dev
  libreadline-dev libncurses-dev libcpp-httplib-dev libxml2-dev
  libsimpleini-dev libzip-dev libfido2-dev libspdlog-dev libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  hyperfine tmux
  # the completion suite loads the zsh script in a real zsh
  zsh
  # the browser suite of `zelko ui` drives it headless
  chromium
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "bootstrap: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The emulator and terminal drivers come with the machine image's python3, not from apt.
PY=${ZELKO_PYTHON:-python3}
if ! command -v "$PY" >/dev/null 2>&1; then
  echo "bootstrap: '$PY' not found; the integration and end-to-end tests need the image's python3" >&2
  exit 1
fi
absent=$("$PY" - <<'PYEOF'
import importlib
missing = []
for mod in ("moto", "boto3", "pexpect"):
    try:
        importlib.import_module(mod)
    except Exception:
        missing.append(mod)
print(" ".join(missing))
PYEOF
)
if [ -n "$absent" ]; then
  echo "bootstrap: $PY lacks the Python modules: $absent (needed by the integration and end-to-end tests)" >&2
  exit 1
fi
if ! command -v moto_server >/dev/null 2>&1; then
  echo "bootstrap: moto_server is not on PATH (it comes with the moto package of $PY)" >&2
  exit 1
fi
echo "bootstrap: machine ready"
