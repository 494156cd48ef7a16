#!/usr/bin/env bash
# scenario_list.sh DIR: the usb-serial scenarios listed in DIR/scenarios are the ones the guest
# scripts can run and the ones the checks (*_test.cpp) judge, for the same guest. CMake makes the
# tests from the list, and the guest runs the scenarios of its guest from it, in its order
# (guest_init.sh's run_listed); this holds the other two to it.
set -euo pipefail
dir=$1
fail=0

# name guest, a line each.
listed=$(awk -F' [|] ' '/^[a-z0-9_]+ [|] / { print $1, $2 }' "$dir/scenarios" | sort)
names=$(echo "$listed" | awk '{ print $1 }' | sort)
# The chips are what the chips guest's names start with (cp210x_settings: cp210x).
chips=$(echo "$listed" | awk '$2 == "chips" { sub(/_.*/, "", $1); print $1 }' | sort -u)
per_chip() { # STEPS [GUEST]: each chip's CHIP_STEP (and GUEST)
    local chip step
    for chip in $chips; do
        for step in $1; do echo "${chip}_$step${2:+ $2}"; done
    done
}

# The guest scripts: the scenario NAME is the function NAME, which says "begin NAME" (in
# guest_init.sh, or acm_scenarios.sh and uart_scenarios.sh, which it sources); a chip's scenario
# CHIP_STEP is the function chip_STEP, which says 'chip_begin "$1"_STEP', for every chip.
begun=$({
    awk '/^[a-z0-9_]+\(\) \{/ { function_name = substr($1, 1, length($1) - 2) }
        /^    say begin [a-z0-9_]+$/ && $3 == function_name { print $3 }' \
        "$dir/guest_init.sh" "$dir/acm_scenarios.sh" "$dir/uart_scenarios.sh"
    per_chip "$(awk '/^chip_[a-z_]+\(\) \{/ { function_name = substr($1, 6, length($1) - 7) }
        /^    chip_begin "\$1"_[a-z_]+$/ && substr($2, 6) == function_name { print function_name }' \
        "$dir/chip_scenarios.sh")"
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
[ "$names" = "$begun" ] || differs "the guest scripts' scenarios (say begin, chip_begin)" "$names" "$begun"
[ "$listed" = "$judged" ] || differs "the checks (*_test.cpp)" "$listed" "$judged"

if [ $fail -ne 0 ]; then
    echo "the scenarios above differ from $dir/scenarios"
    exit 1
fi
echo "$(echo "$listed" | wc -l) scenarios: the list, the guest scripts and the checks agree"
