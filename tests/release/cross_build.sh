#!/usr/bin/env bash
# cross_build.sh SOURCE OUT ARCH
# Cross-builds the Debian package for the Debian architecture ARCH the way Debian's cross builds
# do, `dpkg-buildpackage -aARCH -Pcross,nocheck -us -uc -b`, in a fresh copy of SOURCE's tracked
# files under OUT. Needs crossbuild-essential-ARCH and the build dependencies, which scripts/test
# installs up front (skipped, naming them, without); those are packages of the machine's own
# architecture, and the check fails when the build has added a foreign dpkg architecture.
#
# Checks that the .deb is ARCH's and depends on libc6 by its plain name, that the program in it is
# an ELF executable for ARCH's machine (readelf), and that the build without tests left the
# benchmarks out.
set -uo pipefail
src=$1 out=$2 arch=$3
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"

rm -rf "$out"
mkdir -p "$out"
git -C "$src" rev-parse --git-dir >/dev/null 2>&1 ||
    skip "$src is not a git checkout, and the package is built from its tracked files"
needs_packages "the package's cross build for $arch" dpkg-dev "crossbuild-essential-$arch" \
    debhelper cmake
triplet=$(dpkg-architecture -a"$arch" -qDEB_HOST_GNU_TYPE 2>/dev/null) ||
    { echo "FAIL: $arch is not a Debian architecture"; exit 1; }

foreign_before=$(dpkg --print-foreign-architectures)

version=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)
tree=$out/ttycmd-$version
mkdir -p "$tree"
copy_tracked_files "$src" "$tree"

build=(dpkg-buildpackage -a"$arch" -Pcross,nocheck -us -uc -b -J"$(nproc)")
if ! (cd "$tree" && "${build[@]}") >"$out/build.log" 2>&1; then
    tail -n 60 "$out/build.log"
    echo "FAIL: ${build[*]} in $tree (the whole log: $out/build.log)"
    exit 1
fi
echo "built: ${build[*]}"

expect_eq "the foreign dpkg architectures after the build" \
    "$(dpkg --print-foreign-architectures)" "$foreign_before"

deb=$out/ttycmd_${version}_${arch}.deb
if [ ! -f "$deb" ]; then
    ls -l "$out"
    fail "the build left no $deb"
    finish ""
fi
expect_eq "the package's architecture" "$(dpkg-deb -f "$deb" Architecture)" "$arch"
# The C library as an ARCH machine names it, not as the cross toolchain's shlibs do (libc6:ARCH).
expect_eq "the package's C library dependency" \
    "$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | grep -oE '^ *libc6(:[a-z0-9]+)?' | tr -d ' ')" libc6

# The machine the program is for, as readelf names it, against what the cross compiler makes.
echo 'int main() { return 0; }' >"$out/probe.cpp"
"$triplet-g++" "$out/probe.cpp" -o "$out/probe" || fail "$triplet-g++ cannot build a program"
machine() { readelf -h "$1" 2>/dev/null | sed -n 's/^ *Machine: *//p'; }
mkdir -p "$out/contents"
dpkg-deb -x "$deb" "$out/contents"
expect_eq "the machine of /usr/bin/ttycmd" "$(machine "$out/contents/usr/bin/ttycmd")" \
    "$(machine "$out/probe")"
expect_eq "the type of /usr/bin/ttycmd" \
    "$(readelf -h "$out/contents/usr/bin/ttycmd" 2>/dev/null | sed -n 's/^ *Type: *\([A-Z]*\).*/\1/p')" \
    DYN

# Without tests there are no benchmarks to build.
benchmarks=$(find "$tree/debian/build" -name ttycmd_bench -type f 2>/dev/null)
expect_eq "benchmarks built without tests" "${benchmarks:-none}" none

finish "the package cross-builds for $arch"
