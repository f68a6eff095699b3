#!/usr/bin/env bash
# Measures the program against its speed and memory goals and writes docs/performance.md with a
# plot of cycle time against line speed (docs/cycle-vs-speed.png).
#
#   bash scripts/perf-report.sh [--quick]
#
# Everything runs in one go from a release build of its own (build-release), each benchmark
# pinned to one core with taskset so that it does not wander between the cores mid-run. The
# machine's load before and during the run is recorded in the report: on a shared machine the
# figures are what that load let them be. --quick runs shorter benchmarks (a check of the script).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

quick=0
[ "${1:-}" = "--quick" ] && quick=1

bash scripts/deps.sh >/dev/null

python=/usr/bin/python3
[ -x "$python" ] || python=python3
core=$(( $(nproc) > 1 ? 1 : 0 ))
pin=(taskset -c "$core")
out=$(mktemp -d)
trap 'rm -rf "$out"; [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true' EXIT

echo "== release build (build-release)"
# -O2 rather than CMake's -O3: GCC 12 at -O3 reports a false -Wrestrict inside libstdc++'s string
# code, which -Werror turns into a failed build.
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVO_BUILD_TESTS=OFF \
  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache >/dev/null
cmake --build build-release -j "$(nproc)" \
  --target bench_link_transaction bench_monitor_poll bench_graph Kelvo KelvoLink
bin=build-release/bin

# The machine's own state: load averages, and how busy the cores were over a few seconds.
machine_state() { # label
  local a b
  a=$(awk '/^cpu /{print $2+$3+$4+$6+$7+$8, $5}' /proc/stat)
  sleep 5
  b=$(awk '/^cpu /{print $2+$3+$4+$6+$7+$8, $5}' /proc/stat)
  echo "$1 $(cut -d' ' -f1-3 /proc/loadavg) $a $b" >>"$out/machine"
}

machine_state before
date -u '+%Y-%m-%d %H:%M UTC' >"$out/date"
{ nproc; grep -m1 'model name' /proc/cpuinfo | cut -d: -f2-; } >"$out/cpu"

if [ $quick = 1 ]; then transactions=12; poll_seconds=3; graph_time=0.1; starts=3
else transactions=60; poll_seconds=12; graph_time=0.5; starts=10; fi

echo "== one read, one write, a poll cycle of reads; libmodbus beside"
"${pin[@]}" "$bin/bench_link_transaction" "$transactions" | tee "$out/transaction"

echo "== the program polling: cycle, CPU, memory, input"
"${pin[@]}" "$bin/bench_monitor_poll" "$poll_seconds" | tee "$out/poll"

echo "== one graph sample"
"${pin[@]}" "$bin/bench_graph" --benchmark_min_time="$graph_time" --benchmark_format=csv \
  --benchmark_filter='BM_AddValuesFourSeries' 2>/dev/null | tee "$out/graph"

echo "== start to the first painted window (Xvfb)"
display=:$(( 90 + RANDOM % 100 ))
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.05; done
# The program saves a picture of its window once the window is up and painted; the time until
# that file exists, from the moment before the program is started, is the start-up time (it
# includes writing the picture, so it is an upper bound).
DISPLAY=$display QT_QPA_PLATFORM=xcb "$python" - "$bin/Kelvo" "$starts" "${pin[@]}" >"$out/start" <<'PY'
import os, subprocess, sys, tempfile, time
program, starts, pin = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
home = tempfile.mkdtemp()
times = []
for _ in range(starts):
    shots = tempfile.mkdtemp()
    env = dict(os.environ, KELVO_SCREENSHOT_DIR=shots, XDG_CONFIG_HOME=home, XDG_RUNTIME_DIR=home)
    picture = os.path.join(shots, "main-window.png")
    begin = time.monotonic()
    process = subprocess.Popen(pin + [program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while not os.path.exists(picture) and time.monotonic() - begin < 20:
        time.sleep(0.001)
    seen = time.monotonic()
    rss = 0
    try:
        with open(f"/proc/{process.pid}/status") as status:
            rss = next(int(l.split()[1]) for l in status if l.startswith("VmRSS:"))
    except (OSError, StopIteration):
        pass
    process.kill()
    process.wait()
    times.append((seen - begin) * 1000.0 if os.path.exists(picture) else float("nan"))
    print(f"start {times[-1]:.1f} {rss}")
PY
cat "$out/start"
kill "$xvfb_pid" 2>/dev/null || true
xvfb_pid=
machine_state after

echo "== writing docs/performance.md"
"$python" scripts/perf_report.py "$out" docs
gnuplot "$out/plot.gp"
echo "docs/performance.md and docs/cycle-vs-speed.png written"
