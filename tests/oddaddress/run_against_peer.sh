#!/bin/sh
# Runs a program against the test peer, both in a private mount namespace with a tmpfs over
# /var/lib (where the peer's socket lies), and exits with the program's status.
# usage: run_against_peer.sh <peer> <program> [argument...]; exits 77 (skipped) where no private
# mount namespace can be made.
set -eu
peer=$1 program=$2
shift 2
if [ "${1:-}" = --in-namespace ]; then
  shift
  mount -t tmpfs -o mode=0755 schedule-odd-address /var/lib
  ready=/var/lib/schedule_test_peer.ready
  "$peer" --user tester --ready "$ready" 2>/dev/null &
  peer_pid=$!
  trap 'kill "$peer_pid" 2>/dev/null || true; wait "$peer_pid" 2>/dev/null || true' EXIT
  tries=0
  while [ ! -e "$ready" ]; do
    kill -0 "$peer_pid" 2>/dev/null || { echo "the test peer did not start"; exit 1; }
    tries=$((tries + 1))
    [ "$tries" -le 100 ] || { echo "the test peer did not get ready"; exit 1; }
    sleep 0.1
  done
  status=0
  "$program" "$@" || status=$?
  exit "$status"
fi
. "$(cd "$(dirname "$0")" && pwd)/../peer/private_namespace.sh"
exec $namespace sh "$0" "$peer" "$program" --in-namespace "$@"
