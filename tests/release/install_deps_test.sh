#!/usr/bin/env bash
# install_deps_test.sh SOURCE
# scripts/install-deps, which the package build and the other suites install through, as a user
# without root: silent when nothing is missing; through sudo, after its one line saying what,
# why and how big, when sudo can be used; the apt-get command to run as root (absolute paths,
# the package lists fetched first when apt has none), and status 1, when it cannot; the
# Build-Depends of debian/control with --build-deps; a package file by its absolute path, again
# when its version is installed; and that scripts/packages and scripts/packages-tests name every
# Build-Depends the developer's build and tests need.
# A stand-in sudo records what it was asked to run, so nothing is installed. As root the script
# runs as nobody.
set -uo pipefail
src=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
# The stand-in commands run from the scratch, as nobody when this runs as root.
source "$here/../fixtures/live_scratch.sh"
own_mounts "$@"

scratch=$(live_scratch ttycmd-install-deps-test) || fail "cannot make a scratch folder"
trap 'remove_scratch "$scratch"' EXIT
chmod 755 "$scratch"
as=()
if [ "$(id -u)" -eq 0 ]; then
    as=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
missing=ttycmd-absent-package
apt="apt-get install -y -qq --no-install-recommends $missing"

# A sudo that works without a password (SUDO_OK=yes) or does not, and records its commands; an
# apt-get that tells the size of what it would fetch (as apt-get --print-uris does) and does
# nothing else; a dpkg-query that knows only bash and coreutils as installed, so that what is
# missing does not depend on this machine (nor on a package build installing meanwhile).
mkdir -p "$scratch/bin" "$scratch/tmp"
chmod 777 "$scratch/tmp"
cat >"$scratch/bin/sudo" <<'SUDO'
#!/bin/sh
[ "$SUDO_OK" = yes ] || exit 1
[ "$1" = -n ] && shift
[ "$1" = true ] && exit 0
echo "sudo $*" >>"$SUDO_LOG"
SUDO
cat >"$scratch/bin/apt-get" <<'APT'
#!/bin/sh
case " $* " in *" --print-uris "*) ;; *) exit 0 ;; esac
[ "$NO_LISTS" != yes ] || { echo "E: Unable to locate package" >&2; exit 100; }
for name; do
    case $name in -*|install) ;; *) echo "'file:/pool/$name.deb' ${name##*/}.deb 1500000 SHA256:0" ;; esac
done
APT
cat >"$scratch/bin/dpkg-query" <<'QUERY'
#!/bin/sh
for name; do :; done
case $name in bash | coreutils) ;; *) exit 1 ;; esac
# Version 1.0, when asked for it, as the package file bash.deb has.
case "$*" in *Version*) echo "install ok installed 1.0" ;; *) echo "install ok installed" ;; esac
QUERY
chmod 755 "$scratch/bin/sudo" "$scratch/bin/apt-get" "$scratch/bin/dpkg-query"
install_deps() { # SUDO_OK[,nolists] ARGS...
    local ok=${1%,*} lists=no
    [ "$1" = "${1%,nolists}" ] || lists=yes
    shift
    : >"$scratch/sudo.log"
    chmod 666 "$scratch/sudo.log"
    (cd "$scratch" && "${as[@]}" env PATH="$scratch/bin:$PATH" SUDO_OK="$ok" NO_LISTS="$lists" \
        SUDO_LOG="$scratch/sudo.log" TMPDIR="$scratch/tmp" \
        "$installer" "$@" >"$scratch/out" 2>"$scratch/err" </dev/null)
    status=$?
}
# What sudo was asked to run, with the name of the file that apt's progress goes to made plain.
sudo_ran() { sed -E "s#$scratch/tmp/tmp\.[A-Za-z0-9]+#STATUS#g" "$scratch/sudo.log"; }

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
# A package file of a version that is installed (bash 1.0, as the stand-in dpkg-query says).
sed -i 's/^Package: .*/Package: bash/' "$scratch/deb/DEBIAN/control"
dpkg-deb --build "$scratch/deb" "$scratch/bash.deb" >/dev/null || fail "dpkg-deb --build"
chmod -R a+rX "$scratch"
# What --build-deps asks for: build-essential, and debhelper for debhelper-compat.
build_deps="build-essential debhelper ttycmd-absent-a ttycmd-absent-b"

apt_opts="install -y -qq --no-install-recommends"
root_apt="/usr/bin/apt-get install -y --no-install-recommends"
needs="needs root or sudo; as root run:"
sudo_apt() { # PACKAGES: what sudo runs for them
    echo "sudo env DEBIAN_FRONTEND=noninteractive sh -c exec \"\$@\" 3>>\"\$0\" STATUS apt-get" \
        "$apt_opts $1 -o APT::Status-Fd=3 -o DPkg::Lock::Timeout=300"
}
size="1 package, 1.5 MB to download"
# case | sudo works | --for | arguments | status | standard output | standard error | sudo ran
cases=(
    "nothing missing|yes|for a check|bash coreutils|0|||"
    "missing, sudo|yes|for a check|$missing|0|installing $missing: for a check; $size||$(sudo_apt $missing)"
    "missing, no reason|yes||$missing|0|installing $missing: named on the command line; $size||$(sudo_apt $missing)"
    "missing, no sudo|no|for a check|$missing|1||install-deps: installing $missing $needs $root_apt $missing|"
    "no package lists, no sudo|no,nolists|for a check|$missing|1||install-deps: installing $missing $needs /usr/bin/apt-get update && $root_apt $missing|"
    "build deps, no sudo|no||--build-deps|1||install-deps: installing $build_deps $needs $root_apt $build_deps|"
    "build deps and more, sudo|yes|for a check|--build-deps $missing|0|installing $build_deps $missing: for a check; $(wc -w <<<"$build_deps $missing" | awk '{ printf "%d packages, %.1f MB", $1, $1 * 1.5 }') to download||$(sudo_apt "$build_deps $missing")"
    "a package file, sudo|yes|for a check|absent.deb|0|installing $scratch/absent.deb: for a check; $size||$(sudo_apt "--reinstall $scratch/absent.deb")"
    "a package file of the installed version, sudo|yes|for a check|bash.deb|0|installing $scratch/bash.deb: for a check; $size||$(sudo_apt "--reinstall $scratch/bash.deb")"
    "a package file, no sudo|no|for a check|../$(basename "$scratch")/absent.deb|1||install-deps: installing $scratch/absent.deb $needs $root_apt --reinstall $scratch/absent.deb|"
    "bad option|yes||--bogus|2||usage: scripts/install-deps [--for REASON] [--build] [--build-deps] [--tests] [PACKAGE...]|"
)
for row in "${cases[@]}"; do
    IFS='|' read -r name ok reason args want_status want_out want_err want_sudo <<<"$row"
    read -r -a argv <<<"$args"
    [ -z "$reason" ] || argv=(--for "$reason" "${argv[@]}")
    install_deps "$ok" "${argv[@]}"
    expect_eq "$name: status" "$status" "$want_status"
    expect_eq "$name: standard output" "$(cat "$scratch/out")" "$want_out"
    expect_eq "$name: standard error" "$(cat "$scratch/err")" "$want_err"
    expect_eq "$name: what sudo ran" "$(sudo_ran)" "$want_sudo"
done

# The developer's build and tests need what the package build needs, less debhelper:
# debian/control's Build-Depends are the one list, and scripts/packages or packages-tests names
# each of them again so that the README's build command installs them without debhelper's.
# This checks that copy.
cp "$src/debian/control" "$scratch/src/debian/control"
install_deps no --build-deps
for name in $(sed -n 's/.*--no-install-recommends //p' "$scratch/err"); do
    case $name in build-essential | debhelper) continue ;; esac
    # grep reads both lists itself: in a pipe under pipefail, its leaving at the first match
    # could kill the writer with SIGPIPE and so fail the line.
    grep -qxF -- "$name" "$src/scripts/packages" "$src/scripts/packages-tests" ||
        fail "debian/control's Build-Depends name $name, which scripts/packages{,-tests} do not"
done
finish "install-deps: silent, through sudo, or the command for root, as the case needs"
