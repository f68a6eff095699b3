#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the demo need; skips what is there.
set -euo pipefail

packages=(
  g++ clang libclang-rt-14-dev cmake ninja-build pkg-config ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-svg-dev qt6-multimedia-dev
  libmodbus-dev libsndfile1-dev libcli11-dev ser2net nlohmann-json3-dev
  prometheus-cpp-dev prometheus prometheus-alertmanager libcivetweb-dev
  libjs-chart.js chromium chromium-driver python3-selenium
  fonts-dejavu-core fonts-liberation
  xvfb xauth xdotool x11-apps netpbm
  desktop-file-utils dpkg-dev
  libglib2.0-dev
  pulseaudio pulseaudio-utils xdg-utils file
  gnuplot-nox util-linux valgrind
  systemd libcli11-dev
  python3 python3-pyatspi at-spi2-core dbus-x11
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  if [ "$(id -u)" -ne 0 ]; then
    echo "deps: these packages are missing and installing them needs root: ${missing[*]}" >&2
    exit 1
  fi
  echo "deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
