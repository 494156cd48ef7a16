#!/usr/bin/env bash
# Provisions the emulated machine for the usb-serial tests, from Debian's packages only:
#   - qemu-system-x86 and busybox-static, which scripts/test installs up front (a test installs
#     nothing: where one is missing the machine is skipped, naming it);
#   - the kernel that linux-image-amd64 depends on, fetched with apt-get download (not installed
#     on this host); only its vmlinuz and the modules named in MODULES are taken out of it, and
#     the uncompressed kernel is unpacked from the vmlinuz (it boots in about half the time);
#   - the guest's initramfs: busybox, the modules and their list, the build's own ttycmd with
#     the shared libraries it loads (as ldd names them, at the same paths), the guest's /init
#     and the list of scenarios beside it (/etc/scenarios, which it runs them from),
#     and the static PROGRAMs the guest runs besides ttycmd (gadget_device, lock_settings).
#
#   provision.sh CACHE_DIR TTYCMD GUEST_INIT MODULES [PROGRAM...]
#
# The kernel stays in CACHE_DIR/kernel, so a second run downloads nothing (a changed MODULES
# unpacks the cached package again); the initramfs is made again on every run (under a second)
# so it always holds the ttycmd just built. Exit 0 when CACHE_DIR/guest/ready exists; 77 (skip)
# with the reason in CACHE_DIR/skip-reason when the machine cannot be had here; 1 on any other
# failure.
#
#   provision.sh --arch ARCH CACHE_DIR TTYCMD GUEST_INIT MODULES
#   provision.sh --fetch [--arch ARCH] [--kernel PACKAGE] CACHE_DIR MODULES
#
# The test (usb_serial.provision) calls no apt: it takes the kernel, and a foreign guest's
# busybox, from CACHE_DIR, and where they are not there it is skipped, naming the command that
# fetches them. That command is --fetch, which scripts/test runs up front: apt-get download of
# the packages into CACHE_DIR (apt-get update of the host's lists only as root, and only when
# apt cannot resolve the kernel without them), unpacked there; nothing is installed. --kernel
# takes that kernel package instead of the one linux-image-ARCH depends on (another release's,
# while the archive has it: linux-image-6.1.0-50-amd64 is what Debian 12 without its updates
# gets), in place of the cached one.
#
# ARCH is the guest's Debian architecture: amd64 (the default) or arm64. For arm64 it is
# qemu-system-arm instead, linux-image-arm64's kernel (an uncompressed Image already), and
# busybox from busybox-static:arm64's .deb. A guest architecture other than the host's also
# needs the cross compiler (g++-aarch64-linux-gnu, from crossbuild-essential-arm64), and TTYCMD
# (which must then be .../ttycmd-ARCH/ttycmd) is built here, by a build tree of this project in
# its directory. Its packages are fetched through an apt configuration of their own in
# CACHE_DIR/apt (its own lists, for ARCH alone), so the host's package lists and dpkg's
# architectures stay as they are (checked at the end).
set -euo pipefail

fetch_only=false
if [ "${1:-}" = --fetch ]; then
    fetch_only=true
    shift
fi
arch=amd64
if [ "${1:-}" = --arch ]; then
    arch=${2:?provision.sh: --arch needs an architecture}
    shift 2
fi
kernel_package=
if $fetch_only && [ "${1:-}" = --kernel ]; then
    kernel_package=${2:?provision.sh: --kernel needs a package name}
    shift 2
fi
cache=$1
if $fetch_only; then
    module_list=$2 ttycmd='' guest_init='' programs=()
else
    ttycmd=$2
    guest_init=$3
    module_list=$4
    programs=("${@:5}")
fi
top=$(cd "$(dirname "$0")/../.." && pwd)
case $arch in
    amd64)
        qemu=qemu-system-x86_64 qemu_package=qemu-system-x86 elf_machine=62
        triplet=x86_64-linux-gnu cross_package=g++-x86-64-linux-gnu
        ;;
    arm64)
        qemu=qemu-system-aarch64 qemu_package=qemu-system-arm elf_machine=183
        triplet=aarch64-linux-gnu cross_package=g++-aarch64-linux-gnu
        ;;
    *) echo "no guest machine for the architecture '$arch' (amd64 or arm64)" >&2; exit 1 ;;
esac
foreign=false
[ "$(dpkg --print-architecture)" = "$arch" ] || foreign=true
# A foreign guest's ttycmd is built in TTYCMD's directory, never in a build tree of
# another kind, which a wrong path would reconfigure for ARCH.
$fetch_only || ! $foreign || [[ $ttycmd == */ttycmd-$arch/ttycmd ]] ||
    { echo "a ttycmd for $arch is built as .../ttycmd-$arch/ttycmd, not $ttycmd" >&2; exit 1; }
# What the host's dpkg and apt know of ARCH: its foreign architectures and its package lists for
# ARCH. Fetching a foreign guest's packages must leave both as they were.
host_apt_state() {
    dpkg --print-foreign-architectures
    find /var/lib/apt/lists -maxdepth 1 -name "*_binary-${arch}_*" 2>/dev/null | sort
}
host_before=$(host_apt_state)
host_apt_unchanged() {
    if $foreign && [ "$(host_apt_state)" != "$host_before" ]; then
        echo "the host's dpkg architectures or $arch package lists changed during provisioning:" >&2
        diff <(echo "$host_before") <(host_apt_state) >&2 || true
        exit 1
    fi
}
mapfile -t modules < <(grep -v -e '^#' -e '^$' "$module_list" || true)
[ ${#modules[@]} -gt 0 ] || { echo "no modules named in $module_list" >&2; exit 1; }

mkdir -p "$cache"
cache=$(cd "$cache" && pwd) # the downloads run in directories of their own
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

# 1. QEMU and the static busybox (and a foreign guest's cross compiler), installed by
# scripts/test up front; a test installs nothing, so without one the machine is skipped.
installed() { [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" = "install ok installed" ]; }
find_missing() {
    missing=()
    command -v "$qemu" >/dev/null || missing+=("$qemu_package")
    installed busybox-static || missing+=(busybox-static)
    ! $foreign || command -v "$triplet-g++" >/dev/null || missing+=("$cross_package")
}
$fetch_only || find_missing
$fetch_only || [ ${#missing[@]} -eq 0 ] ||
    skip "needs ${missing[*]}, not installed (scripts/test installs them: scripts/install-deps --tests)"
busybox=$(dpkg-query -L busybox-static 2>/dev/null | grep '/busybox$') || true
busybox=${busybox%%$'\n'*}
$fetch_only || { [ -n "$busybox" ] && [ -x "$busybox" ]; } ||
    skip "busybox-static is installed but has no busybox binary"
# What the test cannot take from the cache: the command that fetches it, which scripts/test runs.
not_fetched() { # WHAT
    skip "$1 is not fetched: scripts/test fetches it up front (bash tests/usb_serial/provision.sh" \
        "--fetch --arch $arch $cache $module_list)"
}

# The package tools for ARCH's packages: the host's own for its architecture; for another one,
# apt with lists, a package cache and an (empty) dpkg status of its own in CACHE_DIR/apt, which
# apt-get update fills for ARCH alone and needs no root for. Nothing of it reaches the host's
# apt or dpkg.
apt_get=(apt-get)
apt_cache=(apt-cache)
if $foreign; then
    private=$cache/apt
    mkdir -p "$private/lists/partial" "$private/cache/archives/partial"
    touch "$private/status"
    options=(-o "Dir::State::Lists=$private/lists" -o "Dir::Cache=$private/cache"
             -o "Dir::State::status=$private/status" -o "APT::Architecture=$arch"
             -o "APT::Architectures::=$arch" -o Acquire::Languages=none
             -o APT::Sandbox::User=root -o Debug::NoLocking=1)
    apt_get=(apt-get "${options[@]}")
    apt_cache=(apt-cache "${options[@]}")
fi
# apt-get update for ARCH's lists: the private ones always; the host's only as root.
update_lists() {
    $foreign || is_root || return 0
    if $foreign; then step "apt-get update: the $arch package lists in $private"; fi
    "${apt_get[@]}" update -qq >"$cache/apt.log" 2>&1 || true
}
# fetch PACKAGE DIR: apt-get download into DIR, once more after apt-get update when the lists
# were out of date; the reason in CACHE_DIR/download.log when it failed.
fetch() {
    (cd "$2" && "${apt_get[@]}" download -q "$1" >"$cache/download.log" 2>&1) && return 0
    update_lists
    (cd "$2" && "${apt_get[@]}" download -q "$1" >"$cache/download.log" 2>&1)
}

# 2. The kernel image and modules, unless they are cached already (for this list of modules).
kernel=$cache/kernel
cached_as_asked() { [ -z "$kernel_package" ] || [ "$(cut -d ' ' -f 1 "$kernel/package")" = "$kernel_package" ]; }
if [ -e "$kernel/complete" ] && cmp -s "$module_list" "$kernel/modules.list" && cached_as_asked; then
    step "kernel cached: $(cat "$kernel/package")"
else
    $fetch_only || not_fetched "the $arch guest's kernel"
    resolve() { [ -z "$kernel_package" ] || { echo "$kernel_package"; return; }; "${apt_cache[@]}" depends "linux-image-$arch" 2>/dev/null | awk '$1 == "Depends:" && $2 ~ /^linux-image-/ { print $2; exit }'; }
    package=$(resolve) || true
    if [ -z "$package" ]; then
        update_lists
        package=$(resolve) || true
    fi
    why="no package lists; apt-get update needs root"
    ! $foreign || why="apt-get update of the $arch lists: $(grep -m1 "^[WE]:" "$cache/apt.log" || true)"
    [ -n "$package" ] || skip "apt-cache cannot resolve linux-image-$arch ($why)"
    # Everything but a package already fetched is made again.
    find "$kernel" -mindepth 1 -maxdepth 1 ! -name download -exec rm -rf {} + 2>/dev/null || true
    mkdir -p "$kernel/download" "$kernel/unpacked" "$kernel/modules"
    debs=("$kernel/download/${package}_"*.deb)
    if [ ! -e "${debs[0]}" ]; then
        rm -f "$kernel"/download/*.deb
        size=$("${apt_cache[@]}" show "$package" 2>/dev/null | awk '$1 == "Size:" { printf "%.1f", $2 / 1e6; exit }')
        step "fetching linux-image-$arch's kernel, $package (${size:-about 70} MB, once, cached in $kernel): the guest boots Debian's own kernel with the real usbserial/ftdi_sio drivers"
        fetch "$package" "$kernel/download" &
        fetching=$!
        while sleep 5 && kill -0 $fetching 2>/dev/null; do
            step "fetching $package: $(du -sm "$kernel/download" | cut -f1) of ${size:-about 70} MB"
        done
        wait $fetching || skip "apt-get download $package failed: $(tail -n 1 "$cache/download.log")"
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
    # be had, the guest boots the vmlinuz itself. arm64's vmlinuz is an uncompressed Image.
    offset=
    [ "$arch" != amd64 ] || offset=$(LC_ALL=C grep -m1 -obUaP '\xfd7zXZ\x00' "$vmlinuz" | cut -d: -f1) || true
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

# 3. The guest's busybox and ttycmd. A guest of the host's architecture runs the host's static
# busybox and the build's own ttycmd, with the libraries it loads. Another one gets busybox from ARCH's
# busybox-static .deb (cached in CACHE_DIR/busybox) and a ttycmd built statically with ARCH's
# cross compiler, by this project's CMake in TTYCMD's directory (only the ttycmd target,
# the tests left out; again on every run, which rebuilds what changed).
guest_busybox=$busybox
if $foreign; then
    guest_busybox=$cache/busybox/bin/busybox
    if [ ! -x "$guest_busybox" ]; then
        $fetch_only || not_fetched "busybox-static for $arch"
        rm -rf "$cache/busybox"
        mkdir -p "$cache/busybox/download" "$cache/busybox/bin"
        step "fetching busybox-static for $arch (about 1 MB, once, cached in $cache/busybox)"
        fetch busybox-static "$cache/busybox/download" ||
            skip "apt-get download busybox-static for $arch failed: $(tail -n 1 "$cache/download.log")"
        dpkg-deb -x "$cache"/busybox/download/busybox-static_*.deb "$cache/busybox/unpacked"
        # /bin/busybox in bookworm's package, /usr/bin/busybox in trixie's (merged /usr).
        unpacked=$cache/busybox/unpacked/usr/bin/busybox
        [ -f "$unpacked" ] || unpacked=$cache/busybox/unpacked/bin/busybox
        [ -f "$unpacked" ] || { echo "busybox-static for $arch holds no busybox" >&2; exit 1; }
        cp "$unpacked" "$guest_busybox"
        rm -rf "$cache/busybox/unpacked"
    fi
fi
if $fetch_only; then
    host_apt_unchanged
    step "fetched: the $arch guest's kernel$($foreign && echo " and busybox"), in $cache"
    exit 0
fi
if $foreign; then
    build=$(dirname "$ttycmd")
    step "building ttycmd for $arch statically with $triplet-g++ in $build"
    if ! { cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_SYSTEM_NAME=Linux \
        "-DCMAKE_SYSTEM_PROCESSOR=${triplet%%-*}" "-DCMAKE_CXX_COMPILER=$triplet-g++" \
        -DTTYCMD_TESTS=OFF -DCMAKE_EXE_LINKER_FLAGS=-static &&
        cmake --build "$build" --target ttycmd -j 4; } >"$cache/cross-build.log" 2>&1; then
        tail -n 30 "$cache/cross-build.log" >&2
        echo "the cross build of ttycmd for $arch failed (all of it in $cache/cross-build.log)" >&2
        exit 1
    fi
    [ -x "$ttycmd" ] || { echo "the cross build made no $ttycmd" >&2; exit 1; }
fi

# The guest runs only programs of its own: ELF files whose e_machine is ARCH's.
for program in "$guest_busybox" "$ttycmd"; do
    if ! [ "$(head -c 4 "$program" | od -An -tx1 | tr -d ' ')" = 7f454c46 ] ||
        ! [ "$(od -An -j 18 -N 2 -tu2 "$program" | tr -d ' ')" = "$elf_machine" ]; then
        echo "$program is no $arch program" >&2
        exit 1
    fi
done

# 4. The initramfs.
guest=$cache/guest
root=$guest/root
rm -rf "$root"
mkdir -p "$root/bin" "$root/lib/modules" "$root/etc" "$root/dev" "$root/proc" "$root/sys" "$root/tmp"
cp "$busybox" "$root/bin/busybox"
cp "$ttycmd" "$root/bin/ttycmd"
for library in $(ldd "$ttycmd" | grep -oE '/[^ ]+ \(0x' | cut -d ' ' -f 1); do
    mkdir -p "$root$(dirname "$library")"
    cp -L "$library" "$root$library"
done
cp "$kernel"/modules/* "$root/lib/modules/"
# A foreign guest runs busybox of its own architecture; the host's still packs the archive.
! $foreign || cp "$guest_busybox" "$root/bin/busybox"
cp "$module_list" "$root/etc/modules"
cp "$guest_init" "$root/init"
# The list of the scenarios, beside the guest's /init, which runs them from it.
cp "$(dirname "$guest_init")/scenarios" "$root/etc/scenarios"
for program in "${programs[@]}"; do cp "$program" "$root/bin/"; done
chmod 755 "$root/init" "$root"/bin/*
(cd "$root" && find . | "$busybox" cpio -o -H newc 2>/dev/null) | gzip -1 >"$guest/initramfs.gz.new"
mv "$guest/initramfs.gz.new" "$guest/initramfs.gz"
rm -rf "$root"
ln -sf "../kernel/$(cat "$kernel/boot-image")" "$guest/kernel"
host_apt_unchanged
touch "$guest/ready"
step "initramfs ready: $(stat -c %s "$guest/initramfs.gz") bytes; kernel $(cat "$kernel/package"), booting its $(cat "$kernel/boot-image")"
