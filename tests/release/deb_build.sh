#!/usr/bin/env bash
# deb_build.sh SOURCE OUT
# Builds the Debian package the way Debian builds its own, `dpkg-buildpackage -us -uc -b`, in a
# fresh copy of SOURCE's tracked files (git ls-files) under OUT, never in SOURCE itself, and from
# the same copy, before that, the source package (dpkg-source -b), for lintian to read. The build
# dependencies of debian/control and the tools the checks of the package use (lintian, man-db)
# are installed by scripts/test up front; without them the build is skipped, naming them. While
# the build runs, a line every few seconds says where it is.
#
# Leaves in OUT the .dsc, the .deb files, the .changes, build.log, the version, and OUT/built
# when the build finished, or OUT/skipped with the reason it could not be made here.
set -uo pipefail
src=$1 out=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"

rm -rf "$out"
mkdir -p "$out"
skip_build() {
    echo "$*" >"$out/skipped"
    skip "$*"
}

git -C "$src" rev-parse --git-dir >/dev/null 2>&1 ||
    skip_build "$src is not a git checkout, and the package is built from its tracked files"

lacking=$(needs_packages "the package build" dpkg-dev build-essential lintian man-db) ||
    skip_build "${lacking#skipped: }"
if ! unmet=$(cd "$src" && dpkg-checkbuilddeps 2>&1); then
    skip_build "the package build needs what debian/control names: ${unmet##*dependencies: } (scripts/test installs it up front)"
fi

version=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)
echo "$version" >"$out/version"
tree=$out/ttycmd-$version
mkdir -p "$tree"
copy_tracked_files "$src" "$tree"

if ! (cd "$out" && dpkg-source -b "$(basename "$tree")") >"$out/source.log" 2>&1; then
    cat "$out/source.log"
    echo "FAIL: dpkg-source -b"
    exit 1
fi

start=$(date +%s)
if ! with_progress "$out/build.log" "dpkg-buildpackage" \
    sh -c 'cd "$0" && exec dpkg-buildpackage -us -uc -b -J"$(nproc)"' "$tree"; then
    tail -n 60 "$out/build.log"
    echo "FAIL: dpkg-buildpackage -us -uc -b in $tree (the whole log: $out/build.log)"
    exit 1
fi
echo "dpkg-buildpackage -us -uc -b: $(($(date +%s) - start)) s in $tree"
# What the build's own test run left out and why, and its result.
grep -E '^dh_auto_test: leaving out|tests passed|tests failed out of' "$out/build.log"

touch "$out/built"
package_outputs "$out"
for file in "$dsc" "$deb" "$dbgsym_deb" "$changes"; do
    [ -f "$file" ] && continue
    rm -f "$out/built"
    ls -l "$out"
    echo "FAIL: the build left no $file"
    exit 1
done
echo "built:" "$(basename "$dsc")" "$(basename "$deb")" "$(basename "$dbgsym_deb")" \
    "$(basename "$changes")"
