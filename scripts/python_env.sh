# The Python interpreter that runs the local AWS emulator and the terminal tests; sourced by
# bootstrap.sh, run.sh and test.sh.
#
# ZELKO_PYTHON, when set, is used as it is. Otherwise the first of python3 on PATH and the
# virtual environment below that has every module wins; bootstrap.sh makes that environment
# when neither has them.

ZELKO_PY_MODULES=(moto boto3 pexpect)
# Versions known to work with the fixture; moto's server extra brings moto_server.
ZELKO_PY_REQUIREMENTS=("moto[server]==5.2.1" "boto3==1.43.11" "pexpect==4.8.0")
ZELKO_VENV=${ZELKO_VENV:-${XDG_CACHE_HOME:-$HOME/.cache}/zelko-venv}

# Prints the modules that interpreter $1 cannot import (nothing when it has them all); fails
# when $1 is not an interpreter that runs.
zelko_missing_modules() {
  "$1" - "${ZELKO_PY_MODULES[@]}" <<'PYEOF' 2>/dev/null
import importlib, sys
missing = []
for mod in sys.argv[1:]:
    try:
        importlib.import_module(mod)
    except Exception:
        missing.append(mod)
print(" ".join(missing))
PYEOF
}

# Prints the interpreter to use and succeeds, or prints the best candidate (or nothing) and fails.
zelko_select_python() {
  if [ -n "${ZELKO_PYTHON:-}" ]; then
    local chosen absent
    chosen=$(command -v "$ZELKO_PYTHON" 2>/dev/null) || { echo "$ZELKO_PYTHON"; return 1; }
    echo "$chosen"
    absent=$(zelko_missing_modules "$chosen") && [ -z "$absent" ]
    return
  fi
  local candidate missing
  for candidate in "$(command -v python3 2>/dev/null)" "$ZELKO_VENV/bin/python3"; do
    [ -n "$candidate" ] && [ -x "$candidate" ] || continue
    missing=$(zelko_missing_modules "$candidate") || continue
    if [ -z "$missing" ]; then
      echo "$candidate"
      return 0
    fi
  done
  command -v python3 2>/dev/null
  return 1
}

# Makes sure an interpreter with the modules exists: when neither ZELKO_PYTHON nor python3 nor
# the virtual environment has them, makes that environment and installs the pinned versions
# into it with pip. Says what it did, or exactly what to run when it could not.
zelko_prepare_python() {
  local chosen base absent quoted
  chosen=$(zelko_select_python) && return 0
  quoted=$(printf "'%s' " "${ZELKO_PY_REQUIREMENTS[@]}")
  if [ -n "${ZELKO_PYTHON:-}" ]; then
    if ! command -v "$ZELKO_PYTHON" >/dev/null 2>&1; then
      echo "bootstrap: ZELKO_PYTHON=$ZELKO_PYTHON is not a program; unset it or name a python3" >&2
    else
      echo "bootstrap: ZELKO_PYTHON=$chosen lacks the Python modules: $(zelko_missing_modules "$chosen")." \
        "Install them there ($chosen -m pip install ${quoted% }) or unset ZELKO_PYTHON" >&2
    fi
    return 1
  fi
  base=$(command -v python3 2>/dev/null) || {
    echo "bootstrap: python3 not found; install it (Debian: apt-get install python3 python3-venv) and run bash scripts/bootstrap.sh again" >&2
    return 1
  }
  absent=$(zelko_missing_modules "$base")
  echo "bootstrap: $base lacks the Python modules: ${absent:-?} (needed by the local AWS emulator and the tests)"
  if [ ! -x "$ZELKO_VENV/bin/python3" ]; then
    echo "bootstrap: making a virtual environment in $ZELKO_VENV"
    "$base" -m venv "$ZELKO_VENV" || {
      echo "bootstrap: $base could not make a virtual environment in $ZELKO_VENV (Debian: apt-get install python3-venv);" \
        "then run bash scripts/bootstrap.sh again, or set ZELKO_PYTHON to a python3 that has ${ZELKO_PY_MODULES[*]}" >&2
      return 1
    }
  fi
  echo "bootstrap: installing ${ZELKO_PY_REQUIREMENTS[*]} into $ZELKO_VENV with pip"
  "$ZELKO_VENV/bin/python3" -m pip install --disable-pip-version-check --quiet "${ZELKO_PY_REQUIREMENTS[@]}" || {
    echo "bootstrap: pip could not install them (is the Python package index reachable from here?)." \
      "Once it is, run: $ZELKO_VENV/bin/python3 -m pip install ${quoted% }" \
      "-- or set ZELKO_PYTHON to a python3 that has ${ZELKO_PY_MODULES[*]}" >&2
    return 1
  }
  chosen=$(zelko_select_python) || {
    echo "bootstrap: $ZELKO_VENV still lacks: $(zelko_missing_modules "$ZELKO_VENV/bin/python3")" >&2
    return 1
  }
  echo "bootstrap: the emulator and the tests use $chosen"
}

# Puts the chosen interpreter in ZELKO_PYTHON, and its folder first on PATH when it holds
# moto_server (as a virtual environment's does), for the scripts, CMake and the tests they run.
zelko_use_python() {
  local chosen
  chosen=$(zelko_select_python) || {
    echo "zelko: no Python with ${ZELKO_PY_MODULES[*]} (tried ${ZELKO_PYTHON:-python3 and $ZELKO_VENV}); run: bash scripts/bootstrap.sh" >&2
    return 1
  }
  export ZELKO_PYTHON="$chosen"
  local folder
  folder=$(dirname "$chosen")
  if [ -x "$folder/moto_server" ]; then
    case ":$PATH:" in
      *":$folder:"*) ;;
      *) export PATH="$folder:$PATH" ;;
    esac
  fi
}
