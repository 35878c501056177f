#!/usr/bin/env bash
# The zip's README as a technician follows it: every command of its quick
# start ("C:\Dravink> ..." lines) run as written under Wine, in the unpacked
# folder, with COM5 served by a simulator (com_ports.sh runs this in place of
# a test program). Each must end with exit status 0; --module must have
# loaded the folder's own Dravink.dll.
# zip_quick_start.sh ROOT WINE (WINEPREFIX set)
set -uo pipefail
root=$1 wine=$2
cd "$root"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
commands=0
while IFS= read -r line; do
  command=${line#*Dravink> }
  read -ra words <<<"${command//\\/\\\\}"
  commands=$((commands + 1))
  status=0
  # Through a file, not a pipe: a Wine process started for the port outlives it.
  "$wine" "${words[@]}" >"$work/out" 2>&1 </dev/null || status=$?
  echo "--- $command (exit $status)"
  tr -d '\r' <"$work/out"
  [ "$status" = 0 ] || { echo "FAILED: $command: exit $status" >&2; failures=$((failures + 1)); }
  if [[ $command == *--module*--version* ]]; then
    grep -q "Dravink.dll" "$work/out" || { echo "FAILED: $command: no module named" >&2; failures=$((failures + 1)); }
  fi
done < <(grep -E '^    C:\\Dravink> ' README.md)
[ "$commands" -ge 5 ] || { echo "FAILED: only $commands quick-start commands in README.md" >&2; exit 1; }
echo "$commands commands, $failures failed"
exit $((failures > 0))
