#!/usr/bin/env bash
# Measures the program against its speed and memory goals and against the floors beside it, and
# writes docs/performance.md with a plot of cycle time against line speed (docs/cycle-vs-speed.png).
#
#   bash scripts/perf-report.sh [--quick]
#
# Everything runs in one go from a release build of its own (build-release), each benchmark
# pinned to one core with taskset so that it does not wander between the cores mid-run. Beside
# the program the same run measures its floors: the line's (in the benchmarks), and the start of
# an empty Qt Widgets dialog of the main window's size; and the program of the reference commit
# below, built apart (build-baseline), for the CPU time and the instructions one read costs. The
# machine's load before and during the run is recorded in the report: on a shared machine the
# figures are what that load let them be.
#
# --quick is a check of the script, for CI: short benchmarks on the plain build (build), the
# reference tree configured but not built or measured, no callgrind, and the report goes to
# build/perf-quick instead of docs/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

quick=0
[ "${1:-}" = "--quick" ] && quick=1
# The build that the program's own cost is set beside.
reference=${KELVO_PERF_REFERENCE:-5c0d6fb}

bash scripts/deps.sh >/dev/null

python=/usr/bin/python3
[ -x "$python" ] || python=python3
core=$(( $(nproc) > 1 ? 1 : 0 ))
pin=(taskset -c "$core")
out=$(mktemp -d)
trap 'rm -rf "$out"; [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true' EXIT
# The reference tree is built below this one: with the base directory the two share the cache.
export CCACHE_BASEDIR=$root

targets=(bench_link_transaction bench_monitor_poll bench_graph bench_empty_window Kelvo KelvoLink KelvoMedia)
release_flags=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVO_BUILD_TESTS=OFF
  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG"
  -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
# The reference program's tree with this tree's benchmarks, configured, so that both are measured
# alike; "$out/reference" names it once it is there. A clone without the reference commit has
# none, and the report says so.
configure_reference() {
  local base=build-baseline/src commit
  commit=$(git rev-parse --verify --quiet "$reference^{commit}" || true)
  [ -n "$commit" ] || return 0
  if [ "$(cat "$base/.commit" 2>/dev/null)" != "$commit" ]; then
    rm -rf "$base"
    mkdir -p "$base"
    git archive "$commit" | tar -x -C "$base"
    echo "$commit" >"$base/.commit"
  fi
  # Copied only where it differs, so that an unchanged benchmark is not built again.
  diff -rq bench "$base/bench" >/dev/null 2>&1 || { rm -rf "$base/bench"; cp -r bench "$base/bench"; }
  cmake -S "$base" -B "$base/build-release" "${release_flags[@]}" >/dev/null
  git rev-parse --short "$reference" >"$out/reference"
}

if [ $quick = 1 ]; then
  echo "== the plain build (build)"
  [ -f build/CMakeCache.txt ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache >/dev/null
  cmake --build build -j "$(nproc)" --target "${targets[@]}"
  bin=build/bin
  docs_out=$root/build/perf-quick
  mkdir -p "$docs_out"
  echo quick >"$out/quick"
  # Not built or measured here, but configured: benchmarks that the reference tree cannot take
  # fail this run, not only the full report's.
  echo "== reference tree $reference (build-baseline), configured only"
  configure_reference
  rm -f "$out/reference"
else
  echo "== release build (build-release)"
  # -O2 rather than CMake's -O3: GCC 12 at -O3 reports a false -Wrestrict inside libstdc++'s
  # string code, which -Werror turns into a failed build.
  cmake -S . -B build-release "${release_flags[@]}" >/dev/null
  cmake --build build-release -j "$(nproc)" --target "${targets[@]}"
  bin=build-release/bin
  docs_out=$root/docs
  echo "== reference build $reference (build-baseline)"
  configure_reference
  if [ -s "$out/reference" ]; then
    cmake --build build-baseline/src/build-release -j "$(nproc)" --target bench_monitor_poll KelvoLink
  fi
fi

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

if [ $quick = 1 ]; then transactions=12; poll_seconds=3; silent_seconds=6; graph_time=0.1; starts=3; cost_seconds=3; cost_rounds=1; poll_rounds=1
else transactions=60; poll_seconds=12; silent_seconds=18; graph_time=0.5; starts=10; cost_seconds=10; cost_rounds=5; poll_rounds=3; fi
have_reference() { [ -s "$out/reference" ]; }
reference_bin=build-baseline/src/build-release/bin

echo "== one read, one write, a poll cycle of reads; libmodbus beside"
"${pin[@]}" "$bin/bench_link_transaction" "$transactions" | tee "$out/transaction"

# The poll cycle too moves with the host's load from minute to minute: the program and the
# reference take turns, round after round (the relay that answers nothing only in the first), and
# the report takes each one's median round.
for round in $(seq "$poll_rounds"); do
  [ "$round" = 1 ] && silent=$silent_seconds || silent=0
  echo "== the program polling: cycle, CPU, memory, input (round $round of $poll_rounds)"
  "${pin[@]}" "$bin/bench_monitor_poll" "$poll_seconds" "$silent" | tee -a "$out/poll"
  if have_reference; then
    echo "== the reference program polling (round $round of $poll_rounds)"
    "${pin[@]}" "$reference_bin/bench_monitor_poll" "$poll_seconds" "$silent" | tee -a "$out/reference-poll"
  fi
done

# On a virtual machine the CPU time of a wake-up follows the host's load from minute to minute:
# the two builds take turns, round after round, and the report takes each one's median.
echo "== CPU time of one read, the program and the reference taking turns ($cost_rounds rounds)"
for _ in $(seq "$cost_rounds"); do
  for baud in 19200 9600 2400; do
    "${pin[@]}" "$bin/bench_monitor_poll" --cost "$cost_seconds" "$baud" | tee -a "$out/cost"
    if have_reference; then
      "${pin[@]}" "$reference_bin/bench_monitor_poll" --cost "$cost_seconds" "$baud" | tee -a "$out/reference-cost"
    fi
  done
done

# Instructions do not depend on the machine's load: the figure to trust on a shared machine.
if [ $quick = 0 ]; then
  echo "== instructions of one read under callgrind"
  count_instructions() { # program, label
    local dir
    dir=$(mktemp -d "$out/callgrind.XXXX")
    (cd "$dir" && valgrind --tool=callgrind --callgrind-out-file="$dir/callgrind.out.%p" \
      "$root/$1" --cost 10 9600 >"$dir/stdout" 2>"$dir/stderr") || true
    local reads ir
    reads=$(awk '/^row cost/{print $4}' "$dir/stdout")
    # The dump "polling" of the benchmark's own process (the relay's process dumps nothing).
    ir=$(grep -l '^desc: Trigger: Client Request: polling' "$dir"/callgrind.out.* 2>/dev/null |
      xargs -r awk '/^summary:/{print $2}' | head -n 1)
    echo "$2 ${reads:-0} ${ir:-0}" | tee -a "$out/instructions"
  }
  count_instructions "$bin/bench_monitor_poll" program
  have_reference && count_instructions "$reference_bin/bench_monitor_poll" reference
fi

echo "== graph sample"
"${pin[@]}" "$bin/bench_graph" --benchmark_min_time="$graph_time" --benchmark_format=csv \
  --benchmark_filter='BM_AddValuesFourSeries' 2>/dev/null | tee "$out/graph"

echo "== start to the first painted window, the program and an empty dialog of its size, without and with one label (Xvfb)"
display=:$(( 90 + RANDOM % 100 ))
Xvfb "$display" -noreset -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.05; done
# Each saves a picture of its window once the window is up and painted; the time until that file
# exists, from the moment before the program is started, is the start-up time (it includes
# writing the picture, so it is an upper bound). They take turns, so that all meet the same load;
# the empty dialog takes the size of the program's first picture, and shows one label the third
# time: what the first text of any window costs (the fonts' first use) beside what Qt costs.
DISPLAY=$display QT_QPA_PLATFORM=xcb "$python" - "$bin/Kelvo" "$bin/bench_empty_window" "$starts" "${pin[@]}" \
  >"$out/start" <<'PY'
import os, struct, subprocess, sys, tempfile, time
program, empty, starts, pin = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]
home = tempfile.mkdtemp()

def start(command):
    shots = tempfile.mkdtemp()
    env = dict(os.environ, KELVO_SCREENSHOT_DIR=shots, XDG_CONFIG_HOME=home, XDG_RUNTIME_DIR=home)
    picture = os.path.join(shots, "main-window.png")
    begin = time.monotonic()
    process = subprocess.Popen(pin + command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while not os.path.exists(picture) and time.monotonic() - begin < 20:
        time.sleep(0.001)
    seen = time.monotonic()
    # The picture is written on after it appears: its size is read once it is whole (its last
    # chunk written), before the program is ended.
    while os.path.exists(picture) and time.monotonic() - seen < 5:
        with open(picture, "rb") as f:
            if f.read().endswith(b"IEND\xaeB`\x82"):
                break
        time.sleep(0.01)
    rss = 0
    try:
        with open(f"/proc/{process.pid}/status") as status:
            rss = next(int(l.split()[1]) for l in status if l.startswith("VmRSS:"))
    except (OSError, StopIteration):
        pass
    process.kill()
    process.wait()
    size = (0, 0)
    if os.path.exists(picture):
        with open(picture, "rb") as f:
            head = f.read(24)
        if len(head) == 24 and head[12:16] == b"IHDR":
            size = struct.unpack(">II", head[16:24])
    return ((seen - begin) * 1000.0 if os.path.exists(picture) else float("nan")), rss, size

size = (0, 0)
for _ in range(starts):
    ms, rss, shot = start([program])
    if shot != (0, 0):
        size = shot
    print(f"start {ms:.1f} {rss} {shot[0]}x{shot[1]}")
    ms, rss, shot = start([empty, str(size[0] or 640), str(size[1] or 480)])
    print(f"empty {ms:.1f} {rss} {shot[0]}x{shot[1]}")
    ms, rss, shot = start([empty, str(size[0] or 640), str(size[1] or 480), "Температура"])
    print(f"label {ms:.1f} {rss} {shot[0]}x{shot[1]}")
PY
cat "$out/start"
kill "$xvfb_pid" 2>/dev/null || true
xvfb_pid=
machine_state after

echo "== writing $docs_out/performance.md"
"$python" scripts/perf_report.py "$out" "$docs_out" docs
gnuplot "$out/plot.gp"
echo "$docs_out/performance.md and $docs_out/cycle-vs-speed.png written"
