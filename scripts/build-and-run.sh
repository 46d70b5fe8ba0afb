#!/usr/bin/env bash
# Installs what is needed, builds the programs optimised and starts the main program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_TESTS=OFF
cmake --build "$build"
if [ -x "$build/frontend/quvex" ]; then
  exec "$build/frontend/quvex" "$@"
fi
echo "The engine libraries are built; the desktop program is not part of this build yet."
