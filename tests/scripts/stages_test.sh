#!/usr/bin/env bash
# scripts/stages.sh, as scripts/test uses it: real ctest runs over a table of small tests (one
# passes, one fails, skips of each kind, a fixture that fails, a disabled test), then the counts,
# the skip list with each reason and the closing line of the summary.
#
#   stages_test.sh SOURCE_DIR SKIPPING   (SKIPPING: a GoogleTest program whose one case skips;
#                                         in a cross build run under TTYCMD_EMULATOR)
set -euo pipefail

source_dir=$1
skipping=$2
work=$(mktemp -d -t ttycmd-stages-test-XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
expect() { # WHAT ACTUAL EXPECTED
    if [ "$2" == "$3" ]; then
        echo "ok   $1"
    else
        printf 'FAIL: %s\n  got:      %s\n  expected: %s\n' "$1" "$2" "$3"
        failures=$((failures + 1))
    fi
}
has_line() { grep -qxF -- "$2" <<<"$1" && echo yes || echo "no line '$2'"; }

# The tests, as a CTestTestfile.cmake that ctest reads without a configure step.
cat >"$work/CTestTestfile.cmake" <<CTEST
add_test(passes sh -c "echo fine")
add_test(fails sh -c "echo broken; exit 1")
add_test(Rows/Suite.Fails/Row sh -c "echo broken row; exit 1")
add_test(skip_said sh -c "echo working; echo 'skipped: no frobnicator here'; echo more; exit 77")
add_test(skip_last_line sh -c "echo; echo 'only this line'; echo; exit 77")
add_test(skip_silent sh -c "exit 77")
add_test(skip_after_log sh -c "echo 'Case.Name: Skipped'; seq 2000; echo 'skipped: the one reason'; exit 77")
add_test(skip_gtest ${TTYCMD_EMULATOR:-} "$skipping")
add_test(setup_fails sh -c "exit 1")
add_test(needs_setup sh -c "exit 0")
add_test(disabled sh -c "exit 0")
set_tests_properties(skip_said skip_last_line skip_silent skip_after_log PROPERTIES
                     SKIP_RETURN_CODE 77)
set_tests_properties(skip_gtest PROPERTIES SKIP_REGULAR_EXPRESSION "\\\\[  SKIPPED \\\\]")
set_tests_properties(setup_fails PROPERTIES FIXTURES_SETUP broken LABELS fixture)
set_tests_properties(needs_setup PROPERTIES FIXTURES_REQUIRED broken LABELS fixture)
set_tests_properties(disabled PROPERTIES DISABLED TRUE)
CTEST

# run_stages CTEST-ARGUMENTS...: a run of one ctest stage and a note, as scripts/test makes it,
# its output sent to a file (as CI keeps it); prints that output, then "status N" (the summary's
# status) and "stage N" (stage_ctest's).
run_stages() {
    (
        unset TTYCMD_STAGES
        # shellcheck source=../../scripts/stages.sh
        source "$source_dir/scripts/stages.sh"
        stages_begin
        trap stages_end EXIT
        stage=0
        stage_ctest "probe suite" --test-dir "$work" -j 4 "$@" || stage=$?
        # The same skip again in a later stage: listed once, naming both.
        stage_ctest "again" --test-dir "$work" -R '^skip_said$' >/dev/null || true
        stage_note "later stage" "not run: not asked for"
        status=0
        stages_summary probe || status=$?
        echo "status $status"
        echo "stage $stage"
    ) >"$work/run.out" 2>&1
    cat "$work/run.out"
}

all=$(run_stages)
echo "$all"
expect "closing line" "$(tail -n 3 <<<"$all" | head -n 1)" "probe: 1 passed, 4 failed, 7 skipped"
expect "ctest's own output kept" "$(grep -c '4 tests failed out of' <<<"$all")" 1
expect "status after a failure" "$(has_line "$all" "status 1")" yes
expect "stage_ctest after a failure" "$(has_line "$all" "stage 1")" yes
expect "stage line" "$(has_line "$all" "   probe suite           1 passed, 4 failed, 6 skipped")" yes
expect "a skip of two stages, once" "$(has_line "$all" "   probe suite, again: skip_said: no frobnicator here")" yes
expect "a reason after a long log" "$(has_line "$all" "   probe suite: skip_after_log: the one reason")" yes
expect "note line" "$(has_line "$all" "   later stage        not run: not asked for")" yes
for skip in "skip_last_line: only this line" \
    "skip_silent: no reason given (SKIP_RETURN_CODE=77)" \
    "skip_gtest: no <adapter> & \"no\" 'port' here" "disabled: disabled in its CMakeLists.txt"; do
    expect "skip listed: $skip" "$(has_line "$all" "   probe suite: $skip")" yes
done
expect "failure named with its output" \
    "$(has_line "$all" "   probe suite: fails (its output: $work/Testing/failed/fails.log)")" yes
expect "a failed test's output kept" "$(cat "$work/Testing/failed/fails.log")" broken
# A parameterised GoogleTest case's name has slashes: its log is one file all the same.
row_log=$work/Testing/failed/Rows_Suite.Fails_Row.log
expect "failure with slashes named with its output" \
    "$(has_line "$all" "   probe suite: Rows/Suite.Fails/Row (its output: $row_log)")" yes
expect "its output kept" "$(cat "$row_log" 2>&1)" "broken row"
expect "failure named: setup_fails" "$(has_line "$all" "   probe suite: setup_fails")" yes
expect "failure named: needs_setup" "$(grep -c '^   probe suite: needs_setup' <<<"$all")" 1

skips_only=$(run_stages -R '^skip_')
expect "closing line, skips only" "$(tail -n 3 <<<"$skips_only" | head -n 1)" \
    "probe: 0 passed, 0 failed, 6 skipped"
expect "status, skips only" "$(has_line "$skips_only" "status 0")" yes

none=$(run_stages -L '^no-such-label$')
expect "no test matched" "$(has_line "$none" "stage 3")" yes
expect "closing line, no test" "$(tail -n 3 <<<"$none" | head -n 1)" \
    "probe: 0 passed, 0 failed, 1 skipped"

# Stages counted by their own scripts, as cross-test's is.
(
    unset TTYCMD_STAGES
    source "$source_dir/scripts/stages.sh"
    stages_begin
    trap stages_end EXIT
    stage_record "one passes" 1 0 0
    stage_record "one skips" 0 0 1 "sh: no cross compiler"
    stage_record "one fails" 0 1 0 "FAILED its test (its output: its.log)"
    # A check of parts: each part counted, the left-out one skipped with its one line.
    printf '%s\n' "1: [check 3 s] ok: part one" "1: [check 9 s] ok: part two" \
        "$(seq -s ' ' 5000)" "1: skipped: part three: 2 cores" >"$work/parts.log"
    stage_parts "parts" 0 "$work/parts.log"
    echo "left out" >"$work/whole.log"; echo "skipped: needs root" >>"$work/whole.log"
    stage_parts "whole" 77 "$work/whole.log"
    stage_advice "as root run: the command"
    stages_summary commands || echo "status 1"
) >"$work/commands.out" 2>&1
commands=$(cat "$work/commands.out")
echo "$commands"
expect "closing line, commands" "$(tail -n 2 <<<"$commands" | head -n 1)" \
    "commands: 3 passed, 1 failed, 3 skipped"
expect "parts counted" "$(has_line "$commands" "   parts                 2 passed, 0 failed, 1 skipped")" yes
expect "a part's skip" "$(has_line "$commands" "   parts: part three: 2 cores")" yes
expect "a whole skip" "$(has_line "$commands" "   whole: needs root")" yes
expect "the advice, before the count" "$(tail -n 3 <<<"$commands" | head -n 1)" "as root run: the command"
expect "a recorded skip" "$(has_line "$commands" "   one skips: sh: no cross compiler")" yes
expect "a recorded failure" "$(has_line "$commands" "   one fails: its test (its output: its.log)")" yes
expect "status, commands" "$(has_line "$commands" "status 1")" yes

# heartbeat in a script under errexit (as scripts/test is): its input copied, and the script
# goes on after the input ends.
after=$(bash -euo pipefail -c 'source "$1/scripts/stages.sh"; printf "one\ntwo\n" | heartbeat x
    echo after' _ "$source_dir" 2>&1) || true
expect "heartbeat under errexit" "$after" $'one\ntwo\nafter'

# A stage run beside the others: its seconds in the record are its own, from its stage_began,
# not those since the stage before it.
(
    unset TTYCMD_STAGES
    source "$source_dir/scripts/stages.sh"
    stages_begin
    trap stages_end EXIT
    stage_began "beside"
    echo $(($(cat "$TTYCMD_STAGES/began.beside") - 1000)) >"$TTYCMD_STAGES/began.beside"
    stage_record "first" 1 0 0
    stage_record "beside" 1 0 0
    stages_write_record "$work/record.md" "the command"
) >/dev/null 2>&1
# (At least the 1000 s since its start: the clock may tick between the lines here.)
beside=$(sed -n 's/^| beside | \([0-9]*\) (beside the others) |.*/\1/p' "$work/record.md")
[ "${beside:-0}" -lt 1000 ] || beside="1000 or more"
expect "a stage beside the others: its own seconds" "$beside" "1000 or more"

[ "$failures" -eq 0 ]
