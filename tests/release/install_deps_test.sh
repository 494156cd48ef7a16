#!/usr/bin/env bash
# install_deps_test.sh SOURCE
# scripts/install-deps, which the package build and the other suites install through, as a user
# without root: silent when nothing is missing; through sudo, after its one line saying what and
# why, when sudo can be used; the apt-get command to run as root, and status 1, when it cannot.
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
    "${as[@]}" test -x "$src/scripts/install-deps" ||
        skip "nobody cannot run $src/scripts/install-deps"
fi
missing=ttycmd-absent-package
apt="apt-get install -y -qq --no-install-recommends $missing"

# A sudo that works without a password (SUDO_OK=yes) or does not, and records its commands.
mkdir -p "$scratch/bin"
cat >"$scratch/bin/sudo" <<'SUDO'
#!/bin/sh
[ "$SUDO_OK" = yes ] || exit 1
[ "$1" = -n ] && shift
[ "$1" = true ] && exit 0
echo "sudo $*" >>"$SUDO_LOG"
SUDO
chmod 755 "$scratch/bin/sudo"
install_deps() { # SUDO_OK ARGS...
    local ok=$1
    shift
    : >"$scratch/sudo.log"
    chmod 666 "$scratch/sudo.log"
    "${as[@]}" env PATH="$scratch/bin:$PATH" SUDO_OK="$ok" SUDO_LOG="$scratch/sudo.log" \
        "$src/scripts/install-deps" "$@" >"$scratch/out" 2>"$scratch/err" </dev/null
    status=$?
}

sudo_ran="sudo env DEBIAN_FRONTEND=noninteractive $apt -o DPkg::Lock::Timeout=300"
# case | sudo works | --for | arguments | status | standard output | standard error | sudo ran
cases=(
    "nothing missing|yes|for a check|bash coreutils|0|||"
    "missing, sudo|yes|for a check|$missing|0|installing $missing: for a check||$sudo_ran"
    "missing, no reason|yes||$missing|0|installing $missing: named on the command line||$sudo_ran"
    "missing, no sudo|no|for a check|$missing|1||install-deps: installing $missing needs root or sudo; as root run: $apt|"
    "bad option|yes||--bogus|2||usage: scripts/install-deps [--for REASON] [PACKAGE...]|"
)
for row in "${cases[@]}"; do
    IFS='|' read -r name ok reason args want_status want_out want_err want_sudo <<<"$row"
    read -r -a argv <<<"$args"
    [ -z "$reason" ] || argv=(--for "$reason" "${argv[@]}")
    install_deps "$ok" "${argv[@]}"
    expect_eq "$name: status" "$status" "$want_status"
    expect_eq "$name: standard output" "$(cat "$scratch/out")" "$want_out"
    expect_eq "$name: standard error" "$(cat "$scratch/err")" "$want_err"
    expect_eq "$name: what sudo ran" "$(cat "$scratch/sudo.log")" "$want_sudo"
done
finish "install-deps: silent, through sudo, or the command for root, as the case needs"
