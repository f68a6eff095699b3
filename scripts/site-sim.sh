#!/usr/bin/env bash
# A simulated site: 20 relay simulators of 3 relays each behind network addresses, 20 kelvo-log,
# one Prometheus with the shipped rules; prints the CPU and memory of each and what 1000 relays
# make. Options: see python3 scripts/site_sim.py --help (--transport pty runs the same site on
# pseudo-terminals, the serial line's figures to set the network lines' beside).
#
#   bash scripts/site-sim.sh [--minutes N] [--transport socket|modbus-tcp|pty] [--bin DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
exec python3 scripts/site_sim.py "$@"
