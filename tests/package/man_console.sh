#!/usr/bin/env bash
# dravink-sim's console commands, as its own help lists them, and its fault
# kinds each have an entry in its manual page (troff, gzipped or not).
# man_console.sh MANPAGE DRAVINK_SIM
set -uo pipefail
page=$1 sim=$2
if [[ $page == *.gz ]]; then text=$(gzip -dc "$page"); else text=$(cat "$page"); fi
help=$(printf 'help\nquit\n' | "$sim" --pty | sed -n '/^serving/,/^bye$/p' | sed '1d;$d')
[ -n "$help" ] || { echo "no console help from $sim"; exit 1; }
missing=0
entry() {  # a tagged paragraph of the page naming WORDS: ".B words" or ".BI words ..."
  grep -Eq "^\.(B|BI|BR) \"?$1( |\"|$)" <<<"$text" || { echo "not in $page: $2"; missing=$((missing + 1)); }
}
# "fault delay MS", "fault off", "status [ADDR]": the command's fixed words.
while read -r line; do
  words=$(awk '{ w = $1; if ($1 == "fault" && ($2 == "delay" || $2 == "random" || $2 == "off")) w = w " " $2; print w }' <<<"$line")
  entry "$words" "console command $words"
done < <(grep -E '^[a-z]' <<<"$help")
for kind in $(grep -E '^ +[a-z]+(, [a-z]+)+$' <<<"$help" | tr -d ','); do
  entry "$kind" "fault kind $kind"
done
echo "console commands and fault kinds checked against $page"
exit $((missing > 0))
