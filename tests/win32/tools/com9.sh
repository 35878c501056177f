# What the scripts that put dravink.exe on COM9 share, sourced once their
# arguments are read ($wineserver among them): a work folder, the process
# that holds the port's pseudo-terminal ($holder), failures counted by fail,
# and at the end undo (when a script defines it), the server stopped, COM9
# and the rest removed.
work=$(mktemp -d)
holder=
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }
cleanup() {
  if declare -F undo >/dev/null; then undo; fi
  "$wineserver" -k 2>/dev/null
  "$wineserver" -w 2>/dev/null
  rm -f "$WINEPREFIX/dosdevices/com9"
  [ -n "$holder" ] && kill "$holder" 2>/dev/null && wait "$holder" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
# The script's end: its exit status 1 when anything failed.
finish() {
  [ "$failures" = 0 ] && echo "all passed"
  exit $((failures > 0))
}
