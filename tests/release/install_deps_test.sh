#!/usr/bin/env bash
# install_deps_test.sh SOURCE [SCRATCH]
# scripts/install-deps, which the package build and the other suites install through, as a user
# without root: silent when nothing is missing; through sudo, after its one line saying what,
# why and how big, when sudo can be used; the apt-get command to run as root (absolute paths,
# the package lists fetched first when apt has none), the reason sudo could not be used, and
# status 1, when it cannot; with --build-deps, apt-get build-dep of the source tree for what
# dpkg-checkbuilddeps finds missing in its debian/control; a package file by its absolute path,
# unless its package is installed with the same files; and that scripts/packages and
# scripts/packages-tests name every Build-Depends the developer's build and tests need.
# A stand-in sudo records what it was asked to run, so nothing is installed; the real
# dpkg-checkbuilddeps reads the debian/control, against a dpkg database of this test's own. As
# root the script runs as nobody.
set -uo pipefail
src=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
command -v dpkg-checkbuilddeps >/dev/null ||
    skip "dpkg-checkbuilddeps is not installed (package dpkg-dev; scripts/test installs it up front)"

as=()
if [ "$(id -u)" -eq 0 ]; then
    as=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
# The stand-ins run from SCRATCH, in the build tree (a /tmp may be noexec); where the user they
# run as cannot reach it (a build tree in a private home), from a folder of TMPDIR's.
scratch=${2:-}
[ -z "$scratch" ] || { rm -rf "$scratch" && mkdir -p "$scratch" && chmod 755 "$scratch"; }
if [ -z "$scratch" ] || ! "${as[@]}" test -x "$scratch"; then
    [ -z "$scratch" ] || rm -rf "$scratch"
    scratch=$(mktemp -d)
fi
trap 'rm -rf "$scratch"' EXIT
chmod 755 "$scratch"
missing=ttycmd-absent-package

# A sudo that works without a password (SUDO_OK=yes), wants one (no; password: the user types it
# when sudo -v asks) or has no rule for the user (refuses), and records its commands; an apt-get that tells the size of what it would fetch (as
# apt-get --print-uris does: for build-dep, the packages in BUILD_DEP_PACKAGES) and does nothing
# else; a dpkg-query that knows only bash (version 1.0) and coreutils as installed, and the real
# dpkg-checkbuilddeps reading a dpkg database that says the same, so that what is missing does
# not depend on this machine (nor on a package build installing meanwhile).
mkdir -p "$scratch/bin" "$scratch/tmp" "$scratch/dpkg"
chmod 777 "$scratch/tmp"
cat >"$scratch/bin/sudo" <<'SUDO'
#!/bin/sh
case $SUDO_OK,$* in
    yes,*) ;;
    password,-v) echo "sudo -v (the password typed)" >>"$SUDO_LOG"; exit 0 ;;
    refuses,"-n -v") echo "Sorry, user $(id -un) may not run sudo on testhost."; exit 1 ;;
    *,"-n -v") echo "sudo: a password is required" >&2; exit 1 ;;
    *) exit 1 ;;
esac
[ "$1" = -n ] && shift
[ "$1" = true ] && exit 0
echo "sudo $*" >>"$SUDO_LOG"
SUDO
cat >"$scratch/bin/apt-get" <<'APT'
#!/bin/sh
case " $* " in *" --print-uris "*) ;; *) exit 0 ;; esac
[ "$NO_LISTS" != yes ] || { echo "E: Unable to locate package" >&2; exit 100; }
names=$*
[ "$1" != build-dep ] || names=$BUILD_DEP_PACKAGES
for name in $names; do
    case $name in -*|install) ;; *) echo "'file:/pool/$name.deb' ${name##*/}.deb 1500000 SHA256:0" ;; esac
done
APT
cat >"$scratch/bin/dpkg-query" <<'QUERY'
#!/bin/sh
for name; do :; done
case "$*" in *--control-path*) name=$2 ;; esac
case $name in bash | coreutils) ;; *) exit 1 ;; esac
# Version 1.0, when asked for it, as the package files bash.deb and same.deb have; the files of
# same.deb.
case "$*" in
    *--control-path*) echo "$INSTALLED_SUMS" ;;
    *Version*) echo "install ok installed 1.0" ;;
    *) echo "install ok installed" ;;
esac
QUERY
# dpkg --verify: the installed files as dpkg put them, unless CHANGED_ON_DISK=yes; the rest of
# dpkg (dpkg-checkbuilddeps asks it the architecture) is the real one.
cat >"$scratch/bin/dpkg" <<DPKG
#!/bin/sh
[ "\$1" = --verify ] || exec $(command -v dpkg) "\$@"
[ "\$CHANGED_ON_DISK" != yes ] || echo "??5??????   /usr/bin/ttycmd-test-file"
DPKG
printf 'Package: %s\nStatus: install ok installed\nVersion: 1.0\nArchitecture: all\n\n' \
    bash coreutils >"$scratch/dpkg/status"
checkbuilddeps=$(command -v dpkg-checkbuilddeps)
# shellcheck disable=SC2016 # the stand-in's own variables
printf '#!/bin/sh\nexec %s --admindir="$TEST_ADMINDIR" "$@"\n' "$checkbuilddeps" \
    >"$scratch/bin/dpkg-checkbuilddeps"
chmod 755 "$scratch/bin/sudo" "$scratch/bin/apt-get" "$scratch/bin/dpkg-query" \
    "$scratch/bin/dpkg-checkbuilddeps" "$scratch/bin/dpkg"
install_deps() { # SUDO_OK[,nolists|,changed] ARGS...
    local ok=${1%,*} lists=no changed=no
    [ "$1" = "${1%,nolists}" ] || lists=yes
    [ "$1" = "${1%,changed}" ] || changed=yes
    shift
    : >"$scratch/sudo.log"
    chmod 666 "$scratch/sudo.log"
    (cd "$scratch" && "${as[@]}" env PATH="$scratch/bin:$PATH" SUDO_OK="$ok" NO_LISTS="$lists" \
        SUDO_LOG="$scratch/sudo.log" TMPDIR="$scratch/tmp" TEST_ADMINDIR="$scratch/dpkg" \
        BUILD_DEP_PACKAGES="$build_deps" INSTALLED_SUMS="$scratch/same.md5sums" \
        CHANGED_ON_DISK="$changed" \
        "$installer" "$@" >"$scratch/out" 2>"$scratch/err" </dev/null)
    status=$?
}
# A file's lines as one, joined by " // ".
joined() { sed -e ':a' -e 'N' -e '$!ba' -e 's|\n| // |g' "$@"; }
# What sudo was asked to run, with the name of the file that apt's progress goes to made plain.
sudo_ran() { sed -E "s#$scratch/tmp/tmp\.[A-Za-z0-9]+#STATUS#g" "$scratch/sudo.log" | joined; }

# A copy of the installer beside a debian/control of its own, whose Build-Depends are not
# installed, and a package file of an absent package.
installer=$scratch/src/scripts/install-deps
mkdir -p "$scratch/src/scripts" "$scratch/src/debian" "$scratch/deb/DEBIAN"
cp "$src/scripts/install-deps" "$src/scripts/packages" "$src/scripts/packages-tests" \
    "$scratch/src/scripts/"
printf '%s\n' 'Source: ttycmd' \
    'Build-Depends: debhelper-compat (= 13), ttycmd-absent-a,' \
    ' ttycmd-absent-b [linux-any] <!nocheck>' 'Standards-Version: 4.7.2' \
    >"$scratch/src/debian/control"
printf '%s\n' 'Package: ttycmd-absent-deb' 'Version: 1.0' 'Architecture: all' \
    'Maintainer: nobody <nobody@localhost>' 'Description: a package for this test' \
    >"$scratch/deb/DEBIAN/control"
dpkg-deb --build "$scratch/deb" "$scratch/absent.deb" >/dev/null || fail "dpkg-deb --build"
# Package files of a version that is installed (bash 1.0, as the stand-in dpkg-query says): one
# with other files than the installed ones, and one with the same.
sed -i 's/^Package: .*/Package: bash/' "$scratch/deb/DEBIAN/control"
mkdir -p "$scratch/deb/usr/bin"
for package in bash same; do
    echo "$package" >"$scratch/deb/usr/bin/ttycmd-test-file"
    (cd "$scratch/deb" && md5sum usr/bin/ttycmd-test-file >DEBIAN/md5sums)
    dpkg-deb --build "$scratch/deb" "$scratch/$package.deb" >/dev/null || fail "dpkg-deb --build"
done
cp "$scratch/deb/DEBIAN/md5sums" "$scratch/same.md5sums"
chmod -R a+rX "$scratch"
# What apt-get build-dep fetches for it; what dpkg-checkbuilddeps finds missing.
build_deps="build-essential debhelper ttycmd-absent-a ttycmd-absent-b"
unmet="build-essential:native debhelper-compat (= 13) ttycmd-absent-a ttycmd-absent-b"
build="the build dependencies of $scratch/src/debian/control ($unmet)"
user=$("${as[@]}" id -un)

root_apt="/usr/bin/apt-get install -y --no-install-recommends"
needs="needs root or sudo; as root run:"
sudo_apt() { # PACKAGES: what sudo runs for them
    sudo_runs "install -y -qq --no-install-recommends $1"
}
sudo_runs() { # APT-ARGUMENTS
    echo "sudo env DEBIAN_FRONTEND=noninteractive sh -c exec \"\$@\" 3>>\"\$0\" STATUS apt-get" \
        "$1 -o APT::Status-Fd=3 -o DPkg::Lock::Timeout=300"
}
root_build_dep="/usr/bin/apt-get build-dep -y --no-install-recommends $scratch/src"
no_terminal="install-deps: sudo needs a password, and there is no terminal to ask it at"
size="1 package, 1.5 MB to download"
# case | sudo works | --for | arguments | status | standard output | standard error | sudo ran
# (the lines of a file joined by " // ")
cases=(
    "nothing missing|yes|for a check|bash coreutils|0|||"
    "missing, sudo|yes|for a check|$missing|0|installing $missing: for a check; $size||$(sudo_apt $missing)"
    "missing, no reason|yes||$missing|0|installing $missing: named on the command line; $size||$(sudo_apt $missing)"
    "missing, no sudo|no|for a check|$missing|1||install-deps: installing $missing $needs $root_apt $missing // $no_terminal|"
    "missing, sudo refuses|refuses|for a check|$missing|1||install-deps: installing $missing $needs $root_apt $missing // install-deps: sudo refuses $user: Sorry, user $user may not run sudo on testhost.|"
    "no package lists, no sudo|no,nolists|for a check|$missing|1||install-deps: installing $missing $needs /usr/bin/apt-get update && $root_apt $missing // $no_terminal|"
    "build deps, no sudo|no||--build-deps|1||install-deps: installing $build $needs $root_build_dep // $no_terminal|"
    "build deps and more, no sudo|no||--build-deps $missing|1||install-deps: installing $missing and $build $needs $root_build_dep && $root_apt $missing // $no_terminal|"
    "build deps and more, sudo|yes|for a check|--build-deps $missing|0|installing $missing and $build: for a check; 5 packages, 7.5 MB to download||$(sudo_runs "build-dep -y -qq --no-install-recommends $scratch/src") // $(sudo_apt $missing)"
    "a package file, sudo|yes|for a check|absent.deb|0|installing $scratch/absent.deb: for a check; $size||$(sudo_apt "--reinstall $scratch/absent.deb")"
    "a package file of the installed version, other files, sudo|yes|for a check|bash.deb|0|installing $scratch/bash.deb: for a check; $size||$(sudo_apt "--reinstall $scratch/bash.deb")"
    "a package file installed with the same files|no|for a check|same.deb|0|install-deps: bash 1.0 is installed, the same files as $scratch/same.deb||"
    "a package file installed with the same files, one changed since, sudo|yes,changed|for a check|same.deb|0|installing $scratch/same.deb: for a check; $size||$(sudo_apt "--reinstall $scratch/same.deb")"
    "a package file, no sudo|no|for a check|../$(basename "$scratch")/absent.deb|1||install-deps: installing $scratch/absent.deb $needs $root_apt --reinstall $scratch/absent.deb // $no_terminal|"
    "sudo asked ahead, sudo works|yes|for a check|--ask-sudo|0|||"
    "sudo asked ahead, sudo refuses|refuses|for a check|--ask-sudo|0|||"
    "sudo asked ahead, no terminal|no|for a check|--ask-sudo|0|||"
    "bad option|yes||--bogus|2||usage: scripts/install-deps [--for REASON] [--build] [--build-deps] [--tests] [PACKAGE...] or --ask-sudo [--for REASON]|"
)
for row in "${cases[@]}"; do
    IFS='|' read -r name ok reason args want_status want_out want_err want_sudo <<<"$row"
    read -r -a argv <<<"$args"
    [ -z "$reason" ] || argv=(--for "$reason" "${argv[@]}")
    install_deps "$ok" "${argv[@]}"
    expect_eq "$name: status" "$status" "$want_status"
    expect_eq "$name: standard output" "$(joined "$scratch/out")" "$want_out"
    expect_eq "$name: standard error" "$(joined "$scratch/err")" "$want_err"
    expect_eq "$name: what sudo ran" "$(sudo_ran)" "$want_sudo"
done

# At a terminal (script's pty), sudo is asked ahead: its prompt, once, and nothing installed.
if command -v script >/dev/null; then
    : >"$scratch/sudo.log"
    chmod 666 "$scratch/sudo.log"
    (cd "$scratch" && "${as[@]}" env PATH="$scratch/bin:$PATH" SUDO_OK=password \
        SUDO_LOG="$scratch/sudo.log" script -qec "$installer --ask-sudo --for 'for a check'" \
        /dev/null >"$scratch/out" 2>&1 </dev/null)
    expect_eq "sudo asked ahead, at a terminal: status" "$?" 0
    expect_eq "sudo asked ahead, at a terminal: what it wrote" "$(tr -d '\r' <"$scratch/out")" \
        "install-deps: sudo asks for your password now, for a check"
    expect_eq "sudo asked ahead, at a terminal: what sudo ran" "$(sudo_ran)" \
        "sudo -v (the password typed)"
else
    skip_part "sudo asked ahead at a terminal: script (package bsdutils) is not installed"
fi

# The developer's build and tests need what the package build needs, less debhelper:
# debian/control's Build-Depends are the one list, and scripts/packages or packages-tests names
# each of them again so that the README's build command installs them without debhelper's.
# dpkg-checkbuilddeps checks that copy against a dpkg database holding what the two lists name,
# debhelper (debhelper-compat 13) and build-essential.
mkdir -p "$scratch/listed"
{
    for name in $(grep -hv -e '^#' -e '^$' "$src/scripts/packages" "$src/scripts/packages-tests") \
        build-essential; do
        printf 'Package: %s\nStatus: install ok installed\nVersion: 99\nArchitecture: all\n\n' "$name"
    done
    printf 'Package: debhelper\nStatus: install ok installed\nVersion: 99\nArchitecture: all\n'
    printf 'Provides: debhelper-compat (= 13)\n\n'
} >"$scratch/listed/status"
if ! unlisted=$(cd "$src" && LC_ALL=C "$checkbuilddeps" --admindir="$scratch/listed" 2>&1); then
    fail "debian/control's Build-Depends need ${unlisted##*dependencies: }, which scripts/packages{,-tests} do not name"
fi
finish "install-deps: silent, through sudo, or the command for root, as the case needs"
