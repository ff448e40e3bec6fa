#!/bin/sh
# Runs the example program against the test peer in a private mount namespace, as the README's
# first command does, and checks that it created, read back, ran (waiting for the change) and
# reported its tasks, that its management task went through all its steps with the job document
# it should have, and that the peer holds no task record at the end (check_example.py).
# usage: run_example.sh <tools/example.sh> <peer> <example>; exits 77 (skipped) where no private
# mount namespace can be made.
set -eu
script=$1 peer=$2 example=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/private_namespace.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
$namespace "$script" --in-namespace "$peer" "$example" "$(id -un)" "$work/records" >"$work/output" || status=$?
cat "$work/output"
if [ "$status" != 0 ]; then
  echo "the example failed (exit status $status)"
  exit 1
fi
for expected in "tasks created and read back:" "runs on:" "Platform" "Capabilities:" "CurUser 0 " \
  "  run: the daily task started, run result 0, reason 0" \
  "  wait: change type 0 of the daily task, which is now running" "Type: daily" "Type: weekly" "Type: monthlydate" "Type: monthlydow" "Computed next try: " \
  "  Retries max: 3" "  deployed: " "  listed: 2 alarms, 1 condition, /usr/bin/backup-agent --verify --quiet" \
  "  job list: GET /api/scheduler/jobs answers 200 and holds the job" \
  '  disabled: the job document says "enabled":false' '  enabled: the job document says "enabled":true' \
  "  removed: GET /api/scheduler/jobs/{id} answers 404"; do
  if ! grep -q -F -- "$expected" "$work/output"; then
    echo "missing from the output: $expected"
    exit 1
  fi
done
python3 "$here/check_example.py" "$work/output" "$work/records"
