#!/usr/bin/env bash
# Checks that the built library exports exactly the functions the public header declares,
# all named Schedule..., that every function of tools/exports.txt is among them, and that the
# public header compiles as C99 and as C++.
set -euo pipefail
build=${1:-build/release}
cd "$(dirname "$0")/.."
lib=$(ls "$build"/libschedule.so.* 2>/dev/null | head -n 1)
[ -n "$lib" ] || { echo "no libschedule.so in $build"; exit 1; }

exported=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TtWw]$/ {print $3}' | sort -u)
declared=$( { grep -oE '\bSchedule[A-Za-z0-9_]*[[:space:]]*\(' include/schedule.h || true; } | sed 's/[[:space:](]//g' | sort -u)

bad=$(printf '%s\n' "$exported" | grep -v '^Schedule' || true)
if [ -n "$bad" ]; then echo "exported symbols that are not Schedule... functions:"; echo "$bad"; exit 1; fi
extra=$(comm -23 <(printf '%s\n' "$exported") <(printf '%s\n' "$declared"))
missing=$(comm -13 <(printf '%s\n' "$exported") <(printf '%s\n' "$declared"))
if [ -n "$extra$missing" ]; then
  [ -n "$extra" ] && { echo "exported but not declared:"; echo "$extra"; }
  [ -n "$missing" ] && { echo "declared but not exported:"; echo "$missing"; }
  exit 1
fi
required=$(grep -v '^#' tools/exports.txt | sort -u)
absent=$(comm -23 <(printf '%s\n' "$required") <(printf '%s\n' "$exported"))
if [ -n "$absent" ]; then echo "functions of tools/exports.txt that are not exported:"; echo "$absent"; exit 1; fi
other=$(nm -D --defined-only "$lib" | awk '$2 !~ /^[TtWwUu]$/ {print $3}' | grep -vE '^(_init|_fini|_edata|_end|__bss_start)$' || true)
if [ -n "$other" ]; then echo "exported data or other symbols:"; echo "$other"; exit 1; fi

tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
printf '#include <schedule.h>\nint main(void) { return 0; }\n' > "$tmp/c.c"
cc -std=c99 -Wall -Wextra -Wpedantic -Werror -Iinclude -c "$tmp/c.c" -o "$tmp/c.o"
c++ -std=c++17 -Wall -Wextra -Wpedantic -Werror -Iinclude -x c++ -c "$tmp/c.c" -o "$tmp/cpp.o"
echo "$(printf '%s\n' "$exported" | grep -c . || true) exported functions, all declared; header compiles as C99 and C++"
