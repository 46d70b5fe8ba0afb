#!/usr/bin/env bash
# Runs a command on a virtual X server of its own (xvfb-run, one screen of 1280 x 1024 at 24 bits), with Qt's
# xcb platform and no session bus (so Qt looks for none and leaves nothing behind that a leak check would
# count). The test suites that need a real X server run every test through this script.
# Usage: scripts/run-under-xvfb.sh COMMAND [ARGUMENTS...]
# Listing a suite's tests (--gtest_list_tests) needs no screen and runs the command as it is.
# Exit status: the command's; 77 (skipped) when xvfb-run or xauth is missing, except under CI=true, where
# that is a failure (1).
set -uo pipefail
for argument in "$@"; do
  if [ "$argument" = "--gtest_list_tests" ]; then exec "$@"; fi
done
if ! command -v xvfb-run >/dev/null || ! command -v xauth >/dev/null; then
  if [ "${CI:-}" = "true" ]; then
    echo "run-under-xvfb: xvfb-run or xauth is missing (packages xvfb, xauth)" >&2
    exit 1
  fi
  echo "run-under-xvfb: skipped, xvfb-run or xauth is not installed (packages xvfb, xauth)"
  exit 77
fi
export QT_QPA_PLATFORM=xcb DBUS_SESSION_BUS_ADDRESS=disabled:
unset WAYLAND_DISPLAY
# xvfb-run -a takes the first display number that looks free; two servers starting at the same moment can
# pick the same one, and then the later one fails to start. Only that failure is tried again.
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
status=1
for attempt in 1 2 3; do
  xvfb-run -a -s "-screen 0 1280x1024x24" "$@" 2>"$errors"
  status=$?
  cat "$errors" >&2
  if [ "$status" -ne 0 ] && grep -q "Xvfb failed to start" "$errors"; then
    echo "run-under-xvfb: the X server did not start (attempt $attempt), trying again" >&2
    sleep "$attempt"
    continue
  fi
  break
done
exit "$status"
