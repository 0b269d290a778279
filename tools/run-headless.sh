#!/usr/bin/env bash
# Inside Xvfb and a session bus: starts the shell, takes a screenshot once the
# window is up, and stops the shell cleanly (SIGTERM) on Ctrl+C.
set -euo pipefail
shell=$1
"$shell" &
pid=$!
trap 'kill -TERM "$pid" 2>/dev/null; wait "$pid"; exit 0' INT TERM
shot=${QV_SCREENSHOT:-$PWD/quorvale-screenshot.png}
for _ in $(seq 1 40); do
  sleep 0.5
  if xwininfo -root -tree 2>/dev/null | grep -q '"Quorvale"'; then
    sleep 3
    import -window root "$shot" && echo "Screenshot: $shot"
    break
  fi
done
echo "The shell runs (pid $pid). Press Ctrl+C to quit."
wait "$pid"
