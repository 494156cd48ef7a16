#!/usr/bin/env bash
# Where no private mount namespace can be made, the reason the tests and simdevice give names
# the cause and what to do, and says it differently to root and to an ordinary user. Here the
# cause is / not being a mount point (a chroot into a plain folder): root cannot make / private,
# and for a user the kernel refuses the user namespace instead.
#
#   namespace_reason.sh SIMDEVICE
#
# SIMDEVICE, with the libraries it loads, is copied into a folder that is no mount point, in a
# tmpfs of this script's own (where programs run whatever /tmp's mount options; with /proc
# mounted in it, in a mount namespace of this script's own, so nothing is left behind), and `simdevice run /true` runs there by chroot, as root and as nobody. Exit 0 when
# both say what they should, 77 (skipped) with the reason when this cannot be set up here.
set -euo pipefail
source "$(dirname "$0")/../fixtures/live_scratch.sh"
own_mounts "$@"

simdevice=$1
skip() {
    echo "skipped: $*"
    exit 77
}
[ "$(id -u)" -eq 0 ] || skip "needs root, to chroot"
for tool in chroot unshare ldd readelf; do
    command -v $tool >/dev/null || skip "needs $tool"
done

# A program of another machine (a cross build, scripts/cross-test) runs under qemu-user here,
# which the chroot would need too, and whose own threads make the kernel refuse the user
# namespace for another reason than the chroot's.
# The ELF machine number; an x86-64 kernel runs i386 programs (3) itself.
machine() { od -An -j 18 -N 2 -tu2 "$1" | tr -d ' '; }
native() {
    [ "$(machine "$1")" = "$(machine /bin/true)" ] ||
        { [ "$(uname -m)" = x86_64 ] && [ "$(machine "$1")" = 3 ]; }
}
native "$simdevice" ||
    skip "simdevice is a program of another machine, run by an emulator the chroot lacks"

scratch=$(live_scratch ttycmd-chroot)
trap 'remove_scratch "$scratch"' EXIT
root=$scratch/root
mkdir -m 755 "$root" "$root/proc"
cp "$simdevice" "$root/simdevice"
cp /bin/true "$root/true"
# What a program loads, as paths on this machine: the loader it names, and ldd's list; for a
# cross build (scripts/cross-test) that ldd cannot read, the libraries it needs from the folders
# written into it (RPATH or RUNPATH), each of those with its own.
loaded_by() { # PROGRAM...
    local program
    for program; do
        readelf -lW "$program" | sed -n 's/.*program interpreter: \(.*\)]$/\1/p'
        if ldd "$program" >/dev/null 2>&1; then
            ldd "$program" | grep -oE '/[^ ]+ \(0x' | cut -d " " -f 1
        else
            needed_from "$program" "$(readelf -dW "$program" |
                sed -n 's/.*(R[UN]*PATH).*\[\(.*\)\]$/\1/p' | tr : ' ')"
        fi
    done
}
needed_from() { # FILE DIRS: the libraries FILE needs, and theirs, found in DIRS
    local name dir
    for name in $(readelf -dW "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'); do
        for dir in $2; do
            [ -e "$dir/$name" ] || continue
            echo "$dir/$name"
            needed_from "$dir/$name" "$2"
            break
        done
    done
}
for library in $(loaded_by "$simdevice" /bin/true | sort -u); do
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
