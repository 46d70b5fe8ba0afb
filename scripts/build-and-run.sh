#!/usr/bin/env bash
# Installs what is needed, builds the programs optimised and starts the main program. Without a desktop
# (no DISPLAY or WAYLAND_DISPLAY) it makes a smoke run instead: quvex starts under xvfb-run until its start
# screen shows, and ends again.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_TESTS=OFF
cmake --build "$build"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$build/quvex" "$@"
fi
bash scripts/smoke-run.sh "$build"
echo "No desktop here, so quvex ran once without a screen. On a desktop session, start it with:"
echo "    $(pwd)/$build/quvex"
