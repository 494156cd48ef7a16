#!/usr/bin/env bash
# package_test.sh TREE SCRATCH VERSION MAINTAINER SIMDEVICE
# Builds the Debian package of the Release tree TREE with cpack, checks its metadata and
# contents, installs it with dpkg into a scratch root under SCRATCH, runs the installed binary
# from there (against the simulated device SIMDEVICE where a private namespace can be made),
# and removes and purges it again.
set -uo pipefail
tree=$1 scratch=$2 version=$3 maintainer=$4 simdevice=$5
here=$(cd "$(dirname "$0")" && pwd)

for tool in cpack dpkg dpkg-deb dpkg-shlibdeps file; do
    command -v $tool >/dev/null || { echo "skipped: $tool is not installed (dpkg-dev, file)"; exit 77; }
done

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
expect_eq() { # WHAT ACTUAL EXPECTED
    if [ "$2" == "$3" ]; then echo "ok   $1: $2"; else fail "$1 is '$2', expected '$3'"; fi
}

rm -rf "$scratch"
mkdir -p "$scratch/out"
if ! cpack --config "$tree/CPackConfig.cmake" -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1; then
    cat "$scratch/cpack.log"
    echo "FAIL: cpack -G DEB"
    exit 1
fi
arch=$(dpkg --print-architecture)
deb=$scratch/out/ttycmd_${version}_${arch}.deb
[ -f "$deb" ] || { ls -l "$scratch/out"; echo "FAIL: no $deb"; exit 1; }

# Metadata.
field() { dpkg-deb -f "$deb" "$1"; }
expect_eq Package "$(field Package)" ttycmd
expect_eq Version "$(field Version)" "$version"
expect_eq Architecture "$(field Architecture)" "$arch"
expect_eq Section "$(field Section)" utils
expect_eq Priority "$(field Priority)" optional
expect_eq Maintainer "$(field Maintainer)" "$maintainer"
depends=$(field Depends)
if grep -qE '(^|, )libc6 \(>= [0-9.]+\)' <<<"$depends"; then
    echo "ok   Depends (from dpkg-shlibdeps): $depends"
else
    fail "Depends is '$depends', expected libc6 with a version from dpkg-shlibdeps"
fi
description=$(field Description)
summary=$(head -1 <<<"$description")
[ -n "$summary" ] && [ ${#summary} -le 80 ] || fail "the description's summary line: '$summary'"
[ "$(wc -l <<<"$description")" -ge 3 ] || fail "no extended description: '$description'"
if awk 'NR > 1 && (length($0) > 80 || $0 !~ /^ /)' <<<"$description" | grep -q .; then
    fail "extended description lines must start with a space and fit 80 columns"
fi

# Contents: the tool and its manual page, owned by root, nothing of the simulator.
contents=$(dpkg-deb -c "$deb")
files=$(awk '$1 !~ /^d/ {print $1, $2, $6}' <<<"$contents" | sort)
expect_eq "files" "$(tr '\n' ';' <<<"$files")" \
    "-rw-r--r-- root/root ./usr/share/man/man1/ttycmd.1.gz;-rwxr-xr-x root/root ./usr/bin/ttycmd;"
if awk '$1 ~ /^d/ && $2 != "root/root"' <<<"$contents" | grep -q .; then
    fail "directories not owned by root: $contents"
fi

# Install into a scratch root; without root dpkg cannot set owners there, so only unpack.
root=$scratch/root
installed=no
if [ "$(id -u)" -eq 0 ]; then
    mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
    : >"$root/var/lib/dpkg/status"
    # The scratch root has no libc6 package of its own: the host's libraries serve the binary.
    if dpkg --root="$root" --force-depends -i "$deb" >"$scratch/dpkg-install.log" 2>&1; then
        installed=yes
        expect_eq "dpkg status" "$(dpkg-query --root="$root" -W -f='${Status}' ttycmd)" \
            "install ok installed"
    else
        cat "$scratch/dpkg-install.log"
        fail "dpkg --root -i"
    fi
else
    echo "note: not root, so the package is unpacked with dpkg -x instead of installed"
    dpkg -x "$deb" "$root" || fail "dpkg -x"
fi
binary=$root/usr/bin/ttycmd
[ -x "$binary" ] || { echo "FAIL: no $binary"; exit 1; }

# The installed manual page renders cleanly, the installed binary is the hardened one.
if command -v groff >/dev/null; then
    warnings=$(gzip -dc "$root/usr/share/man/man1/ttycmd.1.gz" | groff -man -ww -z 2>&1)
    [ -z "$warnings" ] && echo "ok   installed manual page renders" ||
        fail "installed manual page: $warnings"
fi
"$here/check_hardening.sh" "$binary" >"$scratch/hardening.log" 2>&1 &&
    echo "ok   installed binary is hardened" ||
    { cat "$scratch/hardening.log"; fail "installed binary lacks hardening"; }

# Run it from the scratch root. A command over the limit is refused before the port is opened,
# on any machine.
long=$(printf 'x%.0s' $(seq 253))
output=$("$binary" ID "$long" 2>&1)
status=$?
expect_eq "overlong command: status" "$status" 1
expect_eq "overlong command: output" "$output" \
    "ttycmd: command 2 is 253 bytes long; the limit is 252 bytes"

# A whole exchange with the simulated device at /dev/ttyUSB1, in a private mount namespace.
output=$("$simdevice" run "$binary" ID "ECHO from the package" BYE 2>"$scratch/run.err")
status=$?
if [ $status -eq 125 ]; then
    echo "note: no private namespace here, the exchange was not run: $(cat "$scratch/run.err")"
else
    expect_eq "simulated exchange: status" "$status" 0
    expect_eq "simulated exchange: stderr" "$(cat "$scratch/run.err")" ""
    for line in "lenght:0x15" "written:ECHO from the package" "TTYSIM 1.0" "from the package" \
        "bye"; do
        grep -qxF -- "$line" <<<"$output" || fail "the exchange printed no line '$line'"
    done
    expect_eq "simulated exchange: last line" "$(tail -1 <<<"$output")" " count 1.000000"
fi

# Remove, then purge: nothing of the package stays.
if [ $installed == yes ]; then
    dpkg --root="$root" -r ttycmd >"$scratch/dpkg-remove.log" 2>&1 || fail "dpkg --root -r"
    [ ! -e "$binary" ] && [ ! -e "$root/usr/share/man/man1/ttycmd.1.gz" ] &&
        echo "ok   removed" || fail "files left after dpkg -r"
    dpkg --root="$root" -P ttycmd >>"$scratch/dpkg-remove.log" 2>&1 || fail "dpkg --root -P"
    dpkg-query --root="$root" -W ttycmd >/dev/null 2>&1 && fail "ttycmd still known after purge"
fi

[ $failures -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "package $deb: built, installed, run and removed"
