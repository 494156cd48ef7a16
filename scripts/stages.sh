# shellcheck shell=bash
# Sourced by scripts/test: each stage of a run is counted (passed,
# failed, skipped) and every skipped test kept with its reason, so that the run ends with a
# summary a person reads and a closing count line CI reads.
#
#   stages_begin                     starts the record (a directory, TTYCMD_STAGES)
#   stages_end                       removes it (for a trap)
#   stage_ctest NAME CTEST-ARGUMENTS...
#                                    runs ctest (its output on the terminal), then prints and
#                                    records the stage's counts and skips; returns 1 when a test
#                                    failed, 3 when no test matched, else 0
#   stage_record NAME PASSED FAILED SKIPPED [SKIP-LINE...]
#                                    a stage counted by its own script
#   stage_parts NAME STATUS LOG      a stage that is one test made of parts, counted from its
#                                    log: "ok: PART" passed, "FAIL: PART" failed, "skipped: PART"
#                                    skipped; with none, the test's own STATUS (0, 77, other)
#   stage_began NAME                 a stage that runs beside the others starts now: its seconds
#                                    are counted from here, not from the stage before it
#   stage_note NAME TEXT             a stage that did not run, and why (no count)
#   stage_advice TEXT                a line the summary gives once, before its closing line (the
#                                    one command for root that installs what tests lacked)
#   heartbeat WHAT                   copies its input, with a line of its own after 25 s without
#                                    one, so that a long and quiet stage is never silent
#   stages_write_record FILE COMMAND the run's figures, for the file that holds them (MEASURED.md):
#                                    when, the machine, its load, each stage's seconds and counts;
#                                    what scripts/test --record writes
#   stages_summary LABEL             the summary, ending 'LABEL: N passed, N failed, N skipped';
#                                    a skip several stages gave is listed once, naming them;
#                                    every failed test is named with the file that holds its
#                                    output; returns 1 when anything failed
#
# A skipped test's reason is what it said: its last line that starts "skipped:", "SKIP:", "not
# run:" or "not measured here:"; else, for GoogleTest, the message after "Skipped"; else its last
# line of output. A reason is one line of at most 300 characters, never a log.

# The line a test or command that skips gives its reason on (the text after the colon).
skip_said='^(- )?(skipped|SKIP|not run|not measured here): '

stages_begin() {
    TTYCMD_STAGES=$(mktemp -d -t ttycmd-stages-XXXXXX)
    date +%s >"$TTYCMD_STAGES/started"
    cut -d' ' -f1-3 /proc/loadavg >"$TTYCMD_STAGES/load"
    cp "$TTYCMD_STAGES/started" "$TTYCMD_STAGES/clock"
}

# A stage's seconds: from the end of the one before it (or the run's start), its build included;
# for one that ran beside others, from its stage_began.
stage_clock() { # NAME
    local now before
    now=$(date +%s)
    before=$(cat "$TTYCMD_STAGES/clock" 2>/dev/null) || before=$now
    [ ! -f "$TTYCMD_STAGES/began.$1" ] || before=$(cat "$TTYCMD_STAGES/began.$1")
    printf '%s\t%s\n' "$1" "$((now - before))" >>"$TTYCMD_STAGES/times"
    echo "$now" >"$TTYCMD_STAGES/clock"
}
stage_began() { date +%s >"$TTYCMD_STAGES/began.$1"; } # NAME

stages_end() {
    [ -z "${TTYCMD_STAGES:-}" ] || rm -rf "$TTYCMD_STAGES"
}

# The record: one file a stage, numbered in the order they ran; its first line is
# "NAME<tab>PASSED<tab>FAILED<tab>SKIPPED" (or "NAME<tab>-<tab>TEXT" for a note), then one
# "test: reason" line per skip and one "FAILED test (its output: FILE)" line per failure.
stage_file() {
    local n
    n=$(find "$TTYCMD_STAGES" -name '*.stage' | wc -l)
    printf '%s/%02d.stage' "$TTYCMD_STAGES" "$((n + 1))"
}

stage_record() { # NAME PASSED FAILED SKIPPED [SKIP-LINE...]
    local name=$1 passed=$2 failed=$3 skipped=$4
    shift 4
    {
        printf '%s\t%s\t%s\t%s\n' "$name" "$passed" "$failed" "$skipped"
        [ $# -eq 0 ] || printf '%s\n' "$@"
    } >"$(stage_file)"
    stage_clock "$name"
    printf '== %s: %s passed, %s failed, %s skipped\n' "$name" "$passed" "$failed" "$skipped"
    local line
    for line; do
        case $line in
            "FAILED "*) printf '   %s\n' "$line" ;;
            *) printf '   skipped %s\n' "$line" ;;
        esac
    done
}

stage_note() { # NAME TEXT
    printf '%s\t-\t%s\n' "$1" "$2" >"$(stage_file)"
    stage_clock "$1"
    printf '== %s: %s\n' "$1" "$2"
}

# The JUnit file ctest writes, read as "STATUS<tab>TEST<tab>REASON" lines: STATUS passed, failed
# or skipped. A test ctest did not run for another cause than its skip code or skip expression
# (a fixture that failed, a missing executable) is failed, as ctest counts it.
ctest_results() { # JUNIT-FILE [LOGDIR]
    awk -v skip_said="$skip_said" -v logdir="${2:-}" '
        function attr(name,    rest) {
            if (!match($0, name "=\"[^\"]*\"")) return ""
            rest = substr($0, RSTART + length(name) + 2, RLENGTH - length(name) - 3)
            return unescape(rest)
        }
        function unescape(text) {
            gsub(/&lt;/, "<", text); gsub(/&gt;/, ">", text); gsub(/&quot;/, "\"", text)
            gsub(/&apos;/, "\047", text); gsub(/&amp;/, "\\&", text)
            return text
        }
        function cut(text) {
            return length(text) > 300 ? substr(text, 1, 297) "..." : text
        }
        function reason(    i, line, found, gtest, said, told, last) {
            for (i = 1; i <= lines; i++) {
                line = out[i]
                if (gtest && (line == "" || line ~ /^\[  SKIPPED \]/)) { gtest = 0; found = 1 }
                else if (gtest) said = said (said == "" ? "" : " ") line
                else if (!found && line ~ /: Skipped$/) gtest = 1
                if (line ~ skip_said) { told = line; sub(/^[^:]*: /, "", told) }
                if (line ~ /[^ ]/) last = line
            }
            if (told != "") return cut(told)
            if (said != "") return cut(said)
            if (last != "") return cut(last)
            return "no reason given (" message ")"
        }
        # A failed test: its output in LOGDIR/NAME.log, whose path is printed. The name is made
        # one file name (a parameterised GoogleTest case has slashes: Family/Suite.Case/Row).
        function keep(name,    file, i) {
            if (logdir == "" || lines == 0) return ""
            gsub(/[^A-Za-z0-9_.-]/, "_", name)
            file = logdir "/" name ".log"
            printf "" >file
            for (i = 1; i <= lines; i++) print out[i] >>file
            close(file)
            return file
        }
        /<testcase / { name = attr("name"); status = attr("status"); message = ""; lines = 0 }
        /<skipped message=/ { message = attr("message") }
        /<system-out>/ { inside = 1; sub(/.*<system-out>/, "") }
        inside {
            line = $0; done = sub(/<\/system-out>.*/, "", line)
            if (!(done && line == "")) out[++lines] = unescape(line)
            if (done) inside = 0
            next
        }
        /<\/testcase>/ {
            if (status == "run") print "passed\t" name
            else if (status == "disabled") print "skipped\t" name "\tdisabled in its CMakeLists.txt"
            else if (status == "notrun" && message ~ /^SKIP_/) print "skipped\t" name "\t" reason()
            else print "failed\t" name "\t" keep(name)
        }
    ' "$1"
}

stage_ctest() { # NAME CTEST-ARGUMENTS...
    local name=$1 status=0 junit results
    shift
    junit=$(mktemp -t ttycmd-junit-XXXXXX)
    # Skipped tests' output is kept whole: their reason can stand after a long log. ctest writes
    # to this script's own stdout (opening /dev/stdout again would truncate a file it was sent
    # to).
    ctest "$@" --output-junit "$junit" --test-output-size-passed 65536 \
        --test-output-size-failed 1048576 2>&1 | heartbeat "$name" || status=${PIPESTATUS[0]}
    # The failed tests' output, a file each, beside the build tree's own test log.
    local dir=. arg logdir
    for arg in "$@"; do
        [ "${dir:-}" != next ] || { dir=$arg; break; }
        [ "$arg" != --test-dir ] || dir=next
    done
    logdir=$dir/Testing/failed
    mkdir -p "$logdir" 2>/dev/null || logdir=
    results=$(ctest_results "$junit" "$logdir")
    rm -f "$junit"
    local passed failed skipped
    passed=$(grep -c '^passed' <<<"$results" || true)
    failed=$(grep -c '^failed' <<<"$results" || true)
    skipped=$(grep -c '^skipped' <<<"$results" || true)
    if [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; then
        failed=1 # ctest failed without a failed test: a bad argument, a broken build tree
        results+=$'\nfailed\tctest itself (status '$status')'
    fi
    if [ $((passed + failed + skipped)) -eq 0 ]; then
        return 3
    fi
    local skips=()
    mapfile -t skips < <(awk -F '\t' '$1 == "skipped" { print $2 ": " $3 }
        $1 == "failed" { print "FAILED " $2 ($3 == "" ? "" : " (its output: " $3 ")") }' <<<"$results")
    stage_record "$name" "$passed" "$failed" "$skipped" "${skips[@]}"
    [ "$failed" -eq 0 ]
}

stage_parts() { # NAME STATUS LOG
    local name=$1 status=$2 log=$3 lines=()
    local passed failed skipped
    # The parts' own lines, wherever they stand on a line (ctest --verbose puts "N: " first).
    mapfile -t lines < <(sed -nE 's/^([0-9]+: )?(\[[^]]*\] )?(ok|FAIL|skipped): (.*)$/\3\t\4/p' "$log")
    passed=$(printf '%s\n' "${lines[@]}" | grep -c '^ok' || true)
    failed=$(printf '%s\n' "${lines[@]}" | grep -c '^FAIL' || true)
    skipped=$(printf '%s\n' "${lines[@]}" | grep -c '^skipped' || true)
    if [ ${#lines[@]} -eq 0 ] || { [ "$passed" -eq 0 ] && [ "$failed" -eq 0 ]; }; then
        # It ran no part: the test's own verdict, its one reason when it skipped.
        case $status in
            0) stage_record "$name" 1 0 0 ;;
            77) stage_record "$name" 0 0 1 "$(printf '%s\n' "${lines[@]}" |
                sed -n 's/^skipped\t//p' | tail -n 1 | cut -c1-300)" ;;
            *) stage_record "$name" 0 1 0 "FAILED $name (its output: $log)" ;;
        esac
    else
        local reasons=()
        mapfile -t reasons < <(printf '%s\n' "${lines[@]}" |
            awk -F "\t" -v logfile="$log" '$1 == "skipped" { print substr($2, 1, 300) }
                $1 == "FAIL" { print "FAILED " substr($2, 1, 300) " (its output: " logfile ")" }')
        stage_record "$name" "$passed" "$failed" "$skipped" "${reasons[@]}"
    fi
    { [ "$failed" -eq 0 ] && [ "$status" -eq 0 ]; } || [ "$status" -eq 77 ]
}

stage_advice() { # TEXT
    printf '%s\n' "$1" >>"$TTYCMD_STAGES/advice"
}

heartbeat() { # WHAT
    local line started=$SECONDS said=$SECONDS status
    while :; do
        status=0
        IFS= read -r -t 25 line || status=$?
        if [ $status -eq 0 ]; then
            printf '%s\n' "$line"
            said=$SECONDS
        elif [ $status -gt 128 ]; then
            [ -z "$line" ] || printf '%s\n' "$line"
            echo "   ... $1: still running, $((SECONDS - started)) s in, nothing new for $((SECONDS - said)) s"
        else
            [ -z "$line" ] || printf '%s\n' "$line"
            return 0
        fi
    done
}

stages_summary() { # LABEL
    local file name passed failed skipped total_passed=0 total_failed=0 total_skipped=0
    local skip_lines=()
    echo
    echo "== summary"
    for file in "$TTYCMD_STAGES"/*.stage; do
        [ -e "$file" ] || continue
        IFS=$'\t' read -r name passed failed skipped <"$file"
        if [ "$passed" == - ]; then
            printf '   %-18s %s\n' "$name" "$failed"
            continue
        fi
        printf '   %-18s %4d passed, %d failed, %d skipped\n' "$name" "$passed" "$failed" "$skipped"
        total_passed=$((total_passed + passed))
        total_failed=$((total_failed + failed))
        total_skipped=$((total_skipped + skipped))
        mapfile -t -O "${#skip_lines[@]}" skip_lines < <(tail -n +2 "$file" | sed "s/^/$name\t/")
    done
    # Each failure named once, with its output's file; each skip once, with the stages that gave
    # it (the same test skipped for the same reason in the suite and in the sanitizer suite).
    if [ ${#skip_lines[@]} -gt 0 ]; then
        printf '%s\n' "${skip_lines[@]}" | awk -F '\t' '
            $2 ~ /^FAILED / { if (!f++) print "failed:"; sub(/^FAILED /, "", $2); print "   " $1 ": " $2; next }
            !($2 in stages) { order[++n] = $2; stages[$2] = $1; next }
            { stages[$2] = stages[$2] ", " $1 }
            END { if (n) print "skipped, with the reason each gave:"
                  for (i = 1; i <= n; i++) print "   " stages[order[i]] ": " order[i] }'
    fi
    [ ! -f "$TTYCMD_STAGES/advice" ] || sort -u "$TTYCMD_STAGES/advice"
    printf '%s: %d passed, %d failed, %d skipped\n' "$1" "$total_passed" "$total_failed" \
        "$total_skipped"
    [ "$total_failed" -eq 0 ]
}

stages_write_record() { # FILE COMMAND
    local file name passed failed skipped seconds started now
    started=$(cat "$TTYCMD_STAGES/started")
    now=$(date +%s)
    {
        echo "# Measured times"
        echo
        echo "Written by \`scripts/test --record\`, the last run recorded: its own figures, with the"
        echo "date, the machine and its load as they were. They age fastest of all the project says,"
        echo "so they live here and nowhere else; the benchmarks' figures are in"
        echo "[bench/FIGURES.md](bench/FIGURES.md), which \`bench/run --record\` writes."
        echo
        echo "- command: \`$2\`"
        echo "- when: $(date -u -d "@$started" '+%Y-%m-%d %H:%M UTC'), $((now - started)) s in all"
        echo "- machine: $(nproc) cores for the run ($(grep -c '^processor' /proc/cpuinfo) in all)," \
            "$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1), Linux $(uname -r)"
        echo "- load average: $(cat "$TTYCMD_STAGES/load") at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end"
        echo
        echo "| stage | seconds (its build included) | passed | failed | skipped |"
        echo "|---|---|---|---|---|"
        for file in "$TTYCMD_STAGES"/*.stage; do
            [ -e "$file" ] || continue
            IFS=$'\t' read -r name passed failed skipped <"$file"
            seconds=$(awk -F '\t' -v n="$name" '$1 == n { s = $2 } END { print s }' \
                "$TTYCMD_STAGES/times")
            [ ! -f "$TTYCMD_STAGES/began.$name" ] || seconds+=" (beside the others)"
            if [ "$passed" == - ]; then
                echo "| $name | | $failed | | |"
            else
                echo "| $name | $seconds | $passed | $failed | $skipped |"
            fi
        done
    } >"$1"
}
