# bash completion for zelko, loaded by bash-completion the first time zelko is completed.
# The script is written by the installed zelko itself at that moment, so the environments and
# roles it offers are those of the person at the keyboard, never those of whoever built the
# package; names after --prefix are asked of zelko on every Tab.
if command -v zelko >/dev/null 2>&1; then
  eval "$(zelko completion bash 2>/dev/null)"
fi
