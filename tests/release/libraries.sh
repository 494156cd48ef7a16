#!/usr/bin/env bash
# libraries.sh SOURCE DIR RELEASE_TTYCMD
# ttycmd needs the C library alone: no C++ library, no libm, no libgcc_s. Checks the Release
# build's binary, then builds ttycmd with clang++ twice under DIR, against libstdc++ and against
# libc++ (clang does not drop unneeded libraries on its own as Debian's gcc does), and checks each
# binary's NEEDED entries. A compiler or library not installed here is a part not run.
set -euo pipefail
src=$1 dir=$2 release=$3
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

needed() {
    readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | paste -sd' ' -
}
expect_eq "libraries of the Release build (g++)" "$(needed "$release")" "libc.so.6"

build_with() { # NAME CXX-FLAGS
    local tree=$dir/$1 log=$dir/$1.log
    mkdir -p "$dir"
    if cmake -S "$src" --preset release -B "$tree" -DCMAKE_CXX_COMPILER=clang++ \
        -DCMAKE_CXX_FLAGS="$2" >"$log" 2>&1 &&
        cmake --build "$tree" --target ttycmd --parallel "$(nproc)" >>"$log" 2>&1; then
        expect_eq "libraries of the clang++ build ($1)" "$(needed "$tree/ttycmd")" "libc.so.6"
    else
        cat "$log"
        fail "ttycmd does not build with clang++ $2"
    fi
}
if ! command -v clang++ >/dev/null; then
    skip_part "clang++ is not installed (package clang)"
else
    build_with clang-libstdc++ ""
    if [ -e /usr/include/c++/v1/cstdio ] || compgen -G '/usr/lib/llvm-*/include/c++/v1/cstdio' \
        >/dev/null; then
        build_with clang-libc++ "-stdlib=libc++"
    else
        skip_part "libc++ is not installed (packages libc++-dev, libc++abi-dev)"
    fi
fi
finish "ttycmd needs the C library alone, whichever compiler and C++ library build it"
