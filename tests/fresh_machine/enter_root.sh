#!/usr/bin/env bash
# enter_root.sh [--tty] ROOT USER COMMAND
# Runs COMMAND (a bash command line) in the Debian root ROOT as a machine of its own: in a
# private mount namespace, with /proc, /sys and /dev bound in, ROOT made a mount point and
# pivoted into, so that / inside is a mount point as on a booted machine, and nothing of the
# host's file systems is left reachable. USER is root (in /root) or a user of ROOT (in their
# home); the environment is the one a fresh login has, nothing of the caller's (no CI).
# With --tty the command keeps the caller's terminal as its standard streams and controlling
# terminal (a pty of fresh_machine.sh's), as at a login; without, it reads nothing. With
# FRESH_TMP=tmpfs in the environment /tmp is a tmpfs, as Debian 13 mounts it.
#
# Run it through `unshare -m --propagation private`: the mounts go when the command ends.
set -euo pipefail
tty=no
if [ "$1" = --tty ]; then
    tty=yes
    shift
fi
root=$1 user=$2 command=$3
[ $tty = yes ] || exec </dev/null

mount --make-rprivate /
mount --bind "$root" "$root"
for fs in proc sys dev; do
    mount --rbind "/$fs" "$root/$fs"
done
cd "$root"
mkdir -p .host
pivot_root . .host
cd /
umount -l /.host
rmdir /.host
# Debian 13 as installed mounts /tmp as systemd's tmp.mount does: a tmpfs, nosuid and nodev
# (FRESH_TMP=tmpfs, for its roots). Each entry gets an empty one, as after a boot.
if [ "${FRESH_TMP:-}" = tmpfs ]; then
    mount -t tmpfs -o mode=1777,strictatime,nosuid,nodev,size=50%,nr_inodes=1m tmpfs /tmp
fi

if [ "$user" = root ]; then
    exec env -i HOME=/root USER=root LOGNAME=root SHELL=/bin/bash \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        bash -c "cd ~ && $command"
fi
login=(setpriv --reuid="$user" --regid="$user" --init-groups env -i HOME="$(getent passwd "$user" |
    cut -d: -f6)" USER="$user" LOGNAME="$user" SHELL=/bin/bash PATH=/usr/local/bin:/usr/bin:/bin)
[ $tty = no ] || exec "${login[@]}" TERM=xterm bash -c 'cd ~ && eval "$1"' bash "$command"
# The user's output goes through a pipe of their own, as from a login of theirs: the caller's
# pipe is root's, and /dev/stdout could not be opened again by the user.
exec "${login[@]}" bash -c '{ cd ~ && eval "$1"; } 2>&1 | cat; exit "${PIPESTATUS[0]}"' bash "$command"
