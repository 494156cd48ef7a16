#!/usr/bin/env bash
# fresh_machine.sh SOURCE WORKDIR
# The README's commands, as written there, on fresh Debian machines: minbase roots made with
# debootstrap from the archive this host's apt uses, each entered as a machine of its own
# (enter_root.sh), with a clone of SOURCE's current commit in the home of the one who runs them;
# Debian 13's /tmp a nosuid,nodev tmpfs, as Debian 13 mounts it.
#
#   Debian 13 (trixie), as root in /root (mode 0700): the build-and-run command ends with
#     ttycmd's own "cannot open /dev/ttyUSB1" lines (there is no adapter), and the test command
#     exits 0 with its summary.
#   Debian 13 again, fresh, as an ordinary user whom sudo allows after the password, at a
#     terminal (a pty; the password typed when sudo asks, the prompts counted): the
#     build-and-run command and the package line, each asking at most once and nothing
#     written after the prompt before the password; the package line makes one build, which
#     leaves dpkg's list as it was (package_line.sh), and ends with ttycmd installed, ttycmd and
#     man ttycmd working from PATH; the line again ends at once saying so. With
#     FRESH_USER_SUITE=yes the test command too. Then the package's autopkgtest under Debian's
#     runner, on the .deb that line built, in a copy of the pristine root (autopkgtest.sh).
#   Debian 12 (bookworm), as an ordinary user with sudo installed but not allowed, at a
#     terminal: first the test command, before root has run anything, ends at once with the one
#     command for root, given once; the build-and-run command ends at once with it too, which
#     root runs as printed from /tmp; then the user's build-and-run ends with the "cannot open"
#     lines. The package line likewise: the line, root's command as printed, the line again,
#     until ttycmd is installed (the rounds counted), then the line once more ends at once
#     saying it is installed, with one build in all; then the test command ends 0 with the tests
#     whose tools are missing listed as skips, the command for root once, nothing left in /tmp;
#     then, from PATH, ttycmd (the "cannot open" lines of "When the port will not open") and
#     man ttycmd; the same version installed again replaces the binary. Then, as root: the
#     build-and-run command, the demo (it shows the device's replies), the manual page command
#     and the benchmark (bench/run --smoke).
#
# The whole suite runs once, as root on Debian 13, to keep within CI's time (the times are in
# MEASURED.md), and only on 8 cores or more unless FRESH_SUITE=yes (FRESH_SUITE=no: never).
# FRESH_RELEASES (default "trixie bookworm") picks the releases; trixie-root or trixie-user is one
# of Debian 13's two machines alone (ctest runs trixie-root, trixie-user and bookworm side by side,
# with FRESH_CACHE, the one cache they share). Each part prints "ok: PART" or
# "FAIL: PART", and each part left out "skipped: PART: why", which scripts/test counts.
# The pristine roots are kept in FRESH_CACHE or WORKDIR/cache (a second run skips
# debootstrap); every part starts from its own copy. Exits 0 when its parts passed (those left out listed as skipped),
# 1 when one failed, and 77, with the reason on its last line, where it cannot run: not root, no
# mount namespace, no debootstrap, no archive in the apt configuration or none reachable.
set -uo pipefail
src=$(cd "$1" && pwd) work=$2
here=$(cd "$(dirname "$0")" && pwd)
releases=${FRESH_RELEASES:-trixie bookworm}
started=$SECONDS
# Everything said goes to WORKDIR/run.out too, which timings.txt is taken from at the end.
mkdir -p "$work"
exec > >(tee "$work/run.out") 2>&1
passed=0
say() {
    echo "[fresh-machine $((SECONDS - started)) s] $*"
    [[ $* != "ok: "* ]] || passed=$((passed + 1))
}
skip() { echo "skipped: $*"; exit 77; }
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
not_run=()
# The whole suite in a fresh root takes most of CI's time on a small machine (MEASURED.md has
# the figures): FRESH_SUITE=yes or no decides, and by default it runs where there are 8 cores
# or more. Left out, the check ends as skipped, saying so.
cores=$(nproc)
case ${FRESH_SUITE:-auto} in
    yes) whole_suite=yes ;;
    no) whole_suite=no whole_suite_why="FRESH_SUITE=no" ;;
    *)
        whole_suite=no whole_suite_why="$cores cores, and on fewer than 8 it takes most of CI's time (FRESH_SUITE=yes runs it)"
        [ "$cores" -lt 8 ] || whole_suite=yes
        ;;
esac

# The roots this check makes hold this marker, so that the suite run inside one does not make
# roots of its own.
marker=/etc/ttycmd-fresh-machine
[ -e "$marker" ] && skip "this is a fresh root made by this check; it does not nest"
[ "$(id -u)" -eq 0 ] || skip "needs root: debootstrap and entering the roots (mounts, pivot_root)"
unshare -m --propagation private true 2>/dev/null ||
    skip "no private mount namespace can be made here (unshare -m), so no root can be entered"
commit=$(git -C "$src" rev-parse HEAD 2>/dev/null) ||
    skip "$src is not a git checkout: the roots get a clone of its current commit"

# The archive: the first "deb" source of the host's apt configuration that serves a release
# itself (not its -security, -updates or -backports suites), one-line or deb822 format.
mirror=$(
    {
        cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
            awk '$1 == "deb" { i = 2; if ($2 ~ /^\[/) while ($i !~ /\]$/) i++;
                               if ($2 ~ /^\[/) i++; print $i, $(i + 1) }'
        for file in /etc/apt/sources.list.d/*.sources; do
            [ -f "$file" ] || continue
            awk 'BEGIN { RS = ""; FS = "\n" }
                 { types = uris = suites = ""; enabled = 1
                   for (n = 1; n <= NF; n++) {
                       split($n, kv, ":[ \t]*"); key = tolower(kv[1]); value = substr($n, length(kv[1]) + 2)
                       gsub(/^[ \t]+/, "", value)
                       if (key == "types") types = value; else if (key == "uris") uris = value
                       else if (key == "suites") suites = value
                       else if (key == "enabled" && value == "no") enabled = 0 }
                   if (enabled && types ~ /(^| )deb( |$)/) {
                       split(uris, u, " "); split(suites, s, " ")
                       for (i in s) print u[1], s[i] } }' "$file"
        done
    } | awk '$2 !~ /[-\/](security|updates|backports)$/ { print $1; exit }'
)
[ -n "$mirror" ] || skip "no Debian archive in this host's apt configuration (/etc/apt/sources.list*)"

command -v debootstrap >/dev/null ||
    skip "needs debootstrap, not installed (scripts/test --fresh-machine installs it up front)"

# The pristine roots' cache: FRESH_CACHE, which the checks run side by side share, or WORKDIR/cache.
cache=${FRESH_CACHE:-$work/cache}
mkdir -p "$cache"
# pristine_root RELEASE: CACHE/RELEASE.tar, made by debootstrap unless cached. A check beside
# this one that wants the same release waits for it, then takes it from the cache.
pristine_root() {
    local lock status
    exec {lock}>>"$cache/$1.lock"
    flock "$lock"
    make_pristine_root "$1"
    status=$?
    exec {lock}>&-
    return $status
}
make_pristine_root() {
    local release=$1 tarball=$cache/$1.tar dir=$cache/$1.debootstrap
    [ -s "$tarball" ] && return 0
    say "debootstrap --variant=minbase $release (about 90 packages, 40 MB to download, once: cached in $tarball)"
    rm -rf --one-file-system "$dir"
    # In a namespace of its own, so that nothing debootstrap mounts outlives it.
    unshare -m --propagation private debootstrap --variant=minbase "$release" "$dir" \
        "$mirror" >"$cache/$release.log" 2>&1 &
    local pid=$! status
    while kill -0 $pid 2>/dev/null; do
        sleep 5
        kill -0 $pid 2>/dev/null &&
            say "debootstrap $release: $(tail -n 1 "$cache/$release.log" | cut -c1-90)"
    done
    wait $pid
    status=$?
    if [ $status -ne 0 ]; then
        tail -n 5 "$cache/$release.log"
        rm -rf --one-file-system "$dir"
        if grep -qE "Couldn't download|Failed getting release file|Temporary failure|Could not resolve" \
            "$cache/$release.log"; then
            skip "the archive of this host's apt configuration cannot be reached: debootstrap $release failed"
        fi
        fail "debootstrap $release: status $status (the log: $cache/$release.log)"
        return 1
    fi
    tar -C "$dir" -cf "$tarball.part" . && mv "$tarball.part" "$tarball"
    rm -rf --one-file-system "$dir"
}

# The README's command under HEADING: the first indented line after it.
readme_command() {
    awk -v heading="## $1" '$0 == heading { found = 1; next }
        found && /^## / { exit } found && /^    [^ ]/ { sub(/^    /, ""); print; exit }' \
        "$src/README.md"
}
build_and_run=$(readme_command "Build and run")
test_suite=$(readme_command "Run the whole test suite")
package=$(readme_command "Install and package")
demo=$(readme_command "Try it without an adapter")
manual=$(grep -o '`man -l [^`]*`' "$src/README.md" | head -n 1 | tr -d '`')
for command in build_and_run test_suite package demo manual; do
    [ -n "${!command}" ] || { fail "no $command command in $src/README.md"; exit 1; }
done
say "the README's commands: '$build_and_run'; '$test_suite'; '$package'"

# unpack_root RELEASE NAME: a fresh copy of the release's root at $root, with the marker.
unpack_root() {
    root=$work/roots/$2
    rm -rf --one-file-system "$root"
    mkdir -p "$root"
    tar -C "$root" -xf "$cache/$1.tar" || { fail "unpacking the $1 root"; return 1; }
    echo "$commit" >"$root$marker"
    # The machine's own name resolves, as on an installed system (sudo looks it up).
    echo "127.0.1.1 $(hostname)" >>"$root/etc/hosts"
}
# new_root RELEASE NAME: that, with a clone of the commit in /root/ttycmd.
new_root() { unpack_root "$1" "$2" && clone_to /root/ttycmd root; }
clone_to() { # PATH OWNER
    { git clone -q --no-hardlinks "$src" "$root$1" && git -C "$root$1" checkout -q --detach "$commit"; } ||
        { fail "cloning $src into $root$1"; return 1; }
    [ "$2" = root ] || chown -R "$(stat -c %u:%g "$root$(dirname "$1")")" "$root$1"
}
# in_root LOG USER COMMAND: runs COMMAND in the root, its output to LOG and, each line
# indented, to standard output, with a line of its own after 10 s without one; the command's
# status.
in_root() {
    local log=$1 user=$2 command=$3
    say "$user: $command"
    unshare -m --propagation private "$here/enter_root.sh" "$root" "$user" "$command" 2>&1 |
        tee "$log" | show_lines "$user: $command"
    return "${PIPESTATUS[0]}"
}
show_lines() { # WHAT
    local line status
    while :; do
        IFS= read -r -t 10 line
        status=$?
        if [ $status -eq 0 ]; then
            echo "    $line"
        elif [ $status -gt 128 ]; then
            [ -z "$line" ] || echo "    $line"
            say "still running, no line for 10 s: $1"
        else
            [ -z "$line" ] || echo "    $line"
            break
        fi
    done
}
# The users, their terminals and the commands given to root (users.sh).
source "$here/users.sh"
# The package line and what it leaves.
source "$here/package_line.sh"
# The package's autopkgtest under Debian's runner.
source "$here/autopkgtest.sh"
# What a command's log says: it ended as it should, or why not (verdicts.sh).
source "$here/verdicts.sh"

logs=$work/logs
mkdir -p "$logs"
for part in $releases; do
    # trixie-root and trixie-user: one of Debian 13's two machines alone.
    release=${part%-root} release=${release%-user}
    pristine_root "$release" || continue
    # Debian 13's /tmp is a nosuid,nodev tmpfs (enter_root.sh), Debian 12's a plain folder.
    FRESH_TMP=
    [ "$release" != trixie ] || FRESH_TMP=tmpfs
    export FRESH_TMP
    case $release in
        trixie)
            if [ "$part" != trixie-user ]; then
                new_root trixie trixie-root || continue
                in_root "$logs/trixie-root-build.log" root "cd ttycmd && $build_and_run"
                expect_cannot_open "$logs/trixie-root-build.log" $? "Debian 13, root: build and run"
                if [ "$whole_suite" = yes ]; then
                    in_root "$logs/trixie-root-test.log" root "cd ttycmd && $test_suite"
                    expect_success "$logs/trixie-root-test.log" $? "Debian 13, root: the test suite"
                else
                    not_run+=("Debian 13, root: the test command: $whole_suite_why")
                    say "not run: ${not_run[-1]}"
                fi
            fi
            if [ "$part" != trixie-root ]; then
                # A user sudo allows, after the password, at a terminal: each command asks at most
                # once; the package build between the installs changes nothing dpkg lists.
                new_root trixie trixie-user || continue
                add_user dev sudo || continue
                log=$logs/trixie-user-build.log
                at_terminal "$log" dev "cd ttycmd && $build_and_run"
                expect_cannot_open "$log" $? "Debian 13, user with sudo, at a terminal: build and run"
                expect_prompts "Debian 13, user with sudo: build and run" 1
                if [ "${FRESH_USER_SUITE:-no}" = yes ]; then
                    at_terminal "$logs/trixie-user-test.log" dev "cd ttycmd && $test_suite"
                    expect_success "$logs/trixie-user-test.log" $? "Debian 13, user with sudo: the test suite"
                    expect_prompts "Debian 13, user with sudo: the test suite" 1
                fi
                # The package line as written, once: ttycmd installed, one build that installs
                # nothing; the line again ends at once (package_line.sh).
                package_with_sudo dev "Debian 13, user with sudo"
                # The package's autopkgtest on the .deb that line built, in a root of its own.
                debs=("$root"/home/dev/ttycmd_*.deb)
                autopkgtest_part trixie "Debian 13" "${debs[0]}"
            fi
            ;;
        *)
            # A user with sudo installed but not allowed, at a terminal: every command that
            # needs root ends at once with the command for root, which root runs as printed
            # from another directory; then the user's command goes on.
            new_root "$release" "$release" || continue
            add_user guest refused || continue
            what="$release, user whom sudo refuses"
            # The test command first, before root has run anything: with no compiler there it
            # cannot build, and says so once, with the command for root, at once.
            log=$logs/$release-refused-first-test.log
            at_terminal "$log" guest "cd ttycmd && $test_suite"
            status=$?
            expect_prompts "$what: the test command on the fresh root" 1
            left=$(left_in_tmp guest)
            if [ "$status" -ne 1 ] || [ "$(grep -c 'as root run: ' "$log")" -ne 1 ] ||
                ! grep -q '^scripts/test: the build needs .*as root run: ' "$log"; then
                fail "$what: the test command on the fresh root: status $status, not ended at once by the command for root, given once"
            elif [ -n "$left" ]; then
                fail "$what: the test command on the fresh root left in /tmp: $left"
            else
                say "ok: $what: the test command on the fresh root ends at once with the command for root"
            fi
            log=$logs/$release-refused-build.log
            at_terminal "$log" guest "cd ttycmd && $build_and_run"
            status=$?
            expect_prompts "$what: build and run" 1
            if [ "$status" -eq 0 ] || [ -z "$(for_root "$log")" ] ||
                grep -q '^install-deps: .*: [0-9]*%' "$log"; then
                fail "$what: build and run: status $status, not ended at once by the command for root"
            else
                say "ok: $what: build and run ends at once with the command for root"
                as_root_elsewhere "$logs/$release-refused-root.log" "$(for_root "$log")" "$what"
                at_terminal "$log" guest "cd ttycmd && $build_and_run"
                expect_cannot_open "$log" $? "$what, after root's command: build and run"
                expect_prompts "$what, after root's command: build and run" 0
            fi
            # The package line, root's command, the line again..., until the package is
            # installed; the line once more ends at once, with no build (package_line.sh).
            package_refused guest "$what"
            # The test command, as this user, with what root installed for the build and the
            # package: the tests whose tools are missing are skips, the command for root is
            # given once (by the summary), it ends 0, and nothing of it is left in /tmp.
            log=$logs/$release-refused-test.log
            at_terminal "$log" guest "cd ttycmd && $test_suite"
            status=$?
            expect_prompts "$what: the test command" 1
            left=$(left_in_tmp guest)
            if [ "$status" -ne 0 ] || ! grep -q '^skipped, with the reason each gave:$' "$log" ||
                ! grep -q '^ttycmd: [0-9]* passed, 0 failed, [1-9][0-9]* skipped$' <<<"$(tail -n 1 "$log")"; then
                fail "$what: the test command: status $status, not ended by its summary with skips and no failure"
            elif [ "$(grep -c 'as root run: ' "$log")" -ne 1 ]; then
                fail "$what: the test command gave the command for root $(grep -c 'as root run: ' "$log") times, not once"
            elif [ -n "$left" ]; then
                fail "$what: the test command left in /tmp: $left"
            else
                say "ok: $what: the test command ends with: $(tail -n 1 "$log")"
            fi
            expect_from_path "$what" guest
            # The same version again: installed again, not left as it was.
            in_root /dev/null root "printf '#!/bin/sh\necho stale\n' >/usr/bin/ttycmd"
            as_root_elsewhere "$logs/$release-reinstall.log" "$deb_for_root" "$what: the same version again"
            in_root "$logs/$release-reinstall-run.log" guest "ttycmd ID"
            expect_cannot_open "$logs/$release-reinstall-run.log" $? "$release: the same version installed again replaces the binary"

            # Root, in its 0700 home: build and run, the demo, the manual page, the benchmark.
            in_root "$logs/$release-root-build.log" root "cd ttycmd && $build_and_run"
            expect_cannot_open "$logs/$release-root-build.log" $? "$release, root: build and run"
            in_root "$logs/$release-root-demo.log" root "cd ttycmd && $demo"
            status=$?
            if [ $status -ne 0 ] || ! grep -qx 'TTYSIM 1.0' "$logs/$release-root-demo.log" ||
                ! grep -qx 'hello' "$logs/$release-root-demo.log"; then
                fail "$release, root: the demo: status $status, without the replies TTYSIM 1.0 and hello"
            else
                say "ok: $release, root: the demo shows the replies"
            fi
            in_root "$logs/$release-root-man.log" root "cd ttycmd && $manual"
            status=$?
            if [ $status -ne 0 ] || ! grep -q 'ttycmd' "$logs/$release-root-man.log"; then
                fail "$release, root: $manual: status $status"
            else
                say "ok: $release, root: $manual renders the page"
            fi
            in_root "$logs/$release-root-bench.log" root "cd ttycmd && bench/run --smoke"
            status=$?
            if [ $status -eq 77 ]; then
                # A figure this machine cannot give (no hardware counters for perf, in a VM):
                # the benchmark names it, and that part is skipped with its reason.
                not_run+=("$release, root: bench/run --smoke: $(grep -m1 'not measured here:' \
                    "$logs/$release-root-bench.log" | sed 's/^ *- not measured here: //')")
                say "not run: ${not_run[-1]}"
            else
                expect_success "$logs/$release-root-bench.log" $status "$release, root: bench/run --smoke"
            fi
            ;;
    esac
done

say "done"
# The figures of this run, in the one file that holds them: when, on how many cores, and when
# each part ended (seconds since the start).
{
    echo "# written by tests/fresh_machine/fresh_machine.sh on $(date -u '+%Y-%m-%d %H:%M UTC'), $cores cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
    grep -h -E '^\[fresh-machine [0-9]+ s\] (ok|FAIL|debootstrap|done)' "$work/run.out" 2>/dev/null
} >"$work/timings.txt" || true
# The parts left out, each on a line of its own, whatever the rest did.
[ ${#not_run[@]} -eq 0 ] || printf 'skipped: %s\n' "${not_run[@]}"
if [ $failures -ne 0 ]; then
    echo "$failures check(s) failed; the logs: $logs, the roots: $work/roots"
    exit 1
fi
rm -rf --one-file-system "$work/roots"
# Parts that ran and passed make the check passed, its parts left out listed above (scripts/test
# counts them among the skips): a CI log's closing lines then say it ran, not that it did not.
if [ "$passed" -eq 0 ]; then
    echo "the README's commands were not tried: no part ran"
    exit 77
fi
if [ ${#not_run[@]} -gt 0 ]; then
    echo "the README's commands work as written on fresh Debian roots ($releases): $passed parts" \
        "passed, ${#not_run[@]} left out (above)"
else
    echo "the README's commands work as written on fresh Debian roots ($releases): $passed parts passed"
fi
