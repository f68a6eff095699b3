#!/usr/bin/env bash
# Runs the whole test suite of a build several times in a row while busy processes keep the
# cores loaded, to find tests whose margins do not hold on a loaded machine.
#
#   bash scripts/suite-under-load.sh [build dir, default build] [runs, default 3] [busy processes, default 2]
#
# The busy processes run at nice 10, so that a shared machine stays usable: the tests still feel
# them wherever they sleep and wake, and in every gap between their own threads' work. Each
# run's ctest output is kept in <build dir>/under-load-<n>.log.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-3}
busy=${3:-2}

export QT_QPA_PLATFORM=offscreen
pids=()
stop_load() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done; }
trap stop_load EXIT
for _ in $(seq "$busy"); do
  nice -n 10 bash -c 'while :; do :; done' &
  pids+=($!)
done

failed=0
for run in $(seq "$runs"); do
  log="$build/under-load-$run.log"
  echo "== run $run of $runs under $busy busy processes"
  if ctest --test-dir "$build" --output-on-failure >"$log" 2>&1; then
    tail -n 3 "$log"
  else
    failed=1
    grep -E '^\s*[0-9]+ - .*\((Failed|Timeout|SEGFAULT|Subprocess aborted|Exception|Not Run)' "$log" || true
    tail -n 3 "$log"
  fi
done
exit $failed
