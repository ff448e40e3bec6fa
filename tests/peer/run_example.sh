#!/bin/sh
# Runs the example program against the test peer in a private mount namespace, as the README's
# first command does, and checks that it created, read back and reported its tasks.
# usage: run_example.sh <tools/example.sh> <peer> <example>; exits 77 (skipped) where no private
# mount namespace can be made.
set -eu
script=$1 peer=$2 example=$3
if [ "$(id -u)" = 0 ]; then
  namespace="unshare --mount --propagation private"
else
  namespace="unshare --user --map-root-user --mount --propagation private"
fi
if ! $namespace true 2>/dev/null; then
  echo "no private mount namespace can be made here"
  exit 77
fi
out=$($namespace "$script" --in-namespace "$peer" "$example" "$(id -un)")
printf '%s\n' "$out"
for expected in "tasks created and read back:" "runs on:" "Platform" "Capabilities:" "CurUser 0 " \
  "Type: daily" "Type: weekly" "Type: monthlydate" "Type: monthlydow" "Computed next try: " \
  "  Retries max: 3"; do
  if ! printf '%s\n' "$out" | grep -q -F -- "$expected"; then
    echo "missing from the output: $expected"
    exit 1
  fi
done
