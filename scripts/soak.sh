#!/usr/bin/env bash
# Runs the real Kelvo against a relay with faults on its line for a given time, driving the window
# with real input events and watching it from outside (accessibility bus, /proc), and ends with
# one summary line and PASS or FAIL.
#
#   bash scripts/soak.sh --minutes N [--build DIR]
#
# Without --build it installs what is missing (scripts/deps.sh) and makes a plain build of what
# it runs (Kelvo, libKelvoLink.so, libKelvoMedia.so, kelvo-soak-relay) in build/, as the main job
# does. With --build DIR it runs what is already built in DIR/bin. Under Xvfb when there is no
# display. KELVO_SOAK_TRACE=1 prints every look at the window and keeps the run's directory (the
# relay's output lists every request it heard).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
minutes=2
build=
while [ $# -gt 0 ]; do
  case "$1" in
    --minutes) minutes=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    *) echo "usage: bash scripts/soak.sh --minutes N [--build DIR]" >&2; exit 2 ;;
  esac
done
if [ -z "$build" ]; then
  build=build
  bash scripts/deps.sh
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  cmake --build "$build" -j "$(nproc)" --target Kelvo KelvoLink KelvoMedia kelvo-soak-relay
fi
for program in Kelvo libKelvoLink.so libKelvoMedia.so kelvo-soak-relay; do
  [ -e "$build/bin/$program" ] || { echo "soak: $build/bin/$program is missing; build it, or leave out --build" >&2; exit 2; }
done
# The distribution's Python, which has the accessibility bus's bindings (python3-pyatspi).
python=/usr/bin/python3
[ -x "$python" ] || python=python3
exec "$python" scripts/soak.py --minutes "$minutes" --bin "$build/bin"
