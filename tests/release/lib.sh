# shellcheck shell=bash
# Sourced by the release checks and by debian/tests/exchange: the verdicts they print, the copy
# of the tracked files a package is built from, and where deb_build.sh leaves a package build.

failures=0
skipped=()
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
expect_eq() { # WHAT ACTUAL EXPECTED
    if [ "$2" == "$3" ]; then echo "ok   $1: $2"; else fail "$1 is '$2', expected '$3'"; fi
}
skip() { echo "skipped: $*"; exit 77; }
# needs_packages WHAT PACKAGE...: skips, naming them, unless every PACKAGE is installed. No test
# installs anything; scripts/test installs them all up front.
needs_packages() {
    local what=$1 package absent=()
    shift
    for package; do
        [ "$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null)" = "install ok installed" ] ||
            absent+=("$package")
    done
    [ ${#absent[@]} -eq 0 ] ||
        skip "$what needs ${absent[*]}, not installed (scripts/test installs them up front)"
}
# A part of the work that cannot be done here: the check ends as skipped, not passed.
skip_part() { echo "not run: $*"; skipped+=("$*"); }
# The verdict: 1 after any failure, 77 when a part was not run, else 0.
finish() { # SUCCESS-MESSAGE
    [ $failures -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
    if [ ${#skipped[@]} -gt 0 ]; then
        printf 'skipped: %s\n' "${skipped[@]}"
        exit 77
    fi
    echo "$1"
}

# with_progress LOG WHAT COMMAND...: runs COMMAND with its output in LOG and, every 5 s while it
# runs, prints the last line it wrote, so that a long build is never silent.
with_progress() {
    local log=$1 what=$2 pid said=$SECONDS started=$SECONDS
    shift 2
    "$@" >"$log" 2>&1 &
    pid=$!
    while kill -0 "$pid" 2>/dev/null; do
        sleep 1
        [ $((SECONDS - said)) -ge 5 ] || continue
        echo "$what, $((SECONDS - started)) s: $(tail -n 1 "$log" | cut -c1-100)"
        said=$SECONDS
    done
    wait "$pid"
}

# copy_tracked_files SRC TREE: the files git tracks in SRC, as they are in the work tree
# (uncommitted changes included), copied into TREE; fails the check when they cannot be.
copy_tracked_files() {
    local src=$1 tree=$2
    (cd "$src" && git ls-files -z | while IFS= read -r -d '' file; do
        [ -e "$file" ] || [ -L "$file" ] && printf '%s\0' "$file"
    done | tar --null -T - -cf -) | tar -C "$tree" -xf - ||
        { echo "FAIL: copying the tracked files"; exit 1; }
}

# shellcheck disable=SC2034 # dsc, deb, dbgsym_deb and changes are read by the sourcing script
# package_outputs OUT: the files of the build that deb_build.sh made in OUT, as dsc, deb,
# dbgsym_deb and changes; skips when that build was skipped and fails when it did not finish.
package_outputs() {
    local out=$1
    [ -f "$out/skipped" ] && skip "the package was not built: $(cat "$out/skipped")"
    [ -f "$out/built" ] ||
        { echo "FAIL: no finished package build in $out (see release.deb)"; exit 1; }
    local arch version
    arch=$(dpkg --print-architecture)
    version=$(cat "$out/version")
    dsc=$out/ttycmd_${version}.dsc
    deb=$out/ttycmd_${version}_${arch}.deb
    dbgsym_deb=$out/ttycmd-dbgsym_${version}_${arch}.deb
    changes=$out/ttycmd_${version}_${arch}.changes
}
