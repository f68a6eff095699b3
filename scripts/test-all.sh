#!/usr/bin/env bash
# Everything CI checks: the tests that cross threads under ThreadSanitizer, each fuzzer for a
# fixed short time, every test under AddressSanitizer and UndefinedBehaviorSanitizer (the same
# optimised build as the program's, instrumented), and on the plain build (the program as it
# ships, and the benchmarks, compiled but not run) the main job, the package and the soak.
# Each stage prints its wall time and the CPU time of what it ran, and the list comes again at
# the end (also when a stage fails).
#
#   KELVO_TEST_JOBS  ctest cases run side by side under each sanitizer (default: twice the
#                    cores). Most cases spend their time waiting for a line's bytes, a timer, a
#                    server or a browser: at one case a core, the address stage's cases used
#                    389 s of CPU in its 857 s on two cores, the thread stage's 110 s in 418 s.
#                    Every case waits for states, not for stretches of time, so a busier machine
#                    makes it slower, not wrong; the longest cases start first (kelvo_long_tests).
#   KELVO_FUZZ_STAGE_SECONDS  the fuzz stage's fuzzing time (default 50), shared among the fuzzers: they
#                    run as many at once as there are cores, each for its share of the stage
#   KELVO_FUZZ_SECONDS  each fuzzer's time instead of its share
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

jobs=$(nproc)
test_jobs=${KELVO_TEST_JOBS:-$((2 * jobs))}
fuzz_stage_seconds=${KELVO_FUZZ_STAGE_SECONDS:-50}
export QT_QPA_PLATFORM=offscreen

# The stages' times. `times` in this shell adds up every process it has waited for; it runs
# without a subshell, whose own count would start at nought.
timings=()
times_file=$(mktemp)
children_cpu() { # -> cpu: user + system seconds of the waited-for processes so far
  times >"$times_file"
  cpu=$(awk 'NR == 2 { split($1, u, /[ms]/); split($2, s, /[ms]/); print u[1] * 60 + u[2] + s[1] * 60 + s[2] }' "$times_file")
}
current_stage=
stage() { # title, command...
  local title=$1; shift
  current_stage=$title
  echo "== $title"
  local start=$EPOCHREALTIME before
  children_cpu
  before=$cpu
  "$@"
  children_cpu
  local line
  line=$(awk -v t="$title" -v w="$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { print b - a }')" \
    -v c="$(awk -v a="$before" -v b="$cpu" 'BEGIN { print b - a }')" \
    'BEGIN { printf "%-44s %6.0f s wall %7.0f s CPU", t, w, c }')
  timings+=("$line")
  current_stage=
  echo "-- $line"
}
report_timings() {
  local status=$?
  rm -f "$times_file"
  if ((${#timings[@]})) || [ -n "$current_stage" ]; then
    echo "== stages (wall: elapsed; CPU: user + system of the stage's processes)"
    ((${#timings[@]} == 0)) || printf '%s\n' "${timings[@]}"
    [ -z "$current_stage" ] || echo "$current_stage: FAILED"
  fi
  return $status
}
trap report_timings EXIT

configure() { # dir, extra cmake args...
  local dir=$1; shift
  mkdir -p "$dir"
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"$dir/configure.log" 2>&1 ||
    { cat "$dir/configure.log" >&2; return 1; }
}

# The four build directories are configured side by side (each configure runs on one core).
configure_all() {
  local pids=() failed=0 pid
  configure build-tsan -DKELVO_SANITIZE=thread -DKELVO_BUILD_BENCH=OFF & pids+=($!)
  CC=clang CXX=clang++ configure build-fuzz -DKELVO_FUZZ=ON -DKELVO_BUILD_TESTS=OFF -DKELVO_BUILD_BENCH=OFF &
  pids+=($!)
  # The benchmarks run only on the plain build, so only the plain build compiles them.
  configure build-asan -DKELVO_SANITIZE=address,undefined -DKELVO_BUILD_BENCH=OFF & pids+=($!)
  # The plain build serves the main job, the package, the soak and the benchmarks.
  # (kelvo-log named too: a build directory the main job made first has it off.)
  configure build -DKELVO_BUILD_TESTS=ON -DKELVO_BUILD_BENCH=ON -DKELVO_BUILD_LOG=ON & pids+=($!)
  for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
  return $failed
}

# ctest, then what it did not run. Each test executable already fails a skipped case when CI is
# set (tests/support/skip_under_ci.cpp); this catches whatever else ctest skips. By hand a skip is
# listed by ctest and the run goes on.
run_tests() { # ctest args...
  local log
  log=$(mktemp)
  ctest --output-on-failure "$@" | tee "$log"
  if grep -q '^The following tests did not run:' "$log" && [ -n "${CI:-}" ]; then
    echo "CI is set: every test must run, and the tests above did not" >&2
    rm -f "$log"
    exit 1
  fi
  rm -f "$log"
}

# The fuzzers CI runs, by name: the build must make exactly these, and a binary of another name
# left in build-fuzz/bin by an earlier build is not run.
fuzzers=(fuzz_link_answer fuzz_settings_file fuzz_sound_file fuzz_network_address fuzz_rfc2217_stream
  fuzz_mbap_stream fuzz_http_request fuzz_web_config fuzz_history_reader fuzz_scenario)
# Each fuzzer's share of the stage: the fuzzers run in rounds of as many as there are cores.
fuzz_rounds=$(((${#fuzzers[@]} + jobs - 1) / jobs))
fuzz_seconds=${KELVO_FUZZ_SECONDS:-$((fuzz_stage_seconds / fuzz_rounds > 5 ? fuzz_stage_seconds / fuzz_rounds : 5))}
check_fuzzer_names() {
  local built named
  built=$(LC_ALL=C sort build-fuzz/fuzzers.txt)
  named=$(printf '%s\n' "${fuzzers[@]}" | LC_ALL=C sort)
  if [ "$built" != "$named" ]; then
    echo "the build makes the fuzzers: $(echo $built); this script runs: $(echo $named)." \
      "Name every fuzzer here." >&2
    return 1
  fi
}

# Each fuzzer starts from the kept corpus and the inputs that once made it fail (tests/fuzz),
# copied so that the run grows its own corpus without writing into the checkout. What fails now
# is left in build-fuzz/found/<fuzzer>: keep it in tests/fuzz/regressions/<fuzzer>, and the
# ordinary tests replay it from then on. A fuzzer that ran no input has tested nothing: that fails.
# Its output goes to build-fuzz/<fuzzer>.log; the verdict comes after all have run.
run_fuzzer() { # name
  local name=$1 corpus found log kept
  corpus=$(mktemp -d)
  found="$root/build-fuzz/found/$name"
  log="$root/build-fuzz/$name.log"
  mkdir -p "$found"
  for kept in tests/fuzz/corpus/"$name" tests/fuzz/regressions/"$name"; do
    if [ -d "$kept" ]; then
      find "$kept" -maxdepth 1 -type f ! -name '.*' ! -name 'README*' -exec cp -t "$corpus" {} +
    fi
  done
  echo "$(find "$corpus" -type f | wc -l) kept inputs" >"$log.start"
  local status=0
  "build-fuzz/bin/$name" -max_total_time="$fuzz_seconds" -print_final_stats=0 -artifact_prefix="$found/" \
    "$corpus" >"$log" 2>&1 || status=$?
  rm -rf "$corpus"
  return $status
}

# Each fuzzer is single-threaded: as many run at once as there are cores, each for its full time.
run_fuzzers() {
  local i name failed=0 pids=() statuses=() runs
  for ((i = 0; i < ${#fuzzers[@]}; i += jobs)); do
    pids=()
    for name in "${fuzzers[@]:i:jobs}"; do
      run_fuzzer "$name" &
      pids+=($!)
    done
    statuses=()
    for pid in "${pids[@]}"; do
      if wait "$pid"; then statuses+=(0); else statuses+=(1); fi
    done
    local j=0
    for name in "${fuzzers[@]:i:jobs}"; do
      local log="$root/build-fuzz/$name.log" found="$root/build-fuzz/found/$name"
      echo "-- $name (starting from $(cat "$log.start"))"
      rm -f "$log.start"
      if [ "${statuses[j]}" -ne 0 ]; then
        tail -n 30 "$log"
        echo "$name failed; the input is in $found: keep it in tests/fuzz/regressions/$name" >&2
        failed=1
      else
        # libFuzzer ends with "Done <runs> runs in <s> second(s)".
        runs=$(sed -n 's/^Done \([0-9][0-9]*\) runs in .*/\1/p' "$log" | tail -n 1)
        if [ -z "$runs" ] || [ "$runs" -eq 0 ]; then
          tail -n 30 "$log"
          echo "$name ran no input (${runs:-no count reported})" >&2
          failed=1
        else
          grep -E "^#[0-9]+[[:space:]]+DONE" "$log" || true
          echo "$name: $runs inputs"
        fi
      fi
      j=$((j + 1))
    done
  done
  return $failed
}

# The first README command as a new user runs it, headless: it must end with a picture of the
# window connected to the simulator (it fails when the simulator's temperatures are never read).
main_job() {
  local shots=$root/build/screenshots
  rm -f "$shots/connected-window.png"
  env -u DISPLAY -u QT_QPA_PLATFORM KELVO_SCREENSHOT_DIR="$shots" KELVO_MAIN_JOB_SECONDS=3 bash scripts/main-job.sh
  [ -s "$shots/connected-window.png" ]
}

stage "packages" bash scripts/deps.sh
stage "configure (four build directories)" configure_all

stage "build: thread (the tests labelled threads)" cmake --build build-tsan -j "$jobs" --target threads_tests
TSAN_OPTIONS=halt_on_error=1 stage "tests: thread" run_tests --test-dir build-tsan -j "$test_jobs" -L threads

build_fuzzers() { check_fuzzer_names && cmake --build build-fuzz -j "$jobs" --target fuzzers; }
stage "build: fuzzers" build_fuzzers
stage "fuzzers (${fuzz_seconds} s each, ${jobs} at once)" run_fuzzers

stage "build: address,undefined (all but benchmarks)" cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=$root/tests/support/lsan.supp UBSAN_OPTIONS=print_stacktrace=1 \
  stage "tests: address,undefined" run_tests --test-dir build-asan -j "$test_jobs"

# The program as it ships: what the main job and the package install, the soak's relay, and the
# benchmarks (compiled here so that they keep compiling; they run in scripts/perf-report.sh).
stage "build: plain (program, soak relay, benchmarks)" \
  cmake --build build -j "$jobs" --target installable kelvo-soak-relay benchmarks
stage "main job, headless" main_job
stage "the Debian package: install, start, remove" bash scripts/package-check.sh build
# On the plain build that the main job made: its memory is the program's own, which an
# AddressSanitizer build (shadow memory, quarantined frees) would hide. Two minutes on the serial
# line and, side by side, two minutes over one network line (KELVO_SOAK_NETWORK: socket, rfc2217
# or modbus-tcp; rfc2217 by default, ser2net's Telnet mode in front of the relay); each prints its
# own lines when both are over.
soak_both() {
  local network=${KELVO_SOAK_NETWORK:-rfc2217} serial_log network_log status=0 serial_pid network_pid
  serial_log=$(mktemp)
  network_log=$(mktemp)
  bash scripts/soak.sh --minutes 2 --build build >"$serial_log" 2>&1 &
  serial_pid=$!
  bash scripts/soak.sh --minutes 2 --build build --transport "$network" >"$network_log" 2>&1 &
  network_pid=$!
  wait "$serial_pid" || status=1
  wait "$network_pid" || status=1
  echo "-- serial line"
  cat "$serial_log"
  echo "-- network line ($network)"
  cat "$network_log"
  rm -f "$serial_log" "$network_log"
  return $status
}
stage "soak: two minutes of faults, serial and network side by side" soak_both

# The performance report must run whole: a quick run on the plain build (short benchmarks, no
# reference build, its figures not judged) writes build/perf-quick/performance.md.
perf_quick() {
  rm -f build/perf-quick/performance.md
  bash scripts/perf-report.sh --quick
  [ -s build/perf-quick/performance.md ]
}
stage "performance report, quick (a check that it runs)" perf_quick
