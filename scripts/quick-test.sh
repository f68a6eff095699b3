#!/usr/bin/env bash
# After an edit: rebuilds in a plain build directory what the edit touched (ninja rebuilds nothing
# else) and reruns the tests that use anything rebuilt: a test executable relinked, or a program,
# library or tool the test starts or loads (kelvo-log, Kelvo, libKelvoLink.so, kelvo-relay-sim...).
#
#   bash scripts/quick-test.sh [build dir, default build] [more ctest arguments...]
#
# The first run in a new build directory builds everything and runs every test; afterwards a
# one-line change to a .cpp of the program reruns only its own tests. The full check before
# a merge stays scripts/test-all.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build}
[ $# -eq 0 ] || shift

export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)

# The CMake file API's code model names each target's files and what it depends on.
query=$build/.cmake/api/v1/query/codemodel-v2
if [ ! -f "$build/CMakeCache.txt" ] || [ ! -f "$query" ] || [ ! -d "$build/.cmake/api/v1/reply" ]; then
  mkdir -p "$(dirname "$query")"
  touch "$query"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVO_BUILD_TESTS=ON -DKELVO_BUILD_LOG=ON >/dev/null
fi

# What was rebuilt since the build of the last run whose tests passed (a failed test runs again
# next time even when nothing changed), or in this build when there was none. The mark of a run
# is taken after its build: what that build made, its tests have just run.
stamp=$build/quick-test.stamp
touch "$stamp.before"
cmake --build "$build" -j "$jobs"
touch "$stamp.new"
since=$stamp
[ -f "$since" ] || since=$stamp.before

python=/usr/bin/python3
[ -x "$python" ] || python=python3
regex=$("$python" scripts/quick_test.py "$build" "$since")
if [ -n "$regex" ]; then
  ctest --test-dir "$build" -j "$((2 * jobs))" --output-on-failure -R "$regex" "$@"
else
  echo "quick-test: nothing was rebuilt, so no test is run"
fi
mv "$stamp.new" "$stamp"
