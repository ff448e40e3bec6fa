#!/usr/bin/env bash
# Builds the library and runs the example program (examples/): with the raw task interface it
# creates a few tasks of different trigger kinds, reads them back, asks on which days they run,
# prints the local report and deletes the tasks again; then it deploys a management task, lists
# it, reads its JSON job document through the REST job service, disables, enables and removes it.
#
# The scheduler service is not part of this library. By default the example therefore runs
# against the test peer (tests/peer), which serves on the service's socket path below /var/lib:
# both run in a private mount namespace with a tmpfs over /var/lib, so nothing on the machine's
# /var/lib is touched (as root: a mount namespace; otherwise also a user namespace, where the
# machine allows them). With a real service running, SCHEDULE_EXAMPLE_REAL_SERVICE=1 runs the
# example alone, against it.
#
# usage: tools/example.sh   (SCHEDULE_BUILD_DIR overrides build/release: an absolute folder, or one
#        relative to the current directory; SCHEDULE_JOBS the build jobs, default every core)
set -euo pipefail
caller=$PWD
cd "$(dirname "$0")/.."

socket=/var/lib/Morvane/Scheduler/socket

# Inside the namespace: a tmpfs over /var/lib, the peer in the background, then the example.
# With a fifth argument the peer writes the number of task records it still holds into that
# file when it stops, which is before this returns.
if [ "${1:-}" = "--in-namespace" ]; then
  peer=$2 example=$3 user=$4
  records=()
  [ -n "${5:-}" ] && records=(--records "$5")
  mount -t tmpfs -o mode=0755 schedule-example /var/lib
  ready=/var/lib/schedule_test_peer.ready
  "$peer" --user "$user" --ready "$ready" "${records[@]}" 2>/dev/null &
  peer_pid=$!
  trap 'kill "$peer_pid" 2>/dev/null || true; wait "$peer_pid" 2>/dev/null || true' EXIT
  for _ in $(seq 100); do
    [ -e "$ready" ] && break
    kill -0 "$peer_pid" 2>/dev/null || { echo "the test peer did not start" >&2; exit 1; }
    sleep 0.1
  done
  [ -e "$ready" ] || { echo "the test peer did not get ready" >&2; exit 1; }
  status=0
  "$example" || status=$?
  kill "$peer_pid" 2>/dev/null || true
  wait "$peer_pid" 2>/dev/null || true
  trap - EXIT
  exit "$status"
fi

tools/install-deps.sh --quiet
build=${SCHEDULE_BUILD_DIR:-build/release}
case $build in
  /*) ;;
  *) [ -n "${SCHEDULE_BUILD_DIR:-}" ] && build=$caller/$build || build=$PWD/$build ;;
esac
jobs=${SCHEDULE_JOBS:-$(nproc)}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

if [ "${SCHEDULE_EXAMPLE_REAL_SERVICE:-0}" = 1 ]; then
  cmake --build "$build" -j "$jobs" --target schedule_example >/dev/null
  [ -S "$socket" ] || echo "note: no service socket at $socket; the example will report the failure" >&2
  exec "$build/examples/schedule_example"
fi

cmake --build "$build" -j "$jobs" --target schedule_example schedule_test_peer >/dev/null
peer=$build/tests/peer/schedule_test_peer
example=$build/examples/schedule_example
if [ "$(id -u)" = 0 ]; then
  namespace=(unshare --mount --propagation private)
else
  namespace=(unshare --user --map-root-user --mount --propagation private)
fi
if ! "${namespace[@]}" true 2>/dev/null; then
  echo "cannot make a private mount namespace for the test peer: run this as root, or on a machine" >&2
  echo "that allows unprivileged user namespaces; or set SCHEDULE_EXAMPLE_REAL_SERVICE=1 to run" >&2
  echo "the example against a scheduler service that is running" >&2
  exit 1
fi
exec "${namespace[@]}" "$PWD/tools/example.sh" --in-namespace "$peer" "$example" "$(id -un)"
