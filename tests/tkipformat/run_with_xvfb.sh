#!/usr/bin/env bash
# Runs a wish script under a virtual X server of its own, started and stopped
# here, with a scratch directory as the script's last argument.
#   run_with_xvfb.sh WISH SCRIPT ARG...
# Exit 77 (skipped) only when Xvfb or wish is not installed; any other
# trouble fails. WISH_LD_PRELOAD, when set, is preloaded into wish alone (a
# sanitizer runtime for an instrumented extension), not into Xvfb or this
# script's helpers.
set -u

wish=$1
shift

if ! command -v Xvfb >/dev/null 2>&1; then
  echo "SKIP: Xvfb is not installed (Debian package xvfb); this Tk test needs a virtual X server" >&2
  exit 77
fi
if ! command -v "$wish" >/dev/null 2>&1; then
  echo "SKIP: wish '$wish' is not installed (Debian package tk8.6)" >&2
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tkipformat.XXXXXX") || exit 1
xvfb_pid=
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# With -displayfd the server picks a free display itself and writes its number
# once it accepts connections; the read waits for that line (or for the end
# the server's exit brings), however long a busy machine takes.
mkfifo "$work/display" || exit 1
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 \
  3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!

display=
read -r display <"$work/display"
if ! [[ "$display" =~ ^[0-9]+$ ]]; then
  echo "FAIL: Xvfb did not start; its log:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi

preload=()
if [ -n "${WISH_LD_PRELOAD:-}" ]; then
  preload=(env "LD_PRELOAD=$WISH_LD_PRELOAD")
fi
DISPLAY=":$display" timeout --kill-after=10 240 "${preload[@]}" "$wish" "$@" "$work"
status=$?
if [ "$status" -eq 124 ]; then
  echo "FAIL: $wish did not finish within 240 s" >&2
fi
exit "$status"
