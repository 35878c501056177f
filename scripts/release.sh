#!/usr/bin/env bash
# Builds the release packages from a clean tree, each build in a fresh folder:
# the Debian package and tarball of dravink and dravink-sim, and the Windows
# zip. Prints each package's path and sha256 checksum.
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

# Copies of the committed tree, so that nothing beside it can slip in.
for kind in native mingw; do
  src="$work/src-$kind"
  mkdir -p "$src"
  git archive --format=tar HEAD | tar -x -C "$src"
  toolchain=()
  [ "$kind" = mingw ] && toolchain=(-DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-i686.cmake")
  build_type=RelWithDebInfo
  [ "$kind" = mingw ] && build_type=Release
  cmake -S "$src" -B "$work/build-$kind" -G Ninja -DCMAKE_BUILD_TYPE=$build_type \
    -DDRAVINK_WERROR=ON -DBUILD_TESTING=OFF "${toolchain[@]}" >/dev/null
  cmake --build "$work/build-$kind"
  (cd "$work/build-$kind" && cpack -B "$out" >/dev/null)
done
rm -rf "$out/_CPack_Packages"

cd "$out"
for f in *.deb *.tar.gz *.zip; do
  echo "$out/$f"
done
sha256sum -- *.deb *.tar.gz *.zip | tee SHA256SUMS
