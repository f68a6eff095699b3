#!/usr/bin/env bash
# The Debian 12 packages the program, its link library and the relay simulator need to build and
# run, and the main job to run them headless; installs what is missing (the main job runs this).
# What kelvo-log adds is log_packages, and what the tests, the fuzzers, the benchmarks and the
# package check need is in scripts/deps.sh, which sources this file and installs both.
set -euo pipefail

program_packages=(
  g++ cmake ninja-build pkg-config ccache
  qt6-base-dev qt6-svg-dev qt6-multimedia-dev
  libmodbus-dev libsndfile1-dev libglib2.0-dev libcli11-dev
  fonts-dejavu-core fonts-liberation xdg-utils
  # The main job without a display: Xvfb, pressing the button, the picture of the window.
  xvfb xauth xdotool x11-apps netpbm
)

# kelvo-log: Prometheus's client library and the status page's Chart.js and JSON; its endpoint
# libmicrohttpd with GnuTLS, its web configuration by yaml-cpp, bcrypt by libxcrypt; its MQTT
# client libmosquitto (libmosquitto1 at run time).
log_packages=(
  prometheus-cpp-dev libjs-chart.js nlohmann-json3-dev
  libmicrohttpd-dev libgnutls28-dev libyaml-cpp-dev libcrypt-dev
  libmosquitto-dev
)

# Installs the named packages that are not installed yet.
kelvo_install_packages() { # package...
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "deps: these packages are missing and installing them needs root: ${missing[*]}" >&2
    return 1
  fi
  echo "deps: installing ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  kelvo_install_packages "${program_packages[@]}"
fi
