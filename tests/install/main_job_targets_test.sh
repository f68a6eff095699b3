#!/usr/bin/env bash
# What the main job builds (the target `runnable`, scripts/main-job.sh) is what it runs: the
# program with its library, media module and help viewer, and the relay simulator; never
# kelvo-log, a test or a benchmark, whose compiles and packages a first look at the program does
# not need. Read from the build's own command list, so nothing is built.
#
#   main_job_targets_test.sh BUILD_DIR NINJA
set -euo pipefail
build=$1 ninja=$2
made=$("$ninja" -C "$build" -t commands runnable | grep -oE ' -o [^ ]+' | sed 's/^ -o //' | grep '^bin/' | sort -u)
failed=0
for needed in bin/Kelvo bin/libKelvoLink.so bin/libKelvoMedia.so bin/kelvo-help bin/kelvo-relay-sim; do
  grep -qx "$needed" <<<"$made" || { echo "the main job does not build $needed"; failed=1; }
done
unneeded=$(grep -E 'kelvo-log|_test$|bench_|fuzz_' <<<"$made" || true)
if [ -n "$unneeded" ]; then
  echo "the main job builds what it does not run:"
  echo "$unneeded"
  failed=1
fi
compiles=$("$ninja" -C "$build" -t commands runnable | grep -c -- ' -c ' || true)
echo "the main job builds: $(echo $made) ($compiles compiles)"
exit $failed
