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
  # and the fish script in a real fish
  fish
  # the browser suite of `zelko ui` drives it headless, and zelko's browser sign-in runs it
  chromium
  # the sign-in suites check that the AWS CLI (v2) and zelko share their files
  awscli
  # the Debian package: cpack finds its dependencies with dpkg-shlibdeps (dpkg-dev, file), and
  # its test reads the installed manual page with man; releases are signed with openssl
  dpkg-dev file man-db openssl
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
if [ ${#missing[@]} -gt 0 ]; then
  echo "bootstrap: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The emulator and the terminal drivers are Python modules: python3's own when it has them,
# otherwise a virtual environment under the user's cache that this makes (python_env.sh).
. "$(dirname "$0")/python_env.sh"
if ! zelko_select_python >/dev/null && [ -z "${ZELKO_PYTHON:-}" ] && command -v apt-get >/dev/null 2>&1 &&
   ! python3 -c 'import ensurepip' >/dev/null 2>&1; then
  # Debian's python3 makes virtual environments only with this package.
  echo "bootstrap: installing python3-venv"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends python3-venv >/dev/null
fi
zelko_prepare_python || exit 1
zelko_use_python || exit 1
if ! command -v moto_server >/dev/null 2>&1; then
  echo "bootstrap: moto_server is not on PATH (it comes with the moto package of $ZELKO_PYTHON; install moto[server] there)" >&2
  exit 1
fi
echo "bootstrap: machine ready"
