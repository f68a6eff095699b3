#!/usr/bin/env bash
# Makes docs/kelvo-log-day.png: the relay simulator's built-in day (one round, 2.5 minutes)
# polled by kelvo-log, scraped by a Prometheus of its own, and Prometheus's graph page of the
# four temperatures and the trip threshold taken with headless Chromium.
# Usage: log-day-picture.sh [build dir] [output]   (needs prometheus and chromium)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
out=$(realpath -m "${2:-docs/kelvo-log-day.png}")
work=$(mktemp -d /tmp/kelvo-day-picture.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
log_port=$(free_port)
prometheus_port=$(free_port)
export XDG_CONFIG_HOME=$work/config
mkdir -p "$XDG_CONFIG_HOME/kelvo/ports"

cat >"$work/prometheus.yml" <<YML
global: {scrape_interval: 1s, evaluation_interval: 1s}
rule_files: ['$PWD/log/prometheus/kelvo-rules.yml']
scrape_configs:
  - job_name: kelvo
    static_configs:
      - targets: ['127.0.0.1:$log_port']
        labels: {site: demo, cabinet: A}
YML
prometheus --config.file="$work/prometheus.yml" --storage.tsdb.path="$work/tsdb" \
  --web.listen-address="127.0.0.1:$prometheus_port" >"$work/prometheus.log" 2>&1 &
pids+=($!)
"$build/bin/kelvo-relay-sim" --com 9 --baud 19200 --day >"$work/sim.log" 2>&1 &
pids+=($!)
"$build/bin/kelvo-log" --settings-dir "$work" --port COM9 --baud 19200 --address 1 --interval 1 \
  --csv "$work/history" --listen "127.0.0.1:$log_port" >"$work/log.log" 2>&1 &
pids+=($!)

round=150
echo "log-day-picture: recording one round of the day (${round} s)"
sleep $((round + 5))

# Temperatures of the four sensors, and the relay's trip and alarm thresholds for reference.
expr='kelvo_temperature_celsius or kelvo_threshold_celsius{kind=~"trip|alarm"}'
url="http://127.0.0.1:$prometheus_port/graph?g0.expr=$(python3 -c 'import sys,urllib.parse; print(urllib.parse.quote(sys.argv[1]))' "$expr")&g0.tab=0&g0.range_input=${round}s&g0.stacked=0&g0.show_exemplars=0"
chromium --headless --no-sandbox --disable-gpu --disable-background-networking --disable-component-update \
  --disable-sync --no-first-run --user-data-dir="$work/chromium" --hide-scrollbars \
  --virtual-time-budget=15000 --window-size=1280,900 --screenshot="$out" "$url" >"$work/chromium.log" 2>&1
echo "log-day-picture: $out"
