# Sourced by the scripts that run programs against the test peer: sets `namespace` to the command
# that runs a program in a private mount namespace (inside a user namespace when not root), or
# exits 77 (skipped) where none can be made here.
if [ "$(id -u)" = 0 ]; then
  namespace="unshare --mount --propagation private"
else
  namespace="unshare --user --map-root-user --mount --propagation private"
fi
if ! $namespace true 2>/dev/null; then
  echo "no private mount namespace can be made here"
  exit 77
fi
