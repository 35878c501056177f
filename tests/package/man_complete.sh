#!/usr/bin/env bash
# Every command and option that PROGRAM's --help offers, and every option of
# each command's --help, appears in its manual page (troff source, gzipped or
# not), where every hyphen of an option is written \-. RUN... runs the program (a path, or wine and a path).
# man_complete.sh MANPAGE RUN...
set -uo pipefail
page=$1
shift
if [[ $page == *.gz ]]; then text=$(gzip -dc "$page"); else text=$(cat "$page"); fi
missing=0
help() { "$@" --help 2>&1 | tr -d '\r'; }
options() { grep -Eo -- '--[a-z][a-z0-9-]*' | sort -u; }
check_option() {
  grep -Fq -- "${1//-/\\-}" <<<"$text" || { echo "not in $page: $1 ($2)"; missing=$((missing + 1)); }
}
top=$(help "$@")
[ -n "$top" ] || { echo "no --help from $*"; exit 1; }
for o in $(options <<<"$top"); do check_option "$o" "--help"; done
# Commands: the words listed under "Subcommands:", each a heading of its own.
commands=$(sed -n '/^Subcommands:/,/^$/p' <<<"$top" | awk 'NR > 1 && NF { print $1 }')
for c in $commands; do
  grep -Eq "^\.(B|BI|BR) \"?${c}( |\"|$)" <<<"$text" || { echo "not in $page: command $c"; missing=$((missing + 1)); }
  for o in $(help "$@" "$c" | options); do check_option "$o" "$c --help"; done
done
echo "$(wc -w <<<"$commands") commands and their options checked against $page"
exit $((missing > 0))
