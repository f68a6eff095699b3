#!/usr/bin/env bash
# The main job: builds everything, starts the relay simulator on a pseudo-terminal linked as COM1
# (the port of the default settings) in a port directory of its own, so a user's own links are
# never touched, and runs Kelvo beside it. Closing Kelvo stops the simulator. On a machine
# without a display both run under Xvfb and a screenshot of the window is saved.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/deps.sh
cmake -S "$root" -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"

# The program finds COM<n> in $XDG_CONFIG_HOME/kelvo/ports; this run gets a directory of its own.
config=$(mktemp -d /tmp/kelvo-demo.XXXXXX)
portdir=$config/kelvo/ports
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$config"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

build/bin/kelvo-relay-sim --com 1 --port-dir "$portdir" --baud 2400 &
pids+=($!)
for _ in $(seq 50); do [ -L "$portdir/COM1" ] && break; sleep 0.1; done

if [ -z "${DISPLAY:-}" ]; then
  display=99
  while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
  Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  export DISPLAY=":$display"
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
  shots=${KELVO_SCREENSHOT_DIR:-/tmp/kelvo-screenshots}
  mkdir -p "$shots"
  export KELVO_SCREENSHOT_DIR=$shots
  echo "No display: Kelvo runs under Xvfb on $DISPLAY; its window is saved as $shots/main-window.png"
  echo "Press Ctrl+C to stop."
fi

XDG_CONFIG_HOME=$config build/bin/Kelvo &
kelvo=$!
pids+=("$kelvo")
if [ -n "${KELVO_SCREENSHOT_DIR:-}" ]; then
  for _ in $(seq 100); do [ -s "$KELVO_SCREENSHOT_DIR/main-window.png" ] && break; sleep 0.1; done
  [ -s "$KELVO_SCREENSHOT_DIR/main-window.png" ] && echo "Screenshot: $KELVO_SCREENSHOT_DIR/main-window.png"
fi
wait "$kelvo" || true
