#!/usr/bin/env bash
# Smoke run of the desktop program: starts BUILD/quvex without a desktop (under xvfb-run), with a home folder,
# settings and runtime folder of its own (the language already chosen), waits until the start screen is shown
# (its log line "TMenuForm.ChooseAction"), then ends the program by its process id.
# Usage: scripts/smoke-run.sh BUILD   (the build tree, which is the program folder)
# Exit status 0 when the start screen came up; 77 when xvfb-run is missing outside CI; 1 otherwise.
set -euo pipefail
build=$(cd "${1:?usage: smoke-run.sh BUILD}" && pwd)
program=$build/quvex
[ -x "$program" ] || { echo "smoke run: $program is not built" >&2; exit 1; }
if ! command -v xvfb-run >/dev/null; then
  if [ "${CI:-}" = "true" ]; then echo "smoke run: xvfb-run is missing (package xvfb)" >&2; exit 1; fi
  echo "smoke run: skipped, xvfb-run is not installed (package xvfb)"
  exit 77
fi

work=$(mktemp -d)
pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/Quillavet"
chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
# The user's settings with the language chosen, so that the first start asks nothing.
printf '[lang]\r\nlocale=en\r\n' > "$work/user.ini"
"$build/frontend/qv_scramble_ini" "$work/user.ini" "$XDG_CONFIG_HOME/Quillavet/quvex.ini"

log=$work/quvex_log.txt
xvfb-run -a -s "-screen 0 1280x1024x24" \
  sh -c 'echo $$ > "$1"; shift; exec "$@"' sh "$work/pid" "$program" -logfile "$log" -constantflush \
  > "$work/output.txt" 2>&1 &
runner=$!
for _ in $(seq 1 600); do
  [ -s "$work/pid" ] && break
  sleep 0.1
done
pid=$(cat "$work/pid" 2>/dev/null || true)
shown=no
for _ in $(seq 1 1200); do
  if [ -f "$log" ] && grep -q "TMenuForm.ChooseAction" "$log"; then shown=yes; break; fi
  if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then break; fi
  sleep 0.1
done
if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
wait "$runner" 2>/dev/null || true
if [ "$shown" != yes ]; then
  echo "smoke run: quvex did not show its start screen" >&2
  tail -n 40 "$log" "$work/output.txt" >&2 2>/dev/null || true
  exit 1
fi
echo "smoke run: quvex started and showed its start screen (process $pid, ended again)."
