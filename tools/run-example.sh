#!/usr/bin/env bash
# Installs what is missing, builds the shell and runs it on the example client
# runtime. Without a display it runs under Xvfb with its own session bus,
# leaves a screenshot and ends the shell cleanly on Ctrl+C.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
build=${QV_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target quorvale-desktop-shell
export QUORVALE_CLIENT_ROOT="$PWD/examples/client-runtime"
export QUORVALE_CLIENT_PYTHON=${QUORVALE_CLIENT_PYTHON:-/usr/bin/python3}
shell="$PWD/$build/quorvale-desktop-shell"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$shell"
fi
echo "No display: running the shell under Xvfb with its own D-Bus session bus."
exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- tools/run-headless.sh "$shell"
