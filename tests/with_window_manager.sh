#!/usr/bin/env bash
# Runs a command on the current X display with a window manager (openbox) placing and focusing
# windows, as on a desktop. Use it on a display of the test's own.
set -euo pipefail
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
trap 'kill "$wm" 2>/dev/null || true; wait "$wm" 2>/dev/null || true' EXIT
# The window manager is there once it has announced itself on the root window.
announced=false
for _ in $(seq 1 600); do
  if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
    announced=true
    break
  fi
  sleep 0.1
done
if [ "$announced" != true ]; then
  echo "with_window_manager.sh: openbox did not come up within a minute" >&2
  exit 1
fi
# Tests that need a window manager know from this that they have one.
export ZENTOKA_WINDOW_MANAGER=openbox
"$@"
