#!/usr/bin/env bash
# Reviews the Debian package made from the build directory with lintian, installs it on this
# machine, checks what a user meets (the commands on the PATH, the desktop entry, the alarm sounds
# beside the program, a start of the program), removes it again (kelvo-log's units disabled, the
# history kept), purges it and checks that nothing of it is left behind.
# Needs root, and a machine without a kelvo package (which it would replace and then remove):
# without either it fails and says why, since a check that cannot run has checked nothing.
# Usage: package-check.sh [build dir]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)

if [ "$(id -u)" -ne 0 ]; then
  echo "package-check: installing a package needs root; run it as root" >&2
  exit 1
fi
if dpkg-query -W -f='${Status}' kelvo 2>/dev/null | grep -q 'install ok installed'; then
  echo "package-check: a kelvo package is installed already; remove it first (dpkg --purge kelvo)," \
    "this check will not replace and remove it" >&2
  exit 1
fi

cmake --build "$build" -j "$(nproc)" --target installable >/dev/null
work=$(mktemp -d /tmp/kelvo-package-check.XXXXXX)
cleanup() { dpkg --purge kelvo >/dev/null 2>&1 || true; rm -rf "$work"; }
trap cleanup EXIT

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >/dev/null)
deb=$(ls "$work"/kelvo_*.deb)
echo "package-check: $(basename "$deb")"

# Debian's own review of the package: an error fails the check; the warnings the package means
# are explained in its override file (log/debian/lintian-overrides).
lintian --fail-on error "$deb" >"$work/lintian" 2>&1 ||
  { echo "package-check: lintian finds errors:"; grep -v '^running with root' "$work/lintian"; exit 1; }
grep '^[EW]:' "$work/lintian" || true

# Its dependencies come from the archive, as on a user's machine.
DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$deb" >/dev/null
dpkg -L kelvo | LC_ALL=C sort >"$work/files"

command -v kelvo >/dev/null && command -v kelvo-relay-sim >/dev/null
[ "$(readlink -f "$(command -v kelvo)")" = /usr/lib/kelvo/Kelvo ]
desktop-file-validate /usr/share/applications/kelvo.desktop
for s in trip alarm fan error; do file "/usr/lib/kelvo/$s.wav" | grep -q 'WAVE audio.*16 bit'; done
kelvo-relay-sim --help >/dev/null
# The bus scan beside kelvo-log, finding its library there; a line that is not there is exit 2.
[ "$(readlink -f "$(command -v kelvo-scan)")" = /usr/lib/kelvo/kelvo-scan ]
kelvo-scan --help | grep -q -- '--stop-bits'
status=0; XDG_CONFIG_HOME="$work" kelvo-scan --port COM200 --no-settings 2>/dev/null || status=$?
[ "$status" = 2 ] || { echo "package-check: kelvo-scan on a missing port ended with $status, not 2"; exit 1; }
# On a terminal without a display, as over ssh.
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM kelvo --help | grep -q -- '-copy'

# The installed program starts from the home directory (as from the desktop menu) and keeps its
# settings per user, not in its own directory.
home=$work/home
mkdir -p "$home"
(cd "$home" && exec env HOME="$home" XDG_CONFIG_HOME= QT_QPA_PLATFORM=offscreen KELVO_SCREENSHOT_DIR="$work" \
  kelvo -copy >"$work/kelvo.log" 2>&1) &
kelvo=$!
for _ in $(seq 200); do [ -s "$work/main-window.png" ] && break; sleep 0.1; done
kill "$kelvo" 2>/dev/null || true
wait "$kelvo" 2>/dev/null || true
[ -s "$work/main-window.png" ] || { echo "package-check: the installed program showed no window"; cat "$work/kelvo.log"; exit 1; }
[ -f "$home/.config/kelvo/Kelvo.dat" ] || { echo "package-check: no Kelvo.dat in ~/.config/kelvo"; exit 1; }
[ ! -e /usr/lib/kelvo/Kelvo.dat ] || { echo "package-check: the program wrote into /usr/lib/kelvo"; exit 1; }

# kelvo-log's units as an administrator enables them, with a history as they write it: the
# removal disables every one and keeps the history; the purge removes the history. The system
# user stays, as Debian keeps system users.
wants=/etc/systemd/system/multi-user.target.wants
mkdir -p "$wants" /var/lib/kelvo/hall
ln -sf /usr/lib/systemd/system/kelvo-log.service "$wants/kelvo-log.service"
ln -sf /usr/lib/systemd/system/kelvo-log@.service "$wants/kelvo-log@hall.service"
echo "history" >/var/lib/kelvo/hall/COM1-relay-1-2024-03-07.csv
dpkg --remove kelvo >/dev/null
enabled=$(find /etc/systemd/system -name 'kelvo-log*')
[ -z "$enabled" ] || { echo "package-check: kelvo-log left enabled after removal: $enabled"; exit 1; }
[ -f /var/lib/kelvo/hall/COM1-relay-1-2024-03-07.csv ] || { echo "package-check: the removal took the history"; exit 1; }
dpkg --purge kelvo >/dev/null
[ ! -e /var/lib/kelvo ] || { echo "package-check: /var/lib/kelvo left after purge"; exit 1; }
getent passwd kelvo-log >/dev/null || { echo "package-check: the purge removed the system user"; exit 1; }
left=$(while read -r f; do [ "$f" = /. ] || [ ! -e "$f" ] || [ -d "$f" ] || echo "$f"; done <"$work/files")
[ -z "$left" ] || { echo "package-check: left behind: $left"; exit 1; }
[ ! -e /usr/lib/kelvo ] || { echo "package-check: /usr/lib/kelvo left behind"; exit 1; }
echo "package-check: installed, started, removed with its units disabled, purged; nothing left behind"
