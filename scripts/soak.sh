#!/usr/bin/env bash
# Runs the real Kelvo against a relay with faults on its line for a given time, driving the window
# with real input events and watching it from outside (accessibility bus, /proc), and ends with
# one summary line and PASS or FAIL.
#
#   bash scripts/soak.sh --minutes N [--build DIR]
#
# Under Xvfb when there is no display. Needs a build of Kelvo, libKelvoLink.so and
# kelvo-soak-relay in DIR/bin (default build).
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=2
build=build
while [ $# -gt 0 ]; do
  case "$1" in
    --minutes) minutes=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    *) echo "usage: bash scripts/soak.sh --minutes N [--build DIR]" >&2; exit 2 ;;
  esac
done
python=/usr/bin/python3
[ -x "$python" ] || python=python3
exec "$python" scripts/soak.py --minutes "$minutes" --bin "$build/bin"
