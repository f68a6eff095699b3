#!/usr/bin/env bash
# Everything CI checks: the tests that cross threads under ThreadSanitizer, each fuzzer for a
# fixed short time, and then every test under AddressSanitizer and UndefinedBehaviorSanitizer
# (the same optimised build as the program's, instrumented; the benchmarks are compiled too).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/deps.sh

jobs=$(nproc)
fuzz_seconds=${KELVO_FUZZ_SECONDS:-30}
export QT_QPA_PLATFORM=offscreen

configure() { # dir, extra cmake args...
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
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

echo "== sanitizer: thread"
configure build-tsan -DKELVO_SANITIZE=thread -DKELVO_BUILD_BENCH=OFF
cmake --build build-tsan -j "$jobs" --target threads_tests
TSAN_OPTIONS=halt_on_error=1 run_tests --test-dir build-tsan -j "$jobs" -L threads

echo "== fuzzers (${fuzz_seconds} s each)"
# The fuzzers CI runs, by name: the build must make exactly these, and a binary of another name
# left in build-fuzz/bin by an earlier build is not run.
fuzzers=(fuzz_link_answer fuzz_settings_file fuzz_sound_file)
CC=clang CXX=clang++ configure build-fuzz -DKELVO_FUZZ=ON -DKELVO_BUILD_TESTS=OFF -DKELVO_BUILD_BENCH=OFF
built=$(LC_ALL=C sort build-fuzz/fuzzers.txt)
named=$(printf '%s\n' "${fuzzers[@]}" | LC_ALL=C sort)
if [ "$built" != "$named" ]; then
  echo "the build makes the fuzzers: $(echo $built); this script runs: $(echo $named)." \
    "Name every fuzzer here." >&2
  exit 1
fi
cmake --build build-fuzz -j "$jobs" --target fuzzers
# Each fuzzer starts from the kept corpus and the inputs that once made it fail (tests/fuzz),
# copied so that the run grows its own corpus without writing into the checkout. What fails now
# is left in build-fuzz/found/<fuzzer>: keep it in tests/fuzz/regressions/<fuzzer>, and the
# ordinary tests replay it from then on. A fuzzer that ran no input has tested nothing: that fails.
for name in "${fuzzers[@]}"; do
  fuzzer=build-fuzz/bin/$name
  corpus=$(mktemp -d)
  found="$root/build-fuzz/found/$name"
  mkdir -p "$found"
  for kept in tests/fuzz/corpus/"$name" tests/fuzz/regressions/"$name"; do
    if [ -d "$kept" ]; then
      find "$kept" -maxdepth 1 -type f ! -name '.*' ! -name 'README*' -exec cp {} "$corpus"/ \;
    fi
  done
  echo "-- $name (starting from $(find "$corpus" -type f | wc -l) kept inputs)"
  if ! "$fuzzer" -max_total_time="$fuzz_seconds" -print_final_stats=0 -artifact_prefix="$found/" \
      "$corpus" >"$corpus.log" 2>&1; then
    tail -n 30 "$corpus.log"
    echo "$name failed; the input is in $found: keep it in tests/fuzz/regressions/$name" >&2
    rm -rf "$corpus" "$corpus.log"
    exit 1
  fi
  # libFuzzer ends with "Done <runs> runs in <s> second(s)".
  runs=$(sed -n 's/^Done \([0-9][0-9]*\) runs in .*/\1/p' "$corpus.log" | tail -n 1)
  if [ -z "$runs" ] || [ "$runs" -eq 0 ]; then
    tail -n 30 "$corpus.log"
    echo "$name ran no input (${runs:-no count reported})" >&2
    rm -rf "$corpus" "$corpus.log"
    exit 1
  fi
  grep -E "^#[0-9]+[[:space:]]+DONE" "$corpus.log" || true
  echo "$name: $runs inputs"
  rm -rf "$corpus" "$corpus.log"
done

echo "== all tests: address, undefined"
configure build-asan -DKELVO_SANITIZE=address,undefined
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_tests --test-dir build-asan -j "$jobs"

# The first README command as a new user runs it, headless: it must end with a picture of the
# window connected to the simulator (it fails when the simulator's temperatures are never read).
echo "== main job, headless"
shots=$root/build/screenshots
rm -f "$shots/connected-window.png"
env -u DISPLAY -u QT_QPA_PLATFORM KELVO_SCREENSHOT_DIR="$shots" KELVO_MAIN_JOB_SECONDS=3 bash scripts/main-job.sh
[ -s "$shots/connected-window.png" ]

echo "== the Debian package: install, start, remove"
bash scripts/package-check.sh build

# On the plain build that the main job made: its memory is the program's own, which an
# AddressSanitizer build (shadow memory, quarantined frees) would hide.
echo "== soak: two minutes of faults against the real program"
cmake --build build -j "$jobs" --target kelvo-soak-relay
bash scripts/soak.sh --minutes 2 --build build

# The performance report must run whole: a quick run on the plain build (short benchmarks, no
# reference build, its figures not judged) writes build/perf-quick/performance.md. A block of
# its own, which needs nothing from the stages above but the plain build they leave.
echo "== performance report, quick"
rm -f build/perf-quick/performance.md
bash scripts/perf-report.sh --quick
[ -s build/perf-quick/performance.md ]
