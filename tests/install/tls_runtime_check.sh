#!/usr/bin/env bash
# kelvo-log serves TLS on a machine without development packages: started with a web
# configuration file (certificate and password made here), it answers over TLS, every library it
# loads is looked up by its versioned name (what a run-time package ships, never a development
# package's libssl.so or libgnutls.so link), and every library it has loaded belongs to a package
# that is not a development package. The development packages cannot be removed from a shared
# build machine, so the dynamic loader's own account (LD_DEBUG) shows what it would have needed.
# Usage: tls_runtime_check.sh KELVO_LOG
set -euo pipefail
tool=$1
work=$(mktemp -d /tmp/kelvo-tls-runtime.XXXXXX)
pid=
cleanup() { [ -z "$pid" ] || kill "$pid" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1 -keyout "$work/server.key" -out "$work/server.crt" 2>/dev/null
hash=$(htpasswd -nbBC 10 prometheus 'scrape secret' | cut -d: -f2)
printf 'tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\nbasic_auth_users:\n  prometheus: %s\n' \
  "$hash" >"$work/web.yml"

mkdir -p "$work/home"
HOME=$work/home XDG_CONFIG_HOME=$work/home LD_DEBUG=libs LD_DEBUG_OUTPUT=$work/loader \
  "$tool" --port 251 --settings-dir "$work/home" --csv "$work/history" --listen 127.0.0.1:0 \
  --web.config.file "$work/web.yml" 2>"$work/errors" &
pid=$!
port=
for _ in $(seq 600); do
  port=$(sed -n 's/.*(port \([0-9]*\)).*/\1/p' "$work/errors" | head -n 1)
  [ -n "$port" ] || ! kill -0 "$pid" 2>/dev/null && break
  sleep 0.1
done
[ -n "$port" ] || { cat "$work/errors"; echo "FAIL: kelvo-log did not start"; exit 1; }

status=$(curl --silent --output /dev/null --write-out '%{http_code}' --cacert "$work/server.crt" \
  --user 'prometheus:scrape secret' "https://127.0.0.1:$port/metrics" || true)
[ "$status" = 200 ] || fail "no answer over TLS with the password (status $status)"

# Every name the loader was asked for, at start and by any dlopen since.
looked_up=$(sed -n 's/.*find library=\([^ ]*\) .*/\1/p; s/.*file=\([^ ]*\) \[0\];  dynamically loaded by.*/\1/p' \
  "$work"/loader.* | LC_ALL=C sort -u)
[ -n "$looked_up" ] || fail "the loader's account is empty"
own=$(dirname "$(readlink -f "$tool")")
for name in $looked_up; do
  case "$(basename "$name")" in
    *.so.[0-9]*) ;;
    libKelvoLink.so) ;; # kelvo's own, beside the tool in the package
    *) fail "looked up by a development package's name: $name" ;;
  esac
done
# Every library mapped now, TLS served: each of a run-time package.
for library in $(awk '$6 ~ /\.so/ {print $6}' "/proc/$pid/maps" | LC_ALL=C sort -u); do
  case "$library" in "$own"/*) continue ;; esac # kelvo's own
  package=
  # dpkg knows a file by the path its package gave it: /lib or /usr/lib (merged /usr), a link or not.
  for path in "$library" "$(readlink -f "$library")" "${library#/usr}" "$(readlink -f "$library" | sed 's,^/usr,,')"; do
    package=$(dpkg -S "$path" 2>/dev/null | head -n 1 | cut -d: -f1 || true)
    [ -z "$package" ] || break
  done
  [ -n "$package" ] || { fail "$library belongs to no package"; continue; }
  case "$package" in *-dev) fail "$library comes from the development package $package" ;; esac
done

if ((failures)); then echo "$failures failure(s)"; exit 1; fi
echo "TLS served; libraries looked up: $(echo $looked_up)"
