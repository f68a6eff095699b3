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
for fuzzer in build-fuzz/bin/fuzz_*; do
  [ -x "$fuzzer" ] || continue
  corpus=$(mktemp -d)
  echo "-- $(basename "$fuzzer")"
  "$fuzzer" -max_total_time="$fuzz_seconds" -print_final_stats=0 "$corpus" 2>&1 | tail -n 30
  rm -rf "$corpus"
done

echo "== all tests: address, undefined"
configure build-asan -DKELVO_SANITIZE=address,undefined
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"
