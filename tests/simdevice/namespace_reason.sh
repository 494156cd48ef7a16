#!/usr/bin/env bash
# Where no private mount namespace can be made, the reason the tests and simdevice give names
# the cause and what to do, and says it differently to root and to an ordinary user. Here the
# cause is / not being a mount point (a chroot into a plain folder): root cannot make / private,
# and for a user the kernel refuses the user namespace instead.
#
#   namespace_reason.sh SIMDEVICE
#
# SIMDEVICE, with the libraries ldd names, is copied into a folder under /tmp that is no mount
# point (with /proc mounted in it, in a mount namespace of this script's own, so nothing is left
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

# in_chroot USERSPEC: simdevice's status and stderr in the chroot, as "STATUS<tab>STDERR".
in_chroot() {
    unshare --mount --propagation private bash -c '
        mount -t proc proc "$1/proc"
        status=0
        said=$(chroot --userspec="$2" "$1" /simdevice run /true 2>&1) || status=$?
        printf "%s\t%s\n" "$status" "$said"
    ' namespace-reason "$root" "$1"
}

failures=0
check() { # WHO RESULT TEXT...
    local who=$1 status said text
    status=${2%%$'\t'*}
    said=${2#*$'\t'}
    echo "$who: status $status: $said"
    [ "$status" -eq 125 ] || { echo "FAIL: $who, status $status, expected 125"; failures=$((failures + 1)); }
    shift 2
    for text in "$@"; do
        [[ $said == *"$text"* ]] || { echo "FAIL: $who, no '$text'"; failures=$((failures + 1)); }
    done
}
result=$(in_chroot 0:0) || skip "no mount namespace for the chroot's /proc"
check "root in the chroot" "$result" \
    "here (port namespace: make / private: Invalid argument)" "/ is not a mount point" \
    "make the new root a mount point before entering it (mount --bind DIR DIR)"
result=$(in_chroot 65534:65534) || skip "no mount namespace for the chroot's /proc"
check "nobody in the chroot" "$result" \
    "here (port namespace: unshare user+mount namespace: " "/ is not a mount point" \
    "the kernel makes no user namespace in such a chroot"
[ "$failures" -eq 0 ]
