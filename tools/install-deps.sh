#!/usr/bin/env bash
# Installs the Debian packages that building and testing the library needs.
# Does nothing when they are all present already; needs root (or sudo) otherwise.
# usage: tools/install-deps.sh [--quiet]   (--quiet: one line on standard error says what is
#        installed; the package manager's output goes to a log file, kept and shown only when
#        the installation fails)
set -euo pipefail

quiet=0
[ "${1:-}" = "--quiet" ] && quiet=1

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
if [ "$quiet" = 0 ]; then
  $sudo apt-get update
  $sudo apt-get install -y --no-install-recommends "${missing[@]}"
  exit 0
fi

log=$(mktemp "${TMPDIR:-/tmp}/schedule-install-deps.XXXXXX")
echo "installing the missing Debian packages: ${missing[*]}" >&2
if ! { $sudo apt-get update && $sudo apt-get install -y --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
  echo "installing the packages failed; the end of $log:" >&2
  tail -n 20 "$log" >&2
  exit 1
fi
rm -f "$log"
