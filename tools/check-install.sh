#!/usr/bin/env bash
# Installs a build into a temporary prefix, checks that the documentation is in place, and builds
# a C program against it twice: through pkg-config and through the CMake package, as a user of
# the installed library would.
set -euo pipefail
build=${1:-build/release}
cd "$(dirname "$0")/.."
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
cmake --install "$build" --prefix "$tmp/prefix" >/dev/null

# The documentation lies beside the header and the library; the error table is filled in.
docs="$tmp/prefix/share/doc/schedule"
for doc in README.md jobs.md errors.md; do
  [ -s "$docs/$doc" ] || { echo "missing: share/doc/schedule/$doc" >&2; exit 1; }
done
grep -q '^| 0x901F6 | 590326 |' "$docs/errors.md" || { echo "errors.md holds no error table" >&2; exit 1; }
if grep -q '@ERROR_TABLE@' "$docs/errors.md"; then echo "errors.md was not generated" >&2; exit 1; fi

cat > "$tmp/user.c" <<'C'
#include <schedule.h>
#include <stdio.h>
int main(void) {
  ScheduleErrorBlob error = {0, 0};
  void* block = ScheduleAllocMemory(16);
  ScheduleFreeMemory(block);
  /* A null handle is refused with an error, without any service. */
  if (ScheduleIsConnected(0) != 0) return 1;
  if (ScheduleDeleteTask(0, 1, &error) != 0 || error.data == 0) return 1;
  ScheduleFreeMemory(error.data);
  puts("installed library works");
  return 0;
}
C
export PKG_CONFIG_PATH="$tmp/prefix/lib/pkgconfig"
cc -std=c99 -Wall -Werror "$tmp/user.c" $(pkg-config --cflags --libs schedule) \
   -Wl,-rpath,"$tmp/prefix/lib" -o "$tmp/user-pc"
"$tmp/user-pc"

mkdir -p "$tmp/cmake-user"
cp "$tmp/user.c" "$tmp/cmake-user/user.c"
cat > "$tmp/cmake-user/CMakeLists.txt" <<'CM'
cmake_minimum_required(VERSION 3.20)
project(user C)
find_package(schedule REQUIRED)
add_executable(user user.c)
target_link_libraries(user PRIVATE schedule::schedule)
CM
cmake -S "$tmp/cmake-user" -B "$tmp/cmake-user/build" -DCMAKE_PREFIX_PATH="$tmp/prefix" >/dev/null
cmake --build "$tmp/cmake-user/build" >/dev/null
"$tmp/cmake-user/build/user"
