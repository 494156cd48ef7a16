#!/usr/bin/env bash
# scenario_list.sh DIR: the usb-serial scenarios listed in DIR/scenarios are the ones the guest
# script runs, in each guest in the list's order, and the ones the checks (*_test.cpp) judge, for
# the same guest. CMake makes the tests from the list itself; this holds the other two to it.
set -euo pipefail
dir=$1
fail=0

# name guest, a line each, in the list's order.
listed=$(awk -F' [|] ' '/^[a-z0-9_]+ [|] / { print $1, $2 }' "$dir/scenarios")

# The guest script: each scenario function says "begin NAME" (the 16550's in uart_scenarios.sh,
# which it sources); the guests call them from the
# branches of `case $guest`, the one-adapter guest by way of acm_scenarios.
ran=$(awk '
    /^acm_scenarios\(\) \{/ { inside = "acm"; next }
    inside == "acm" && /^\}/ { inside = ""; next }
    /^case \$guest in/ { inside = "case"; next }
    inside == "case" && /^(two|one)\)/ { guest = substr($0, 1, 3); next }
    inside == "case" && /^esac/ { inside = "" }
    inside == "acm" || (inside == "case" && guest != "") {
        line = $0
        sub(/^.*\|\| /, "", line)
        gsub(/^[ \t]+|[ \t]+$/, "", line)
        if (line ~ /^[a-z0-9_]+$/ && line !~ /^(if|then|else|fi|do|done)$/) {
            if (inside == "acm") acm[++acms] = line
            else if (line == "acm_scenarios") for (k = 1; k <= acms; k++) print acm[k], guest
            else print line, guest
        }
    }' "$dir/guest_init.sh")
chips=$(sed -n 's/^chips="\(.*\)"$/\1/p' "$dir/chip_scenarios.sh")
chip_steps=$(awk '/^chip_scenarios\(\) \{/ { inside = 1; next } inside && /^\}/ { inside = 0 }
    inside && /^ *chip_[a-z_]+ \$chip$/ { sub(/^ *chip_/, ""); sub(/ .*/, ""); print }' \
    "$dir/chip_scenarios.sh")
per_chip() { # SUFFIXES GUEST: each chip's NAME_SUFFIX (and GUEST), chip by chip
    local chip step
    for chip in $chips; do
        for step in $1; do echo "${chip}_$step${2:+ $2}"; done
    done
}
ran+=$'\n'$(per_chip "$chip_steps" chips)
begun=$({
    grep -ohE '^    say begin [a-z0-9_]+$' "$dir/guest_init.sh" "$dir/uart_scenarios.sh" |
        awk '{ print $3 }'
    per_chip "$(sed -n 's/^    chip_begin \$1_\([a-z_]*\)$/\1/p' "$dir/chip_scenarios.sh")"
} | sort)

# The checks (the *_test.cpp files): each case names its scenario and guest as {"NAME", "GUEST"...}, or reads its
# record with report_of("GUEST", "NAME").
# The chips' checks name the chip's scenarios as std::string(chip) + "_X", for every chip.
judged=$({
    grep -ohE '\{"[a-z0-9_]+", "(one|two|chips)"' "$dir"/*_test.cpp | tr -d '{",'
    grep -ohE 'report_of\("(one|two|chips)", "[a-z0-9_]+"\)' "$dir"/*_test.cpp |
        sed -E 's/report_of\("([a-z]+)", "([a-z0-9_]+)"\)/\2 \1/'
    per_chip "$(grep -oE 'std::string\(chip\) \+ "_[a-z_]+"' "$dir/usb_serial_test.cpp" |
        sed 's/.*"_\(.*\)"/\1/')" chips
} | sort -u)

differs() {
    echo "$1:"
    diff <(echo "$2") <(echo "$3") | sed -n 's/^</  only in the list:/p; s/^>/  only there:/p'
    fail=1
}
for guest in two one chips; do
    want=$(echo "$listed" | awk -v g=$guest '$2 == g')
    have=$(echo "$ran" | awk -v g=$guest '$2 == g')
    [ "$want" = "$have" ] || differs "guest_init.sh, guest $guest, in order" "$want" "$have"
done
names=$(echo "$listed" | awk '{ print $1 }' | sort)
[ "$names" = "$begun" ] || differs "guest_init.sh's say begin" "$names" "$begun"
sorted=$(echo "$listed" | sort)
[ "$sorted" = "$judged" ] || differs "the checks (*_test.cpp)" "$sorted" "$judged"

if [ $fail -ne 0 ]; then
    echo "the scenarios above differ from $dir/scenarios"
    exit 1
fi
echo "$(echo "$listed" | wc -l) scenarios: the list, the guest script and the checks agree"
