#!/usr/bin/env bash
# Where no private mount namespace can be made because / is not a mount point (a chroot into a
# plain folder), the reason the tests and simdevice give names that cause and what to do, and
# says it differently to root and to an ordinary user (for whom the kernel refuses the user
# namespace instead).
#
#   chroot_reason.sh SIMDEVICE
#
# SIMDEVICE, with the libraries ldd names, is copied into a folder under /tmp that is no mount
# point, with /proc mounted in it (in a mount namespace of this script's own, so nothing is left
# behind), and `simdevice run /true` runs there by chroot, as root and as nobody. Exit 0 when
# both say what they should, 77 (skipped) with the reason when this cannot be set up here.
set -euo pipefail

simdevice=$1
skip() {
    echo "skipped: $*"
    exit 77
}
[ "$(id -u)" -eq 0 ] || skip "needs root, to chroot"
for tool in chroot unshare ldd; do
    command -v $tool >/dev/null || skip "needs $tool"
done

root=$(mktemp -d /tmp/ttycmd-chroot-XXXXXX)
trap 'rm -rf "$root"' EXIT
chmod 755 "$root"
mkdir "$root/proc"
cp "$simdevice" "$root/simdevice"
cp /bin/true "$root/true"
for library in $(ldd "$simdevice" /bin/true | grep -oE '/[^ ]+ \(0x' | cut -d " " -f 1 | sort -u); do
    mkdir -p "$root$(dirname "$library")"
    cp -L "$library" "$root$library"
done

# run USERSPEC: simdevice's stderr and status in the chroot, as "STATUS<tab>STDERR".
run() {
    unshare --mount --propagation private bash -c '
        mount -t proc proc "$1/proc"
        status=0
        said=$(chroot --userspec="$2" "$1" /simdevice run /true 2>&1) || status=$?
        printf "%s\t%s\n" "$status" "$said"
    ' chroot-reason "$root" "$1"
}

failures=0
check() { # WHO USERSPEC TEXT...
    local who=$1 result status said text
    result=$(run "$2") || skip "no mount namespace for the chroot's /proc"
    status=${result%%$'\t'*}
    said=${result#*$'\t'}
    echo "as $who: status $status: $said"
    [ "$status" -eq 125 ] || { echo "FAIL: as $who, status $status, expected 125"; failures=$((failures + 1)); }
    shift 2
    for text in "$@"; do
        [[ $said == *"$text"* ]] || { echo "FAIL: as $who, no '$text'"; failures=$((failures + 1)); }
    done
}
check root 0:0 "here (port namespace: make / private: Invalid argument)" \
    "/ is not a mount point" \
    "make the new root a mount point before entering it (mount --bind DIR DIR)"
check nobody 65534:65534 \
    "here (port namespace: unshare user+mount namespace: Operation not permitted)" \
    "/ is not a mount point" "the kernel makes no user namespace in such a chroot"
[ "$failures" -eq 0 ]
