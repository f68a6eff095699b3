#!/usr/bin/env bash
# Runs the real Kelvo against a relay with faults on its line for a given time, driving the window
# with real input events and watching it from outside (accessibility bus, /proc), and ends with
# one summary line and PASS or FAIL.
#
#   bash scripts/soak.sh --minutes N [--build DIR] [--transport serial|socket|rfc2217|modbus-tcp]
#                        [--inject swap-answers]
#
# Without --build it installs what is missing (scripts/deps.sh) and makes a plain build of what
# it runs (Kelvo, libKelvoLink.so, libKelvoMedia.so, kelvo-soak-relay) in build/, as the main job
# does. With --build DIR it runs what is already built in DIR/bin. Under Xvfb when there is no
# display. KELVO_SOAK_TRACE=1 prints every look at the window and keeps the run's directory (the
# relay's output lists every request it heard).
#
# --transport other than serial (the default) puts the relay behind a network line: Debian's ser2net
# in raw (socket) or RFC 2217 mode, or the simulator's Modbus TCP gateway, with a proxy in front that
# plays the network's faults (scripts/soak_network.py). That run has a network namespace of its own
# (unshare), where the proxy may drop packets without touching the machine's network. --inject
# swap-answers makes the proxy answer reads with another register's answers now and then: a test of
# the judge, which must then say FAIL.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
minutes=2
build=
transport=serial
inject=()
usage="usage: bash scripts/soak.sh --minutes N [--build DIR] [--transport serial|socket|rfc2217|modbus-tcp] [--inject swap-answers]"
while [ $# -gt 0 ]; do
  case "$1" in
    --minutes) minutes=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --transport) transport=$2; shift 2 ;;
    --inject) inject=(--inject "$2"); shift 2 ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
case "$transport" in
  serial | socket | rfc2217 | modbus-tcp) ;;
  *) echo "$usage" >&2; exit 2 ;;
esac
if [ "$transport" = serial ] && [ ${#inject[@]} -gt 0 ]; then
  echo "soak: --inject plays its fault on a network line: give --transport too" >&2
  exit 2
fi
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
if [ "$transport" = serial ]; then
  exec "$python" scripts/soak.py --minutes "$minutes" --bin "$build/bin"
fi
# A network namespace of the run's own, with its loopback up; as root by itself, otherwise in a user
# namespace of its own. ser2net resolves its listening address only where the host has an address
# besides the loopback's (getaddrinfo's AI_ADDRCONFIG): the namespace's loopback gets one of the
# documentation's (192.0.2.0/24), which nothing uses.
namespace=(unshare --net)
[ "$(id -u)" -eq 0 ] || namespace=(unshare --map-root-user --net)
exec "${namespace[@]}" -- sh -c 'ip link set lo up && ip addr add 192.0.2.1/32 dev lo && exec "$@"' soak \
  "$python" scripts/soak.py --minutes "$minutes" --bin "$build/bin" --transport "$transport" "${inject[@]}"
