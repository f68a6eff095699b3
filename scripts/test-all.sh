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

echo "== sanitizer: thread"
configure build-tsan -DKELVO_SANITIZE=thread -DKELVO_BUILD_BENCH=OFF
cmake --build build-tsan -j "$jobs" --target threads_tests
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L threads

echo "== fuzzers (${fuzz_seconds} s each)"
CC=clang CXX=clang++ configure build-fuzz -DKELVO_FUZZ=ON -DKELVO_BUILD_TESTS=OFF -DKELVO_BUILD_BENCH=OFF
cmake --build build-fuzz -j "$jobs" --target fuzzers
# Each fuzzer starts from the kept corpus and the inputs that once made it fail (tests/fuzz),
# copied so that the run grows its own corpus without writing into the checkout. What fails now
# is left in build-fuzz/found/<fuzzer>: keep it in tests/fuzz/regressions/<fuzzer>, and the
# ordinary tests replay it from then on.
for fuzzer in build-fuzz/bin/fuzz_*; do
  [ -x "$fuzzer" ] || continue
  name=$(basename "$fuzzer")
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
  grep -E "^(#[0-9]+[[:space:]]+DONE|Done )" "$corpus.log" || tail -n 5 "$corpus.log"
  rm -rf "$corpus" "$corpus.log"
done

echo "== all tests: address, undefined"
configure build-asan -DKELVO_SANITIZE=address,undefined
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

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
