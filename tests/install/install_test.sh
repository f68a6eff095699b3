#!/usr/bin/env bash
# The installed tree and the Debian package, file by file, as tables; the desktop entry valid;
# the commands on the PATH leading into lib/kelvo; and each default sound found by a program in
# the installed tree however it is started. Usage: install_test.sh <build dir> <probe>
set -euo pipefail
build=$1
probe=$2
work=$(mktemp -d /tmp/kelvo-install-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# type (f file, x executable, l link -> target, d directory) and path, sorted by path.
listing() { # root
  (cd "$1" && find . -mindepth 1 | LC_ALL=C sort | while read -r p; do
    if [ -L "$p" ]; then echo "l ${p#./} -> $(readlink "$p")"
    elif [ -d "$p" ]; then echo "d ${p#./}"
    elif [ -x "$p" ]; then echo "x ${p#./}"
    else echo "f ${p#./}"; fi
  done)
}

expected_tree() { # prefix inside the tree, e.g. "" or "usr/"
  local u=$1
  cat <<LIST | LC_ALL=C sort -k2
d ${u}bin
l ${u}bin/kelvo -> ../lib/kelvo/Kelvo
l ${u}bin/kelvo-log -> ../lib/kelvo/kelvo-log
l ${u}bin/kelvo-relay-sim -> ../lib/kelvo/kelvo-relay-sim
l ${u}bin/kelvo-scan -> ../lib/kelvo/kelvo-scan
d ${u}lib
d ${u}lib/kelvo
x ${u}lib/kelvo/Kelvo
f ${u}lib/kelvo/alarm.wav
f ${u}lib/kelvo/error.wav
f ${u}lib/kelvo/fan.wav
f ${u}lib/kelvo/help.html
x ${u}lib/kelvo/kelvo-help
x ${u}lib/kelvo/kelvo-log
x ${u}lib/kelvo/kelvo-relay-sim
x ${u}lib/kelvo/kelvo-scan
f ${u}lib/kelvo/libKelvoLink.so
f ${u}lib/kelvo/libKelvoMedia.so
f ${u}lib/kelvo/trip.wav
d ${u}lib/systemd
d ${u}lib/systemd/system
f ${u}lib/systemd/system/kelvo-log.service
f ${u}lib/systemd/system/kelvo-log@.service
d ${u}lib/sysusers.d
f ${u}lib/sysusers.d/kelvo-log.conf
d ${u}share
d ${u}share/applications
f ${u}share/applications/kelvo.desktop
d ${u}share/icons
d ${u}share/icons/hicolor
d ${u}share/icons/hicolor/16x16
d ${u}share/icons/hicolor/16x16/apps
f ${u}share/icons/hicolor/16x16/apps/kelvo.png
d ${u}share/icons/hicolor/48x48
d ${u}share/icons/hicolor/48x48/apps
f ${u}share/icons/hicolor/48x48/apps/kelvo.png
d ${u}share/icons/hicolor/scalable
d ${u}share/icons/hicolor/scalable/apps
f ${u}share/icons/hicolor/scalable/apps/kelvo.svg
d ${u}share/doc
d ${u}share/doc/kelvo
f ${u}share/doc/kelvo/changelog.gz
f ${u}share/doc/kelvo/copyright
d ${u}share/kelvo
d ${u}share/kelvo/prometheus
f ${u}share/kelvo/prometheus/kelvo-rules.yml
d ${u}share/lintian
d ${u}share/lintian/overrides
f ${u}share/lintian/overrides/kelvo
LIST
}

echo "== cmake --install"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
if ! diff <(expected_tree "") <(listing "$prefix" | LC_ALL=C sort -k2) >"$work/tree.diff"; then
  fail "installed tree differs (- expected, + installed):"; cat "$work/tree.diff"
fi
desktop-file-validate "$prefix/share/applications/kelvo.desktop" || fail "desktop entry not valid"
grep -qxF 'Name[ru]=Цифровое Температурное Реле Kelvo' "$prefix/share/applications/kelvo.desktop" || fail "no Russian name"
grep -qxF 'Comment[ru]=Программа управления и контроля состояния Kelvo' "$prefix/share/applications/kelvo.desktop" ||
  fail "no Russian comment"
grep -qx 'Exec=kelvo' "$prefix/share/applications/kelvo.desktop" || fail "the entry does not start kelvo"
for size in 16 48; do
  file "$prefix/share/icons/hicolor/${size}x$size/apps/kelvo.png" | grep -q "PNG image data, $size x $size" ||
    fail "icon of $size pixels is not a $size x $size PNG"
done
readelf -d "$prefix/lib/kelvo/Kelvo" | grep -q 'RUNPATH.*\[\$ORIGIN\]' || fail "Kelvo does not look beside itself for its library"
# The sound and desktop libraries come with the media module at the first sound, not with the
# program's start.
needed=$(readelf -d "$prefix/lib/kelvo/Kelvo" | grep NEEDED || true)
for late in libQt6Multimedia libsndfile libgio; do
  grep -q "$late" <<<"$needed" && fail "Kelvo loads $late at its start: $needed"
done
# Each tool's whole help is taken before it is looked at: a reader that stops at the first line
# would leave the tool writing into a closed pipe, and pipefail would call that its failure.
help=$("$prefix/bin/kelvo-relay-sim" --help) && [[ $help == "Usage: kelvo-relay-sim"* ]] ||
  fail "kelvo-relay-sim on the PATH does not run"
help=$("$prefix/bin/kelvo-log" --help) && grep -q '^Usage: kelvo-log' <<<"$help" || fail "kelvo-log on the PATH does not run"
help=$("$prefix/bin/kelvo-scan" --help) && grep -q 'kelvo-scan' <<<"$help" || fail "kelvo-scan on the PATH does not run"
grep -qx "ExecStart=$prefix/lib/kelvo/kelvo-log --csv /var/lib/kelvo \$KELVO_LOG_OPTIONS" "$prefix/lib/systemd/system/kelvo-log.service" ||
  fail "the kelvo-log unit does not start the installed tool"
grep -qx "ExecStart=$prefix/lib/kelvo/kelvo-log --csv /var/lib/kelvo/%i \$KELVO_LOG_OPTIONS" "$prefix/lib/systemd/system/kelvo-log@.service" ||
  fail "the kelvo-log@ unit does not start the installed tool"
bash "$(dirname "$0")/tls_runtime_check.sh" "$prefix/bin/kelvo-log" || fail "the installed kelvo-log does not serve TLS on its own"

echo "== each default sound and the media module from each kind of start"
# The probe stands in for Kelvo in the installed tree: the same lookup, the same /proc/self/exe.
cp "$probe" "$prefix/lib/kelvo/sound-probe"
ln -s ../lib/kelvo/sound-probe "$prefix/bin/sound-probe"
mkdir -p "$work/home"
starts=(
  "desktop menu (home, through the PATH link)|$work/home|$prefix/bin/sound-probe"
  "terminal anywhere (through the PATH link)|/|$prefix/bin/sound-probe"
  "terminal in the program's directory|$prefix/lib/kelvo|./sound-probe"
  "full path from a script|/tmp|$prefix/lib/kelvo/sound-probe"
)
for start in "${starts[@]}"; do
  IFS='|' read -r what dir command <<<"$start"
  expected=$(for s in trip alarm fan error; do echo "$s.wav $prefix/lib/kelvo/$s.wav ok"; done; echo "media module ok")
  got=$(cd "$dir" && HOME=$work/home PATH="$prefix/bin:$PATH" "$command" 2>&1 || true)
  [ "$got" = "$expected" ] || { fail "$what:"; echo "$got"; }
done
rm "$prefix/bin/sound-probe" "$prefix/lib/kelvo/sound-probe"

echo "== cpack -G DEB"
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >/dev/null)
deb=$(ls "$work"/package/kelvo_*.deb)
dpkg-deb -c "$deb" | awk '{
    type = substr($1, 1, 1); path = $6; sub(/^\.\//, "", path); sub(/\/$/, "", path)
    if (path == "usr") next
    if (type == "l") print "l " path " -> " $8
    else if (type == "d") print "d " path
    else if ($1 ~ /x/) print "x " path
    else print "f " path
  }' | LC_ALL=C sort -k2 >"$work/package.list"
if ! diff <(expected_tree "usr/") "$work/package.list" >"$work/package.diff"; then
  fail "package contents differ (- expected, + packaged):"; cat "$work/package.diff"
fi
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/lib/systemd/system/kelvo-log.service |
  grep -qx 'ExecStart=/usr/lib/kelvo/kelvo-log --csv /var/lib/kelvo $KELVO_LOG_OPTIONS' || fail "the packaged unit does not start /usr/lib/kelvo/kelvo-log"
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libsndfile1 libqt6widgets6 libqt6multimedia6 libqt6svg6 libmodbus5 qt6-qpa-plugins libprometheus-cpp-core1.0 libmicrohttpd12 libgnutls30 libyaml-cpp0.7 libcrypt1 libmosquitto1 libjs-chart.js; do
  grep -q "\b$needed\b" <<<"$depends" || fail "the package does not depend on $needed: $depends"
done

echo "== the package's maintainer scripts and kelvo-log's units"
# Under DPKG_ROOT, with systemd running there and a systemctl that records what it is asked and
# lists one running instance: removal stops and disables every kelvo-log unit, running or enabled;
# a purge removes the history, a removal keeps it.
control=$work/control
mkdir -p "$control"
dpkg-deb -e "$deb" "$control"
root=$work/root
stub=$work/stub
mkdir -p "$root/run/systemd/system" "$root/etc/systemd/system/multi-user.target.wants" "$root/var/lib/kelvo/hall" "$stub"
ln -s /usr/lib/systemd/system/kelvo-log@.service "$root/etc/systemd/system/multi-user.target.wants/kelvo-log@hall.service"
ln -s /usr/lib/systemd/system/kelvo-log.service "$root/etc/systemd/system/multi-user.target.wants/kelvo-log.service"
ln -s /usr/lib/systemd/system/cron.service "$root/etc/systemd/system/multi-user.target.wants/cron.service"
echo "COM1,1,2024-03-07,22" >"$root/var/lib/kelvo/hall/COM1-relay-1-2024-03-07.csv"
cat >"$stub/systemctl" <<'STUB'
#!/bin/sh
echo "$*" >>"$SYSTEMCTL_LOG"
case "$*" in *list-units*) echo "kelvo-log@cellar.service loaded active running Kelvo temperature relays of line cellar" ;; esac
STUB
chmod +x "$stub/systemctl"
run_script() { # script argument...
  env DPKG_ROOT="$root" SYSTEMCTL_LOG="$work/systemctl.log" PATH="$stub:$PATH" sh "$control/$1" "${@:2}"
}
run_script prerm remove
units="kelvo-log.service kelvo-log@cellar.service kelvo-log@hall.service"
grep -qx "stop $units" "$work/systemctl.log" || fail "prerm remove does not stop every kelvo-log unit: $(cat "$work/systemctl.log")"
grep -qx -- "--root=$root disable --quiet $units" "$work/systemctl.log" ||
  fail "prerm remove does not disable every kelvo-log unit: $(cat "$work/systemctl.log")"
left=$(cd "$root/etc/systemd/system" && find . -name 'kelvo-log*')
[ -z "$left" ] || fail "prerm remove leaves kelvo-log enabled: $left"
[ -L "$root/etc/systemd/system/multi-user.target.wants/cron.service" ] || fail "prerm remove disabled another package's unit"
: >"$work/systemctl.log"
run_script prerm upgrade 1.0
[ ! -s "$work/systemctl.log" ] || fail "prerm upgrade touches the units: $(cat "$work/systemctl.log")"
run_script postrm remove
[ -f "$root/var/lib/kelvo/hall/COM1-relay-1-2024-03-07.csv" ] || fail "postrm remove removes the history"
run_script postrm purge
[ ! -e "$root/var/lib/kelvo" ] || fail "postrm purge leaves /var/lib/kelvo"

if ((failures)); then echo "$failures failure(s)"; exit 1; fi
echo "all good"
