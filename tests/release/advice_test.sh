#!/usr/bin/env bash
# advice_test.sh DRIVER_TEST TTYCMD FILTER
# The driver's end-to-end cases that FILTER names, run against TTYCMD, the hardened Release
# build: its fortified calls abort on a write past the end of a buffer that the test build lets
# by unseen (the mode text of the advice after a failed open, with an access control list's
# '+'). Skipped, with the case's reason, when a case skips here (it needs root and setfacl).
set -uo pipefail
driver_test=$1 ttycmd=$2 filter=$3
[ -x "$ttycmd" ] || { echo "no Release build at $ttycmd"; exit 1; }

out=$(TTYCMD_UNDER_TEST=$ttycmd "$driver_test" --gtest_filter="$filter" 2>&1)
status=$?
echo "$out"
ran=$(sed -n 's/^\[==========\] \([0-9]*\) tests\{0,1\} from .* ran\..*/\1/p' <<<"$out")
[ "${ran:-0}" -gt 0 ] || { echo "no case matches $filter"; exit 1; }
[ $status -eq 0 ] || exit 1
if grep -q '^\[  SKIPPED \] [0-9]' <<<"$out"; then
    # GoogleTest prints a skip's message on the line before the case's [  SKIPPED ] line.
    reason=$(grep -B1 -m1 '^\[  SKIPPED \] [^0-9]' <<<"$out" | head -n 1 | sed 's/^.*Skipped *//')
    echo "skipped: ${reason:-a case of $filter skipped here}"
    exit 77
fi
