# shellcheck shell=bash
# shellcheck disable=SC2154 # root, work, logs, src, commit and not_run are fresh_machine.sh's
# Sourced by fresh_machine.sh: the package's autopkgtest (debian/tests) under Debian's own
# runner, autopkgtest, as Debian's CI runs it: the .deb the package line built, the tests of the
# commit's tree, and a testbed that is a throwaway copy of the pristine Debian 13 root, entered
# by autopkgtest-virt-chroot as root. The runner installs the tests' dependencies in that root
# (a fresh machine, like the other parts' roots), never on the host.
# It uses what fresh_machine.sh defines: work, logs, src, commit, unpack_root, say, fail,
# show_lines, not_run.

# The part's verdict from autopkgtest's status (autopkgtest(1), "EXIT STATUS"): 0 all passed,
# 2 some skipped, 4 a test failed, 8 no test ran; the rest (12 an erroneous package, 16 the
# testbed failed, 20 other trouble) is the runner's.
autopkgtest_verdict() { # STATUS WHAT SUMMARY
    case $1 in
        0) say "ok: $2: $3" ;;
        2) not_run+=("$2: some test skipped: $3") && say "not run: ${not_run[-1]}" ;;
        8) not_run+=("$2: no test ran: $3") && say "not run: ${not_run[-1]}" ;;
        4) fail "$2: a test failed: $3" ;;
        *) fail "$2: autopkgtest's own trouble, status $1: $3" ;;
    esac
}

# autopkgtest_part RELEASE NAME DEB: autopkgtest on DEB and the commit's tests, in a copy of
# the RELEASE root at $root (NAME, as the parts' names call the release); its whole output in
# WORKDIR/logs/RELEASE-autopkgtest.log, its output directory (summary, each test's log, the
# testbed's packages) in WORKDIR/logs/RELEASE-autopkgtest/.
autopkgtest_part() {
    local release=$1 deb=$3 what="$2, under Debian's runner: autopkgtest on the package's tests"
    local log=$logs/$1-autopkgtest.log out=$logs/$1-autopkgtest tree=$work/roots/$1-autopkgtest-source
    local status summary
    if ! command -v autopkgtest >/dev/null || ! command -v autopkgtest-virt-chroot >/dev/null; then
        not_run+=("$what: autopkgtest is not installed (scripts/test --fresh-machine installs it up front)")
        say "not run: ${not_run[-1]}"
        return 0
    fi
    if [ ! -f "$deb" ]; then
        not_run+=("$what: the package line left no .deb to test ($deb)")
        say "not run: ${not_run[-1]}"
        return 0
    fi
    # autopkgtest reads a relative testbed path as one below its own directory: all absolute.
    deb=$(realpath "$deb") log=$(realpath -m "$log") out=$(realpath -m "$out")
    tree=$(realpath -m "$tree")
    what+=" ($(basename "$deb"), autopkgtest $(dpkg-query -W -f='${Version}' autopkgtest), chroot testbed)"
    # The tests' tree as an unpacked source package: the commit's files, nothing built.
    rm -rf --one-file-system "$tree" "$out"
    mkdir -p "$tree"
    git -C "$src" archive "$commit" | tar -C "$tree" -xf - || { fail "$what: the commit's tree"; return 1; }
    unpack_root "$release" "$release-autopkgtest" || return 1
    root=$(realpath "$root")
    say "autopkgtest $(basename "$deb") $tree -- chroot $root"
    # In a mount namespace of its own, the testbed a mount point (a mount namespace of the
    # test's own needs /, the chroot's, to be one) with /proc, /sys and /dev bound in, as on a
    # machine; the mounts go with the namespace. The apt lists are the archive's of today
    # (--apt-upgrade), as on a CI's testbed; the pristine root has none.
    # shellcheck disable=SC2016 # the inner shell expands its own $1, $root, $fs and $@
    unshare -m --propagation private bash -c 'set -e && root=$1 && shift
        mount --make-rprivate / && mount --bind "$root" "$root"
        for fs in proc sys dev; do mount --rbind "/$fs" "$root/$fs"; done
        exec env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 \
            autopkgtest --apt-upgrade --output-dir "$@" -- chroot "$root"' \
        bash "$root" "$out" "$deb" "$tree/" 2>&1 | tee "$log" | show_lines "autopkgtest"
    status=${PIPESTATUS[0]}
    # autopkgtest's own summary: a line for each test, its name and verdict.
    summary=$(tr -s ' ' <"$out/summary" 2>/dev/null | paste -sd ';' | sed 's/;/; /g')
    [ -n "$summary" ] || summary="no summary; its last line: $(tail -n 1 "$log")"
    autopkgtest_verdict "$status" "$what" "$summary"
}
