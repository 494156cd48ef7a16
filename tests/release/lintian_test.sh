#!/usr/bin/env bash
# lintian_test.sh OUT
# lintian --pedantic --display-info on the source package and the .changes of the package build
# in OUT (so on both .deb files and the .buildinfo) says nothing: no error, warning, info or
# pedantic tag. As root, lintian runs as nobody, as it prefers (it unpacks what it checks),
# where nobody can read OUT.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"

package_outputs "$1"
command -v lintian >/dev/null || skip "lintian is not installed"

lintian=(lintian --pedantic --display-info --fail-on error,warning,info,pedantic "$dsc" "$changes")
as=()
root_notice='running with root privileges is not recommended!'
if [ "$(id -u)" -eq 0 ]; then
    home=$(mktemp -d)
    trap 'rm -rf "$home"' EXIT
    chmod 777 "$home"
    nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME="$home" TMPDIR="$home")
    if "${nobody[@]}" test -r "$dsc" -a -r "$changes" -a -r "$deb" -a -r "$dbgsym_deb"; then
        as=("${nobody[@]}")
    else
        echo "note: nobody cannot read $1, so lintian runs as root (its notice of that is no tag)"
    fi
fi
output=$("${as[@]}" "${lintian[@]}" 2>&1)
status=$?
output=$(grep -vxF -- "$root_notice" <<<"$output")
if [ $status -ne 0 ] || [ -n "$output" ]; then
    echo "$output"
    fail "${lintian[*]}: status $status, the tags above"
fi
finish "${lintian[*]}: no tag"
