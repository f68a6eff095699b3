#!/usr/bin/env bash
# A long run of one fuzzer, as docs/fuzzing.md records them: from copies of its kept inputs
# (tests/fuzz/corpus and tests/fuzz/regressions), at low priority, with libFuzzer's final
# statistics. Leaves in build-fuzz/long/<fuzzer>/ the run's corpus, its log, what failed (found/)
# and a summary: the inputs before and after, the times, the executions, the coverage.
#
#   scripts/fuzz-long.sh FUZZER [SECONDS]      (default 620; build-fuzz built first)
#
# Afterwards, to keep what the run added (only inputs that add coverage):
#   build-fuzz/bin/FUZZER -merge=1 tests/fuzz/corpus/FUZZER build-fuzz/long/FUZZER/corpus
set -uo pipefail
cd "$(dirname "$0")/.."
name=${1:?which fuzzer}
seconds=${2:-620}
out=build-fuzz/long/$name
rm -rf "$out"
mkdir -p "$out/corpus" "$out/found"
for kept in tests/fuzz/corpus/"$name" tests/fuzz/regressions/"$name"; do
  if [ -d "$kept" ]; then
    find "$kept" -maxdepth 1 -type f ! -name '.*' ! -name 'README*' -exec cp {} "$out/corpus/" \;
  fi
done
{
  echo "inputs before: $(find "$out/corpus" -type f | wc -l)"
  echo "started: $(date -u +%FT%TZ)"
} >"$out/summary"
status=0
nice -n 15 "build-fuzz/bin/$name" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$out/found/" \
  "$out/corpus" >"$out/log" 2>&1 || status=$?
{
  echo "ended: $(date -u +%FT%TZ), exit status $status"
  echo "inputs after: $(find "$out/corpus" -type f | wc -l)"
  grep -m 1 INITED "$out/log" | sed 's/^/start: /'
  grep -E "DONE|stat::number_of_executed_units|stat::peak_rss_mb" "$out/log"
} >>"$out/summary"
cat "$out/summary"
exit $status
