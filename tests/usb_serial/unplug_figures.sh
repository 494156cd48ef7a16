#!/usr/bin/env bash
# unplug_figures.sh BUILD OUT BOOTS ROUNDS [KERNEL_CACHE]: the README's unplug-to-exit figures,
# by hand (no test runs it: timing decides no test). BOOTS chips' guests side by side, each
# running every chip's unplug while writing ROUNDS times from a list of its own, on BUILD's
# ttycmd and the kernel in KERNEL_CACHE (default BUILD/usb-serial-cache, as scripts/test fetched
# it; provision.sh --fetch --kernel fetches another). Prints per chip the runs, the time from
# the unplug asked for to ttycmd's exit (least, most, mean), the exit statuses other than 1, and
# the runs that waited for the port's closing_wait; OUT keeps the boots' records.
set -euo pipefail
build=$(cd "$1" && pwd) out=$2 boots=$3 rounds=$4 kernels=${5:-$1/usb-serial-cache}
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$out"
mkdir -p "$out/cache" "$out/guest"
cp -a "$kernels/kernel" "$out/cache/kernel"
cp "$here/guest_init.sh" "$out/guest/"
# The list's own CHIP_unplug_write rows, ROUNDS times over.
rows=$(grep -E '^[a-z0-9]+_unplug_write [|] chips [|]' "$here/scenarios")
for _ in $(seq "$rounds"); do echo "$rows"; done >"$out/guest/scenarios"
programs=$build/tests/usb_serial
bash "$here/provision.sh" --arch amd64 "$out/cache" "$build/ttycmd" "$out/guest/guest_init.sh" \
    "$here/modules" "$programs/gadget_device" "$programs/lock_settings" \
    "$programs/chip_gadget" "$programs/closing_wait" "$here/chip_scenarios.sh" \
    "$here/acm_scenarios.sh" "$here/uart_scenarios.sh" >"$out/provision.log"
for boot in $(seq "$boots"); do
    "$programs/usb_serial_guest" chips "$out/cache" "$out/run$boot" amd64 >"$out/boot$boot.log" 2>&1 &
done
wait
for boot in $(seq "$boots"); do
    # A kernel message may follow a value on its line.
    tr -d '\r' <"$out/run$boot/console.log" | sed 's/\[ *[0-9]*\.[0-9]*\] .*//'
done | awk '/^@@ begin /{ chip = $3; sub(/_.*/, "", chip) } /^@@ closing_wait_cs /{ wait = $3 }
    /^@@ unplugged_cs /{ asked = $3 } /^@@ status /{ status = $3 }
    /^@@ closed_cs /{
        took = $3 - asked; runs[chip]++; sum[chip] += took
        if (!(chip in least) || took < least[chip]) least[chip] = took
        if (took > most[chip]) most[chip] = took
        if (status != 1) other[chip]++
        if (took >= wait) waited[chip]++
    }
    END { for (chip in runs)
        printf "%s: %d runs, %.2f-%.2f s after the unplug (mean %.2f s), %d other statuses, %d waited for closing_wait\n",
            chip, runs[chip], least[chip] / 100, most[chip] / 100, sum[chip] / runs[chip] / 100,
            other[chip], waited[chip] }'
