#!/usr/bin/env bash
# The main job: installs what the program and the simulator need (scripts/deps-program.sh; the
# tests' own packages come with scripts/test-all.sh), builds the program, starts the relay
# simulator playing its built-in day on a pseudo-terminal linked as the port the settings name (in
# a port directory of its own, so a user's own links are never touched), and starts Kelvo beside it.
#
# With a display, press "Подключиться" in the window. Without one, both run under Xvfb: the
# script presses "Подключиться" with the mouse as a user would, saves a picture of the connected
# window after a few seconds, prints its path and keeps running until interrupted (Ctrl+C).
# Closing Kelvo, or stopping the script, stops everything it started.
#
#   KELVO_SCREENSHOT_DIR   where the pictures go (default /tmp/kelvo-screenshots)
#   KELVO_MAIN_JOB_SECONDS stop by itself this many seconds after the picture (for CI)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/deps-program.sh
# A first build of its own leaves kelvo-log, the tests and the benchmarks out, and with them the
# packages they need, and carries no debugging information (on two cores 113 to 166 s to build,
# against 183 s with it, at the same -O2); an existing build directory keeps its own choice
# (scripts/test-all.sh turns them on). Either way only what this job runs is built.
if [ ! -f build/CMakeCache.txt ]; then
  cmake -S "$root" -B build -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DKELVO_BUILD_LOG=OFF -DKELVO_BUILD_TESTS=OFF -DKELVO_BUILD_BENCH=OFF >/dev/null
fi
cmake --build build -j "$(nproc)" --target runnable

# The line the settings name. A program in the build directory keeps Kelvo.dat beside itself;
# without one (the first start) the defaults hold: COM1, 2400 bit/s, 8N1, address 1.
le32() { # the record's int32 at a byte offset, from the settings value's hex digits
  local hex=${value:$(($1 * 2)):8}
  echo $((16#${hex:6:2}${hex:4:2}${hex:2:2}${hex:0:2}))
}
com=1 baud=2400 parity=none stop=1 address=1
value=
if [ -f build/bin/Kelvo.dat ]; then
  value=$(tr -d '\r' <build/bin/Kelvo.dat | sed -n 's/^[Ss][Ee][Tt][Tt][Ii][Nn][Gg][Ss]=//p' | head -n 1)
fi
if [[ ${#value} -eq 9490 && $value =~ ^[0-9A-Fa-f]+$ ]]; then
  bauds=(2400 4800 9600 19200) parities=(none even odd) stops=(1 2)
  port=$(le32 4708) b=$(le32 4712) s=$(le32 4720) p=$(le32 4724) a=$(($(le32 4728) & 255))
  ((port >= 0 && port < 20)) && com=$((port + 1))
  ((b >= 0 && b < 4)) && baud=${bauds[b]}
  ((s >= 0 && s < 2)) && stop=${stops[s]}
  ((p >= 0 && p < 3)) && parity=${parities[p]}
  ((a >= 1 && a <= 247)) && address=$a
fi

# The program finds COM<n> in $XDG_CONFIG_HOME/kelvo/ports; this run gets a directory of its own.
config=$(mktemp -d /tmp/kelvo-main-job.XXXXXX)
portdir=$config/kelvo/ports
log=$config/requests.log
pids=()
cleanup() {
  trap - EXIT INT TERM
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$config"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

build/bin/kelvo-relay-sim --day --com "$com" --baud "$baud" --parity "$parity" --stop-bits "$stop" \
  --address "$address" --port-dir "$portdir" --log "$log" &
pids+=($!)
for _ in $(seq 100); do [ -L "$portdir/COM$com" ] && break; sleep 0.1; done
[ -L "$portdir/COM$com" ] || { echo "main-job: the simulator did not start" >&2; exit 1; }

headless=
if [ -z "${DISPLAY:-}" ]; then
  headless=1
  # A display number in use may show no socket file (an abstract socket only), so a server that
  # ends at once is taken for that and the next number is tried; a display that answers is ours
  # only while our server holds its lock (the lock file names the server's process). -noreset:
  # the server does not start anew when the probe, its last client, goes, which is the moment
  # Kelvo connects.
  display=99
  while :; do
    if [ ! -e "/tmp/.X11-unix/X$display" ] && [ ! -e "/tmp/.X$display-lock" ]; then
      Xvfb ":$display" -noreset -screen 0 1280x1024x24 -nolisten tcp >"$config/xvfb.log" 2>&1 &
      xvfb=$!
      pids+=("$xvfb")
      for _ in $(seq 100); do
        DISPLAY=":$display" xdotool getdisplaygeometry >/dev/null 2>&1 &&
          [ "$(tr -d ' \n' <"/tmp/.X$display-lock" 2>/dev/null)" = "$xvfb" ] && break 2
        kill -0 "$xvfb" 2>/dev/null || break
        sleep 0.1
      done
      kill "$xvfb" 2>/dev/null || true
      wait "$xvfb" 2>/dev/null || true
    fi
    display=$((display + 1))
    ((display < 200)) || { echo "main-job: no display number free for Xvfb" >&2; exit 1; }
  done
  export DISPLAY=":$display"
  echo "No display: Kelvo and the simulator run under Xvfb on $DISPLAY."
fi

# -copy: this run is a session of its own, whatever other copy of Kelvo the user has open.
XDG_CONFIG_HOME=$config build/bin/Kelvo -copy &
kelvo=$!
pids+=("$kelvo")

if [ -z "$headless" ]; then
  echo "Kelvo is up beside the simulator on COM$com ($baud bit/s). Press \"Подключиться\"."
  echo "Requests the simulator answers are logged in $log. Close Kelvo or press Ctrl+C to stop."
  wait "$kelvo" || true
  exit 0
fi

# The main window by its title, once it is mapped.
window=
for _ in $(seq 300); do
  window=$(xdotool search --onlyvisible --name "Цифровое Температурное Реле Kelvo" 2>/dev/null | head -n 1 || true)
  [ -n "$window" ] && break
  if ! kill -0 "$kelvo" 2>/dev/null; then
    echo "main-job: Kelvo ended before its window showed" >&2
    echo "main-job: what Xvfb said:" >&2
    cat "$config/xvfb.log" >&2
    exit 1
  fi
  sleep 0.1
done
[ -n "$window" ] || { echo "main-job: Kelvo's window did not show" >&2; exit 1; }
sleep 1 # let it finish its first paint

# "Подключиться" (button 1026) lies at 154,336 77x22 of the window's 496x364 dialog units; the
# window's size in pixels gives the scale, whatever font the dialog got.
eval "$(xdotool getwindowgeometry --shell "$window")"
x=$(((154 * 2 + 77) * WIDTH / (496 * 2)))
y=$(((336 * 2 + 22) * HEIGHT / (364 * 2)))
xdotool mousemove --window "$window" "$x" "$y" click 1

# Connected when the simulator answers the program's reads of the temperatures.
for _ in $(seq 200); do
  grep -q 'register 354 quantity 1 -> -\?[0-9]\+  \[temperature of sensor 4\]' "$log" 2>/dev/null && break
  sleep 0.1
done
grep -q 'temperature of sensor 4' "$log" 2>/dev/null || { echo "main-job: Kelvo did not connect" >&2; exit 1; }
sleep 4 # a few seconds of readings, lamps and graph

shots=${KELVO_SCREENSHOT_DIR:-/tmp/kelvo-screenshots}
mkdir -p "$shots"
shot=$shots/connected-window.png
xwd -silent -id "$window" | xwdtopnm 2>/dev/null | pnmtopng >"$shot.part"
mv "$shot.part" "$shot"
echo "Screenshot of the connected window: $shot"
echo "Requests the simulator answers are logged in $log."

if [ -n "${KELVO_MAIN_JOB_SECONDS:-}" ]; then
  sleep "$KELVO_MAIN_JOB_SECONDS"
  kill -0 "$kelvo" || { echo "main-job: Kelvo ended by itself" >&2; exit 1; }
  exit 0
fi
echo "Press Ctrl+C to stop."
wait "$kelvo" || true
