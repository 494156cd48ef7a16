#!/usr/bin/env bash
# release_tree.sh SOURCE TREE GENERATOR CXX
# Configures TREE as SOURCE's configure preset release (hardened, no tests) and builds there
# only the tool and its manual page.
set -euo pipefail
src=$1 tree=$2 generator=$3 cxx=$4

configure() {
    cmake -S "$src" --preset release -B "$tree" -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" \
        -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON
}
mkdir -p "$(dirname "$tree")"
log=$tree.log
# A tree left by another generator or compiler cannot be configured again: start it anew.
if ! configure >"$log" 2>&1; then
    rm -rf "$tree"
    configure >"$log" 2>&1 || { cat "$log"; exit 1; }
fi
cmake --build "$tree" --target ttycmd man_page --parallel "$(nproc)" >>"$log" 2>&1 ||
    { cat "$log"; exit 1; }
echo "Release tree ready: $tree"
