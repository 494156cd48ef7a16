#!/usr/bin/env bash
# install_deps_test.sh SOURCE
# scripts/install-deps, which the package build and the other suites install through, as a user
# without root: silent when nothing is missing; through sudo, after its one line saying what,
# why and how big, when sudo can be used; the apt-get command to run as root, and status 1, when
# it cannot; the Build-Depends of debian/control with --build-deps; a package file by its path;
# and that scripts/packages names every Build-Depends the developer's build needs.
# A stand-in sudo records what it was asked to run, so nothing is installed. As root the script
# runs as nobody.
set -uo pipefail
src=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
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
for name; do
    case $name in -*|install) ;; *) echo "'file:/pool/$name.deb' ${name##*/}.deb 1500000 SHA256:0" ;; esac
done
APT
cat >"$scratch/bin/dpkg-query" <<'QUERY'
#!/bin/sh
for name; do :; done
case $name in bash | coreutils) echo "install ok installed 1.0" ;; *) exit 1 ;; esac
QUERY
chmod 755 "$scratch/bin/sudo" "$scratch/bin/apt-get" "$scratch/bin/dpkg-query"
install_deps() { # SUDO_OK ARGS...
    local ok=$1
    shift
    : >"$scratch/sudo.log"
    chmod 666 "$scratch/sudo.log"
    (cd "$scratch" && "${as[@]}" env PATH="$scratch/bin:$PATH" SUDO_OK="$ok" \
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
cp "$src/scripts/install-deps" "$src/scripts/packages" "$scratch/src/scripts/"
printf '%s\n' 'Source: ttycmd' \
    'Build-Depends: debhelper-compat (= 13), ttycmd-absent-a,' \
    ' ttycmd-absent-b [linux-any] <!nocheck>' 'Standards-Version: 4.7.2' \
    >"$scratch/src/debian/control"
printf '%s\n' 'Package: ttycmd-absent-deb' 'Version: 1.0' 'Architecture: all' \
    'Maintainer: nobody <nobody@localhost>' 'Description: a package for this test' \
    >"$scratch/deb/DEBIAN/control"
dpkg-deb --build "$scratch/deb" "$scratch/absent.deb" >/dev/null || fail "dpkg-deb --build"
chmod -R a+rX "$scratch"
# What --build-deps asks for: build-essential, and debhelper for debhelper-compat.
build_deps="build-essential debhelper ttycmd-absent-a ttycmd-absent-b"

apt_opts="install -y -qq --no-install-recommends"
apt="apt-get $apt_opts $missing"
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
    "missing, no sudo|no|for a check|$missing|1||install-deps: installing $missing needs root or sudo; as root run: $apt|"
    "build deps, no sudo|no||--build-deps|1||install-deps: installing $build_deps needs root or sudo; as root run: apt-get $apt_opts $build_deps|"
    "build deps and more, sudo|yes|for a check|--build-deps $missing|0|installing $build_deps $missing: for a check; $(wc -w <<<"$build_deps $missing" | awk '{ printf "%d packages, %.1f MB", $1, $1 * 1.5 }') to download||$(sudo_apt "$build_deps $missing")"
    "a package file, sudo|yes|for a check|absent.deb|0|installing ./absent.deb: for a check; $size||$(sudo_apt ./absent.deb)"
    "bad option|yes||--bogus|2||usage: scripts/install-deps [--for REASON] [--build-deps] [PACKAGE...]|"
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

# The developer's build needs what the package build needs, less debhelper: debian/control's
# Build-Depends are the one list, and scripts/packages names each of them again so that the
# README's build command installs them without debhelper's. This checks that copy.
cp "$src/debian/control" "$scratch/src/debian/control"
install_deps no --build-deps
for name in $(sed -n 's/.*--no-install-recommends //p' "$scratch/err"); do
    case $name in build-essential | debhelper) continue ;; esac
    grep -qx -- "$name" "$src/scripts/packages" ||
        fail "debian/control's Build-Depends name $name, which scripts/packages does not"
done
finish "install-deps: silent, through sudo, or the command for root, as the case needs"
