#!/usr/bin/env bash
# Builds the library and runs its checks:
#   release build + unit tests, exported-symbol and C-header checks,
#   AddressSanitizer/UndefinedBehaviorSanitizer build + unit tests,
#   ThreadSanitizer build of the tests labelled "tsan",
#   a bounded libFuzzer run of every fuzz target.
# Trees: build/release, build/asan, build/tsan and build/fuzz. The tests that talk to the fake
# service or the test peer run in private mount namespaces: as root, or where the machine allows
# unprivileged user namespaces (elsewhere they are skipped).
# usage: tools/test.sh [--quick]   (--quick: the release build and its tests only;
#        SCHEDULE_JOBS the build and test jobs, default every core; SCHEDULE_FUZZ_SECONDS the
#        run of each fuzz target, default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
quick=0
[ "${1:-}" = "--quick" ] && quick=1
jobs=${SCHEDULE_JOBS:-$(nproc)}
fuzz_seconds=${SCHEDULE_FUZZ_SECONDS:-60}

tools/install-deps.sh

step() { printf '\n=== %s ===\n' "$*"; }

step "release build"
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSCHEDULE_WERROR=ON >/dev/null
cmake --build build/release -j "$jobs"
step "release tests"
ctest --test-dir build/release --output-on-failure -j "$jobs" --timeout 300

step "exported symbols and public header"
tools/check-exports.sh build/release
step "installed library"
tools/check-install.sh build/release
[ "$quick" = 1 ] && exit 0

step "address and undefined-behaviour sanitizer build"
cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DSCHEDULE_SANITIZE=address,undefined \
      -DSCHEDULE_BUILD_BENCH=OFF >/dev/null
cmake --build build/asan -j "$jobs"
step "sanitizer tests"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan --output-on-failure -j "$jobs" --timeout 600

step "thread sanitizer build"
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=Debug -DSCHEDULE_SANITIZE=thread \
      -DSCHEDULE_BUILD_BENCH=OFF -DSCHEDULE_BUILD_EXAMPLES=OFF >/dev/null
cmake --build build/tsan -j "$jobs"
step "thread sanitizer tests"
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build/tsan --output-on-failure -j "$jobs" -L tsan --timeout 600

step "fuzz targets (${fuzz_seconds}s each)"
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSCHEDULE_BUILD_FUZZ=ON \
      -DSCHEDULE_SANITIZE=address,undefined -DSCHEDULE_BUILD_TESTS=OFF -DSCHEDULE_BUILD_BENCH=OFF \
      -DSCHEDULE_BUILD_EXAMPLES=OFF >/dev/null
cmake --build build/fuzz -j "$jobs"
for f in build/fuzz/fuzz/*_fuzz; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  corpus=build/fuzz/corpus/$name
  mkdir -p "$corpus"
  seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
  echo "fuzzing $name"
  "$f" -max_total_time="$fuzz_seconds" -print_final_stats=1 "$corpus" "${seeds[@]}" 2>&1 | tail -n 3
done
printf '\nall checks passed\n'
