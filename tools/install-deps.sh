#!/usr/bin/env bash
# Installs the Debian packages that building and testing the library needs.
# Does nothing when they are all present already; needs root (or sudo) otherwise.
set -euo pipefail

packages=(
  cmake make g++ pkg-config
  clang lld libclang-rt-dev        # fuzz targets and sanitizer runtimes
  libjsoncpp-dev zlib1g-dev libicu-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  python3 zip unzip binutils util-linux
  tzdata                           # zones of the calendar's differential run
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update
$sudo apt-get install -y --no-install-recommends "${missing[@]}"
