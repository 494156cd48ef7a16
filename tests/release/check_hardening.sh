#!/usr/bin/env bash
# check_hardening.sh BINARY [DEBUG_FILE]
# Reads BINARY with readelf (and objdump for the instructions) and fails unless it carries
# every hardening property of a Release build (cmake/Hardening.cmake). Each property is
# checked by what it leaves in the binary:
#   PIE                      ELF type DYN with the PIE flag
#   full RELRO               a GNU_RELRO segment and BIND_NOW (-z relro -z now)
#   stack protector strong   the canary check __stack_chk_fail is called; the switch recorded
#   _FORTIFY_SOURCE=2        fortified libc calls (__printf_chk, ...) are called
#   stack clash protection   the switch recorded (a program without large frames has no probes)
#   CET (-fcf-protection)    main starts with endbr64; the switch recorded
# "Recorded" means the compiler's command line kept in .GCC.command.line (-frecord-gcc-switches).
# A stripped binary has no symbol for main; DEBUG_FILE, its detached debug file (a -dbgsym
# package's), gives main's address.
set -uo pipefail
binary=$1
debug_file=${2:-}
for tool in readelf objdump; do
    command -v $tool >/dev/null || { echo "skipped: $tool (binutils) is not installed"; exit 77; }
done
[ -f "$binary" ] || { echo "no such binary: $binary"; exit 1; }

header=$(readelf -hW "$binary")
segments=$(readelf -lW "$binary")
dynamic=$(readelf -dW "$binary")
symbols=$(readelf --dyn-syms -W "$binary")
switches=$(readelf -p .GCC.command.line "$binary" 2>/dev/null)

missing=0
check() { # NAME CONDITION...
    local name=$1
    shift
    if "$@"; then
        echo "ok       $name"
    else
        echo "MISSING  $name"
        missing=1
    fi
}
has() { grep -qE -- "$2" <<<"$1"; }
recorded() { has "$switches" "(^| )$1( |$)"; }

check "PIE: ELF type DYN" has "$header" 'Type: +DYN'
check "PIE: FLAGS_1 PIE" has "$dynamic" '\(FLAGS_1\).*PIE'
check "RELRO: GNU_RELRO segment" has "$segments" '^ *GNU_RELRO '
check "RELRO full: BIND_NOW" has "$dynamic" '\((FLAGS|BIND_NOW)\).*BIND_NOW|\(BIND_NOW\)'
check "stack protector: __stack_chk_fail called" has "$symbols" ' __stack_chk_fail'
check "stack protector: -fstack-protector-strong recorded" recorded -fstack-protector-strong
check "fortify: __*_chk calls" has "$symbols" ' __(printf|fprintf|strcpy|memcpy|read|snprintf)_chk'
check "stack clash: -fstack-clash-protection recorded" recorded -fstack-clash-protection
check "CET: -fcf-protection recorded" recorded '-fcf-protection(=full)?'
# main's address (column 2 of its symbol), from the binary or else from its debug file.
main_address() {
    readelf -sW "$1" 2>/dev/null | awk '$8 == "main" && $4 == "FUNC" { print $2; exit }'
}
address=$(main_address "$binary")
[ -z "$address" ] && [ -n "$debug_file" ] && address=$(main_address "$debug_file")
if [ -n "$address" ]; then
    first=$(objdump -d --no-show-raw-insn --start-address=0x"$address" \
        --stop-address=$((0x$address + 4)) "$binary" | grep -E '^ +[0-9a-f]+:' | head -1)
    check "CET: main starts with endbr64" has "$first" 'endbr64'
else
    echo "note     CET: no symbol for main (stripped, no debug file) to check its instruction"
fi
if [ "$missing" -ne 0 ]; then
    echo "$binary lacks hardening (see MISSING above)"
    exit 1
fi
echo "$binary: every hardening property present"
