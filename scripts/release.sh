#!/usr/bin/env bash
# Builds the release packages from a clean tree: the Debian package and
# tarball of dravink and dravink-sim, and the Windows zip. It builds them
# twice, from two copies of the commit in folders of different names, and
# stops unless the two builds are byte for byte the same; then prints each
# package's path, its files with their sizes, and the sha256 checksums of
# both builds side by side (also in SHA256SUMS).
# release.sh [OUTPUT FOLDER]   (default out/release)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -n "$(git status --porcelain --untracked-files=normal)" ]; then
  echo "release.sh: the tree has changes; commit or stash them first" >&2
  exit 1
fi
out="$(realpath -m "${1:-out/release}")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
rm -rf "$out"
mkdir -p "$out"
# Every time in the packages is the commit's.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct HEAD)
export SOURCE_DATE_EPOCH

# build FOLDER: both kinds from a copy of the committed tree in FOLDER, so
# that nothing beside it can slip in; the packages land in FOLDER/packages.
build() {
  local top=$1 kind src toolchain build_type
  for kind in native mingw; do
    src="$top/src-$kind"
    mkdir -p "$src"
    git archive --format=tar HEAD | tar -x -C "$src"
    toolchain=()
    [ "$kind" = mingw ] && toolchain=(-DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-i686.cmake")
    build_type=RelWithDebInfo
    [ "$kind" = mingw ] && build_type=Release
    cmake -S "$src" -B "$top/build-$kind" -G Ninja -DCMAKE_BUILD_TYPE=$build_type \
      -DDRAVINK_WERROR=ON -DBUILD_TESTING=OFF "${toolchain[@]}" >/dev/null
    cmake --build "$top/build-$kind" -j4
    (cd "$top/build-$kind" && cpack -B "$top/packages" >/dev/null)
  done
  rm -rf "$top/packages/_CPack_Packages"
}
build "$work/first"
build "$work/second-build"

cd "$work"
packages=$(cd first/packages && ls -- *.deb *.tar.gz *.zip)
differ=0
printf '%-34s %-64s  %s\n' package "first build (sha256)" "second build (sha256)"
for p in $packages; do
  a=$(sha256sum <"first/packages/$p" | cut -d' ' -f1)
  b=$(sha256sum <"second-build/packages/$p" | cut -d' ' -f1)
  printf '%-34s %s  %s\n' "$p" "$a" "$b"
  [ "$a" = "$b" ] || differ=1
done
if [ "$differ" = 1 ]; then
  echo "release.sh: the two builds differ; the packages are not reproducible" >&2
  exit 1
fi
cp first/packages/* "$out/"
cd "$out"
for p in $packages; do
  echo
  echo "$out/$p ($(stat -c %s "$p") bytes):"
  case $p in
    *.deb) dpkg-deb -c "$p" | awk '$1 !~ /^d/ { printf "  %10d  %s\n", $3, $6 }' ;;
    *.tar.gz) tar -tvzf "$p" | awk '$1 !~ /^d/ { printf "  %10d  %s\n", $3, $6 }' ;;
    *.zip) unzip -Z -l "$p" | awk '$1 !~ /^d/ && NF >= 10 { printf "  %10d  %s\n", $4, $10 }' ;;
  esac
done
echo
sha256sum -- $packages | tee SHA256SUMS
