#!/usr/bin/env bash
# Everything scripts/test-all.sh needs: the program's and kelvo-log's packages
# (scripts/deps-program.sh) and what the tests, the fuzzers, the benchmarks and the package check
# add; installs what is missing.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/deps-program.sh"

test_packages=(
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  prometheus prometheus-alertmanager
  chromium chromium-driver python3-selenium
  # Network lines against real peers; kelvo-log's TLS and passwords checked by their own tools.
  ser2net apache2-utils openssl curl
  # kelvo-log on MQTT: a real broker, its clients, Home Assistant's template engine.
  mosquitto mosquitto-clients python3-paho-mqtt python3-jinja2
  # kelvo-scan against Modbus servers of its own kind: pymodbus's serial server and TCP gateway.
  python3-pymodbus
  # The soak over a network line drops a connection's packets in a network namespace of its own.
  nftables iproute2
  desktop-file-utils dpkg-dev lintian
  pulseaudio pulseaudio-utils file
  gnuplot-nox util-linux procps systemd valgrind
  python3 python3-pyatspi at-spi2-core dbus-x11
)

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  kelvo_install_packages "${program_packages[@]}" "${log_packages[@]}" "${test_packages[@]}"
fi
