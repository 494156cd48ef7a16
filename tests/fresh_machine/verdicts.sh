# shellcheck shell=bash
# Sourced by fresh_machine.sh: the verdicts on a command's log, with say and fail from there.
# A failure says why in its own line (the summary and CI show that line, not the log, which
# goes with the work directory): the tests ctest named as failed, or the log's last lines that
# name an error.

# why_failed LOG: one line of at most 200 characters.
why_failed() {
    local failed
    failed=$(tr -d '\r' <"$1" | sed -n '/The following tests FAILED:/,/^Errors while running CTest/{
        s/^[[:space:]]*[0-9]* - \(.*)\)[^)]*$/\1/p; }' | head -n 5 | paste -sd ' ' | tr -s ' \t' ' ')
    if [ -n "$failed" ]; then
        echo "the tests that failed: $failed" | cut -c1-200
    else
        tr -d '\r' <"$1" | grep -iE 'error|failed|cannot|^E: ' | tail -n 2 | paste -sd ' ' |
            cut -c1-200
    fi
}
# expect_cannot_open LOG STATUS WHAT: ttycmd ran and failed to open the port, and its own lines
# end the output.
expect_cannot_open() {
    local log=$1 status=$2 what=$3
    local line
    line=$(grep -n '^ttycmd: cannot open /dev/ttyUSB1: ' "$log" | tail -n 1 | cut -d: -f1)
    if [ "$status" -eq 0 ] || [ -z "$line" ] ||
        tail -n +"$line" "$log" | grep -v '^ttycmd: ' >/dev/null; then
        fail "$what: status $status, not ended by ttycmd's 'cannot open /dev/ttyUSB1' lines; $(why_failed "$log")"
    else
        say "ok: $what ends with: $(tail -n +"$line" "$log" | tr '\n' ' ')"
    fi
}
# expect_success LOG STATUS WHAT: the command ended 0; its last lines are shown either way.
expect_success() {
    if [ "$2" -ne 0 ]; then
        fail "$3: status $2; $(why_failed "$1")"
        tail -n 20 "$1" | sed 's/^/    /'
    else
        say "ok: $3, status 0, its last lines:"
        tail -n 5 "$1" | sed 's/^/    /'
    fi
}
