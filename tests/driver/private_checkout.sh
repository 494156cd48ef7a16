#!/usr/bin/env bash
# The driver cases that run ttycmd as another user, from a checkout that other users cannot
# enter, as a checkout in root's 0700 home, in a `mktemp -d` or in a package build directory
# is: they must still reach a binary that user can start.
#
#   private_checkout.sh DRIVER_TEST BUILD_DIR FILTER   (FILTER: a --gtest_filter for those cases)
#
# In a mount namespace of its own, the folder that holds BUILD_DIR is covered by an empty tmpfs
# of mode 0700 and BUILD_DIR is bound back at its own path: every path into the build tree
# stays the same, but only root can walk it. Then DRIVER_TEST runs there, the cases of FILTER (in
# a cross build under the emulator the test gives, TTYCMD_EMULATOR).
# Exit 0 when all its cases ran and passed, 77 (skipped) with the reason when this cannot be
# set up here or a case was skipped, 1 otherwise.
set -euo pipefail

driver_test=$1
build=$(cd "$2" && pwd)
filter=$3
parent=$(dirname "$build")

skip() {
    echo "skipped: $*"
    exit 77
}
[ "$(id -u)" -eq 0 ] ||
    skip "needs root: the cases it is for run ttycmd as another user, which only root can"
[ "$parent" != / ] || skip "the build tree $build has no folder above it to close"
command -v unshare >/dev/null || skip "needs unshare (util-linux)"

# The stash is only a mount point for the build tree while its parent is covered: under /tmp,
# not TMPDIR, which may lie in that parent. The cases' own scratch is a tmpfs of their own
# (sandbox::ScratchDir's live folder), whatever /tmp's options.
stash=$(mktemp -d /tmp/ttycmd-private-checkout-XXXXXX)
log=$stash.log
trap 'rm -rf "$stash" "$log"' EXIT

status=0
unshare --mount --propagation private bash -euo pipefail -c '
    build=$1 parent=$2 stash=$3 driver_test=$4 filter=$5
    mount --bind "$build" "$stash"
    mount -t tmpfs -o mode=0700 private-checkout "$parent"
    mkdir -p "$build"
    mount --bind "$stash" "$build"
    echo "$parent is now mode $(stat -c %a "$parent"): running $driver_test there"
    read -r -a emulator <<<"${TTYCMD_EMULATOR:-}"
    exec "${emulator[@]}" "$driver_test" --gtest_filter="$filter"
' private-checkout "$build" "$parent" "$stash" "$driver_test" "$filter" >"$log" 2>&1 || status=$?
cat "$log"

if grep -q '^unshare: ' "$log"; then
    skip "no mount namespace for the private checkout: $(grep -m 1 '^unshare: ' "$log")"
fi
[ "$status" -eq 0 ] || exit 1
grep -q '^\[  PASSED  \] [1-9]' "$log" || { echo "no case ran"; exit 1; }
if grep -q '^\[  SKIPPED \]' "$log"; then
    # GoogleTest names each skipped case twice (as it ends and in the closing list); its count
    # is the closing list's head.
    skipped=$(sed -n 's/^\[  SKIPPED \] \([0-9]*\) tests\{0,1\}, listed below:$/\1/p' "$log")
    skip "$skipped of its cases were skipped, so the private checkout was not shown for them" \
        "(their reasons are above)"
fi
