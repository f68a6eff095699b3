#!/usr/bin/env bash
# kelvo-log's two units, made exactly as the install makes them, rate "OK" or better in systemd's
# own security review (exposure of the unit file, offline), and their syntax is what systemd
# accepts. Usage: unit_security_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
for unit in kelvo-log.service kelvo-log@.service; do
  cmake -DTEMPLATE="$source_dir/log/$unit.in" -DCOMMON="$source_dir/log/kelvo-log-service.common" \
    -DEXECUTABLE=/usr/lib/kelvo/kelvo-log -DOUTPUT="$work/$unit" -P "$source_dir/log/configure_unit.cmake"
  # A template is reviewed as an instance of it.
  reviewed=$work/${unit/@/@line1}
  [ "$reviewed" = "$work/$unit" ] || cp "$work/$unit" "$reviewed"
  review=$(systemd-analyze security --offline=true --no-pager "$reviewed" 2>&1) || true
  overall=$(grep 'Overall exposure level' <<<"$review" || true)
  echo "$unit: ${overall:-no rating}"
  case "$overall" in
    *" OK "* | *" SAFE "* | *" PERFECT "*) ;;
    *) echo "$review"; failed=1 ;;
  esac
  # Settings systemd does not know, or misspelt, are warnings of the review's parser.
  if grep -E 'Unknown (key|section)|Failed to parse|Invalid' <<<"$review"; then failed=1; fi
done
exit "$failed"
