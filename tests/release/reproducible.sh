#!/usr/bin/env bash
# reproducible.sh OUT OTHER_OUT
# The two package builds that deb_build.sh made from the same tree, in two copies at different
# paths and at different times, gave byte-identical .deb files (the time stamps come from
# debian/changelog through SOURCE_DATE_EPOCH, the build path is mapped away).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"

package_outputs "$2"
other=("$deb" "$dbgsym_deb")
package_outputs "$1"
for pair in "$deb ${other[0]}" "$dbgsym_deb ${other[1]}"; do
    read -r one two <<<"$pair"
    if cmp "$one" "$two"; then
        echo "ok   identical: $(basename "$one") ($(sha256sum <"$one" | cut -c1-16)...)"
    else
        diff <(dpkg-deb -c "$one") <(dpkg-deb -c "$two") | head -20
        fail "$one and $two differ"
    fi
done
finish "two builds, byte-identical packages"
