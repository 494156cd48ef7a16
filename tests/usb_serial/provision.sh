#!/usr/bin/env bash
# Provisions the emulated machine for the usb-serial tests, from Debian's packages only:
#   - qemu-system-x86 and busybox-static, installed by scripts/install-deps when missing;
#   - the kernel that linux-image-amd64 depends on, fetched with apt-get download (not installed
#     on this host); only its vmlinuz and the modules named in MODULES are taken out of it, and
#     the uncompressed kernel is unpacked from the vmlinuz (it boots in about half the time);
#   - the guest's initramfs: busybox, the modules and their list, the static ttycmd and the
#     guest's /init.
#
#   provision.sh CACHE_DIR TTYCMD_STATIC GUEST_INIT MODULES
#
# The kernel stays in CACHE_DIR/kernel, so a second run downloads nothing (a changed MODULES
# unpacks the cached package again); the initramfs is made again on every run (under a second)
# so it always holds the ttycmd just built. Exit 0 when CACHE_DIR/guest/ready exists; 77 (skip)
# with the reason in CACHE_DIR/skip-reason when the machine cannot be had here; 1 on any other
# failure.
set -euo pipefail

cache=$1
ttycmd_static=$2
guest_init=$3
module_list=$4
installer=$(cd "$(dirname "$0")/../.." && pwd)/scripts/install-deps
mapfile -t modules < <(grep -v -e '^#' -e '^$' "$module_list" || true)
[ ${#modules[@]} -gt 0 ] || { echo "no modules named in $module_list" >&2; exit 1; }

mkdir -p "$cache"
rm -f "$cache/skip-reason" "$cache/guest/ready"
started=$SECONDS
step() { echo "[$((SECONDS - started)) s] $*"; }
skip() {
    echo "$*" >"$cache/skip-reason"
    echo "SKIP: $*"
    exit 77
}
is_root() { [ "$(id -u)" -eq 0 ]; }
export DEBIAN_FRONTEND=noninteractive

# 1. QEMU and the static busybox, through the project's installer; whether they are there is
# checked again afterwards, whatever the installer did.
installed() { [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" = "install ok installed" ]; }
find_missing() {
    missing=()
    command -v qemu-system-x86_64 >/dev/null || missing+=(qemu-system-x86)
    installed busybox-static || missing+=(busybox-static)
}
find_missing
if [ ${#missing[@]} -gt 0 ]; then
    said=$("$installer" --for "the usb-serial tests' emulated machine" "${missing[@]}" 2>&1) || true
    [ -z "$said" ] || echo "$said"
    find_missing
    [ ${#missing[@]} -eq 0 ] ||
        skip "needs ${missing[*]} (not installed; scripts/install-deps did not install them)${said:+: ${said##*$'\n'}}"
fi
busybox=$(dpkg-query -L busybox-static | grep '/busybox$') || true
busybox=${busybox%%$'\n'*}
[ -n "$busybox" ] && [ -x "$busybox" ] || skip "busybox-static is installed but has no busybox binary"

# 2. The kernel image and modules, unless they are cached already (for this list of modules).
kernel=$cache/kernel
if [ -e "$kernel/complete" ] && cmp -s "$module_list" "$kernel/modules.list"; then
    step "kernel cached: $(cat "$kernel/package")"
else
    resolve() { apt-cache depends linux-image-amd64 2>/dev/null | awk '$1 == "Depends:" && $2 ~ /^linux-image-/ { print $2; exit }'; }
    package=$(resolve)
    if [ -z "$package" ] && is_root; then
        apt-get update -qq >"$cache/apt.log" 2>&1 || true
        package=$(resolve)
    fi
    [ -n "$package" ] || skip "apt-cache cannot resolve linux-image-amd64 (no package lists; apt-get update needs root)"
    # Everything but a package already fetched is made again.
    find "$kernel" -mindepth 1 -maxdepth 1 ! -name download -exec rm -rf {} + 2>/dev/null || true
    mkdir -p "$kernel/download" "$kernel/unpacked" "$kernel/modules"
    debs=("$kernel/download/${package}_"*.deb)
    if [ ! -e "${debs[0]}" ]; then
        rm -f "$kernel"/download/*.deb
        size=$(apt-cache show "$package" 2>/dev/null | awk '$1 == "Size:" { printf "%.1f", $2 / 1e6; exit }')
        step "fetching linux-image-amd64's kernel, $package (${size:-about 70} MB, once, cached in $kernel): the guest boots Debian's own kernel with the real usbserial/ftdi_sio drivers"
        (cd "$kernel/download" && apt-get download -q "$package" >"$cache/download.log" 2>&1) &
        fetch=$!
        while sleep 5 && kill -0 $fetch 2>/dev/null; do
            step "fetching $package: $(du -sm "$kernel/download" | cut -f1) of ${size:-about 70} MB"
        done
        wait $fetch || skip "apt-get download $package failed: $(tail -n 1 "$cache/download.log")"
        debs=("$kernel/download/${package}_"*.deb)
    fi
    deb=${debs[0]}
    step "unpacking vmlinuz and ${modules[*]} from $(basename "$deb")"
    patterns=('./boot/vmlinuz-*')
    for module in "${modules[@]}"; do patterns+=("*/$module.ko" "*/$module.ko.xz"); done
    # tar exits non-zero for patterns that match nothing (.ko or .ko.xz): checked below instead.
    dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$kernel/unpacked" --wildcards "${patterns[@]}" 2>/dev/null || true
    images=("$kernel"/unpacked/boot/vmlinuz-*)
    vmlinuz=${images[0]}
    [ -e "$vmlinuz" ] || { echo "no vmlinuz in $deb" >&2; exit 1; }
    for module in "${modules[@]}"; do
        file=$(find "$kernel/unpacked" \( -name "$module.ko" -o -name "$module.ko.xz" \) -print -quit)
        [ -n "$file" ] || { echo "no $module module in $deb" >&2; exit 1; }
        cp "$file" "$kernel/modules/"
    done
    # The bzImage's payload is an xz stream: the kernel as an ELF file, which QEMU boots
    # directly (PVH entry) without the decompression step inside the guest. Where that cannot
    # be had, the guest boots the vmlinuz itself.
    offset=$(LC_ALL=C grep -m1 -obUaP '\xfd7zXZ\x00' "$vmlinuz" | cut -d: -f1) || true
    offset=${offset%%$'\n'*}
    if [ -n "$offset" ] && command -v xz >/dev/null; then
        # xz stops at the end of its stream, and tail may then die of SIGPIPE: xz's status counts.
        (set +o pipefail; tail -c +$((offset + 1)) "$vmlinuz" | xz -dc --single-stream >"$kernel/vmlinux") 2>/dev/null ||
            rm -f "$kernel/vmlinux"
    fi
    if [ -s "$kernel/vmlinux" ] && [ "$(head -c 4 "$kernel/vmlinux" | od -An -tx1 | tr -d ' ')" = 7f454c46 ]; then
        boot_image=vmlinux
    else
        rm -f "$kernel/vmlinux"
        cp "$vmlinuz" "$kernel/vmlinuz"
        boot_image=vmlinuz
    fi
    rm -rf "$kernel/unpacked"
    echo "$package ($(basename "$deb"))" >"$kernel/package"
    echo "$boot_image" >"$kernel/boot-image"
    cp "$module_list" "$kernel/modules.list"
    touch "$kernel/complete"
    step "kernel ready: $boot_image"
fi

# 3. The initramfs.
guest=$cache/guest
root=$guest/root
rm -rf "$root"
mkdir -p "$root/bin" "$root/lib/modules" "$root/etc" "$root/dev" "$root/proc" "$root/sys" "$root/tmp"
cp "$busybox" "$root/bin/busybox"
cp "$ttycmd_static" "$root/bin/ttycmd"
cp "$kernel"/modules/* "$root/lib/modules/"
cp "$module_list" "$root/etc/modules"
cp "$guest_init" "$root/init"
chmod 755 "$root/init" "$root/bin/busybox" "$root/bin/ttycmd"
(cd "$root" && find . | "$busybox" cpio -o -H newc 2>/dev/null) | gzip -1 >"$guest/initramfs.gz.new"
mv "$guest/initramfs.gz.new" "$guest/initramfs.gz"
rm -rf "$root"
ln -sf "../kernel/$(cat "$kernel/boot-image")" "$guest/kernel"
touch "$guest/ready"
step "initramfs ready: $(stat -c %s "$guest/initramfs.gz") bytes; kernel $(cat "$kernel/package"), booting its $(cat "$kernel/boot-image")"
