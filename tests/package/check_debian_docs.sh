#!/usr/bin/env bash
# The Debian package's documents as Debian expects them (lintian checks the
# rest): copyright in the machine-readable format, each of its paragraphs'
# licences given in full; changelog.gz a Debian changelog that
# dpkg-parsechangelog reads, its top entry the package's version.
# check_debian_docs.sh DOC_FOLDER VERSION
set -uo pipefail
doc=$1 version=$2
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

copyright=$doc/copyright
head -1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "copyright: not the machine-readable format"
grep -q '^Files: \*$' "$copyright" || fail "copyright: no paragraph for every file (Files: *)"
# Each short name after Files paragraphs' License: has a paragraph with its text.
for name in $(awk '/^Files:/ { f = 1 } f && /^License:/ { print $2; f = 0 }' "$copyright" | sort -u); do
  awk -v n="$name" '$0 == "License: " n { getline; if ($0 ~ /^ /) found = 1 } END { exit !found }' \
    "$copyright" || fail "copyright: licence $name has no text"
done

changelog=$(mktemp)
trap 'rm -f "$changelog"' EXIT
gzip -dc "$doc/changelog.gz" >"$changelog" || fail "changelog.gz does not unpack"
top=$(dpkg-parsechangelog -l "$changelog" -S Version 2>&1) || fail "changelog: $top"
[ "$top" = "$version" ] || fail "changelog: top entry $top, not $version"
[ "$(dpkg-parsechangelog -l "$changelog" -S Distribution)" = unstable ] ||
  fail "changelog: no distribution"
[ "$failures" = 0 ] && echo "copyright and changelog good"
exit $((failures > 0))
