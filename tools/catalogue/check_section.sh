#!/bin/sh
# Checks that a built library carries the resource archive in its ".zip" section:
# the section is listed by readelf, and its bytes are a zip archive that unzip lists with the
# member "schedule.msg" (and, when given, the same bytes as the archive the build generated).
# usage: check_section.sh <library> [<expected archive>]
set -eu
library=$1
expected=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

readelf -S -W "$library" > "$work/sections"
if ! grep -q ' \.zip ' "$work/sections"; then
  echo "no .zip section in $library" >&2
  exit 1
fi
objcopy --dump-section .zip="$work/section.zip" "$library" "$work/copy"
unzip -l "$work/section.zip" | tee "$work/listing"
grep -q ' schedule\.msg$' "$work/listing"
if [ -n "$expected" ]; then
  cmp "$work/section.zip" "$expected"
fi
echo "the .zip section of $library holds the resource archive"
