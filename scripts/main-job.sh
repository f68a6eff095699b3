#!/usr/bin/env bash
# The main job: builds everything and runs the relay simulator on a pseudo-terminal linked as
# COM1 (the port of the default settings) in a port directory of its own, so a user's own links
# are never touched. Stop it with Ctrl+C.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/deps.sh
cmake -S "$root" -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"

portdir=$(mktemp -d /tmp/kelvo-ports.XXXXXX)
trap 'rm -rf "$portdir"' EXIT
echo "Relay simulator: port directory $portdir (point XDG_CONFIG_HOME at a folder whose kelvo/ports is this one)"
build/bin/kelvo-relay-sim --com 1 --port-dir "$portdir" --baud 2400
