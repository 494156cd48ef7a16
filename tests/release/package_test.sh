#!/usr/bin/env bash
# package_test.sh OUT SCRATCH VERSION SIMDEVICE SOURCE
# The package that deb_build.sh built in OUT: its metadata and contents; installed with its
# -dbgsym package into a scratch root under SCRATCH (dpkg --root); the installed binary hardened,
# `man ttycmd` reading the installed page, the installed binary in a whole exchange with the
# simulated device SIMDEVICE (debian/tests/exchange of SOURCE); then removed and purged.
set -uo pipefail
out=$1 scratch=$2 version=$3 simdevice=$4 src=$5
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"

package_outputs "$out"
for tool in dpkg-deb man; do
    command -v $tool >/dev/null || skip "$tool is not installed"
done
rm -rf "$scratch"
mkdir -p "$scratch"

# Metadata: the version is the project's (CMakeLists.txt), the dependencies dpkg-shlibdeps's.
field() { dpkg-deb -f "$deb" "$1"; }
arch=$(dpkg --print-architecture)
expect_eq Package "$(field Package)" ttycmd
expect_eq Version "$(field Version)" "$version"
expect_eq Architecture "$(field Architecture)" "$arch"
expect_eq Section "$(field Section)" utils
expect_eq Priority "$(field Priority)" optional
if grep -qE '^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$' <<<"$(field Maintainer)"; then
    echo "ok   Maintainer: $(field Maintainer)"
else
    fail "Maintainer is '$(field Maintainer)'"
fi
depends=$(field Depends)
if grep -qE '(^|, )libc6 \(>= [0-9.]+\)' <<<"$depends"; then
    echo "ok   Depends (from dpkg-shlibdeps): $depends"
else
    fail "Depends is '$depends', expected libc6 with a version from dpkg-shlibdeps"
fi
description=$(field Description)
summary=$(head -1 <<<"$description")
if [ -z "$summary" ] || [ ${#summary} -gt 80 ]; then
    fail "the description's summary line: '$summary'"
fi
[ "$(wc -l <<<"$description")" -ge 3 ] || fail "no extended description: '$description'"
expect_eq "dbgsym Package" "$(dpkg-deb -f "$dbgsym_deb" Package)" ttycmd-dbgsym
expect_eq "dbgsym Depends" "$(dpkg-deb -f "$dbgsym_deb" Depends)" "ttycmd (= $version)"

# Contents: the tool, its manual page and the package's documents, owned by root; nothing of
# the simulator. The -dbgsym package holds the binary's debug file, found by its build ID.
files() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ { print $1, $2, $6 }' | sort | tr '\n' ';'; }
expect_eq "files" "$(files "$deb")" "$(printf '%s;' \
    "-rw-r--r-- root/root ./usr/share/doc/ttycmd/changelog.gz" \
    "-rw-r--r-- root/root ./usr/share/doc/ttycmd/copyright" \
    "-rw-r--r-- root/root ./usr/share/man/man1/ttycmd.1.gz" \
    "-rwxr-xr-x root/root ./usr/bin/ttycmd")"
# awk counts (no grep -q leaving early, whose SIGPIPE under pipefail would pass the check).
if [ "$(dpkg-deb -c "$deb" "$dbgsym_deb" 2>/dev/null | awk '$2 != "root/root"' | wc -l)" -ne 0 ]; then
    fail "files not owned by root: $(dpkg-deb -c "$deb")"
fi

# Install into a scratch root. Without root dpkg cannot set owners there: only unpack.
root=$scratch/root
binary=$root/usr/bin/ttycmd
installed=no
if [ "$(id -u)" -eq 0 ]; then
    mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
    : >"$root/var/lib/dpkg/status"
    # The scratch root has no libc6 package of its own: the host's libraries serve the binary.
    if dpkg --root="$root" --force-depends -i "$deb" "$dbgsym_deb" \
        >"$scratch/dpkg-install.log" 2>&1; then
        installed=yes
        for package in ttycmd ttycmd-dbgsym; do
            expect_eq "dpkg status of $package" \
                "$(dpkg-query --root="$root" -W -f='${Status}' $package)" "install ok installed"
        done
    else
        cat "$scratch/dpkg-install.log"
        fail "dpkg --root -i"
    fi
else
    skip_part "not root: the package is unpacked with dpkg -x, not installed and purged by dpkg"
    { dpkg -x "$deb" "$root" && dpkg -x "$dbgsym_deb" "$root"; } || fail "dpkg -x"
fi
[ -x "$binary" ] || { echo "FAIL: no $binary"; exit 1; }

build_id=$(readelf -nW "$binary" | sed -n 's/.*Build ID: *//p')
debug_file=$root/usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug
if [ -n "$build_id" ] && [ -f "$debug_file" ]; then
    echo "ok   debug file for build ID $build_id"
else
    fail "no debug file for the binary's build ID '$build_id' from the -dbgsym package"
fi
if "$here/check_hardening.sh" "$binary" "$debug_file" >"$scratch/hardening.log" 2>&1; then
    echo "ok   installed binary is hardened"
else
    cat "$scratch/hardening.log"
    fail "installed binary lacks hardening"
fi

# `man ttycmd` finds the installed page and formats it.
manpath=$root/usr/share/man
expect_eq "man -w ttycmd" "$(man -M "$manpath" -w ttycmd 2>&1)" "$manpath/man1/ttycmd.1.gz"
page=$(MANPAGER=cat MANWIDTH=100 man -M "$manpath" ttycmd 2>"$scratch/man.err")
status=$?
expect_eq "man ttycmd: status" "$status" 0
expect_eq "man ttycmd: standard error" "$(cat "$scratch/man.err")" ""
expect_eq "man ttycmd: header" "$(head -1 <<<"$page" | tr -s ' ')" \
    "TTYCMD(1) User Commands TTYCMD(1)"
if grep -qE '^ +ttycmd - send command lines to the device on /dev/ttyUSB1' <<<"$page"; then
    echo "ok   man ttycmd: the NAME line"
else
    fail "man ttycmd shows no NAME line: $(head -5 <<<"$page")"
fi

# The whole exchange with the simulated device: the autopkgtest's script, called here itself
# (the fresh-machine check runs it under Debian's runner, autopkgtest).
mkdir -p "$scratch/exchange"
AUTOPKGTEST_TMP=$scratch/exchange TTYCMD=$binary SIMDEVICE=$simdevice \
    "$src/debian/tests/exchange" >"$scratch/exchange.log" 2>&1
status=$?
sed 's/^/   /' "$scratch/exchange.log"
case $status in
    0) echo "ok   the installed binary in an exchange (debian/tests/exchange, called itself)" ;;
    77) skip_part "the exchange: $(tail -n 1 "$scratch/exchange.log")" ;;
    *) fail "debian/tests/exchange with the installed binary: status $status" ;;
esac

# Remove, then purge: nothing of the package stays.
if [ $installed == yes ]; then
    dpkg --root="$root" -r ttycmd-dbgsym ttycmd >"$scratch/dpkg-remove.log" 2>&1 ||
        fail "dpkg --root -r"
    if [ ! -e "$binary" ] && [ ! -e "$manpath/man1/ttycmd.1.gz" ] && [ ! -e "$debug_file" ]; then
        echo "ok   removed"
    else
        fail "files left after dpkg -r"
    fi
    dpkg --root="$root" -P ttycmd-dbgsym ttycmd >>"$scratch/dpkg-remove.log" 2>&1 ||
        fail "dpkg --root -P"
    dpkg-query --root="$root" -W ttycmd ttycmd-dbgsym >/dev/null 2>&1 &&
        fail "ttycmd still known after purge"
    left=$(find "$root" -path "$root/var/lib/dpkg" -prune -o ! -type d -print)
    if [ -z "$left" ]; then
        echo "ok   purged: nothing left outside dpkg's database"
    else
        fail "left after purge: $left"
    fi
fi

finish "package $deb: installed, run, read with man, removed and purged"
