#!/usr/bin/env bash
# package_line_test.sh SOURCE SCRATCH
# scripts/package, the README's install-and-package command, in a clone of SOURCE's commit with
# stand-ins for what it runs (scripts/install-deps and dpkg-buildpackage record their calls; the
# build leaves a package file where dpkg-buildpackage leaves it): sudo is asked before the build
# dependencies and the build, the package is installed after it; run again, a package file newer
# than every tracked file is installed without a build; a tracked file changed since, it is built
# again; a build that fails stops before the install. The stand-ins are run from SCRATCH (in
# the build tree: a /tmp may be noexec).
set -uo pipefail
src=$1 scratch=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
for tool in git dpkg-parsechangelog; do
    command -v $tool >/dev/null ||
        skip "$tool is not installed (packages git and dpkg-dev; scripts/test installs them up front)"
done
git -C "$src" rev-parse --git-dir >/dev/null 2>&1 || skip "$src is not a git checkout"

rm -rf "$scratch"
mkdir -p "$scratch"
tree=$scratch/ttycmd
git clone -q "$src" "$tree" 2>/dev/null || { echo "FAIL: git clone $src"; exit 1; }
cp "$src/scripts/package" "$tree/scripts/package"
deb=$scratch/ttycmd_$(dpkg-parsechangelog -l "$tree/debian/changelog" -S Version)_$(dpkg --print-architecture).deb

mkdir -p "$scratch/bin"
cat >"$tree/scripts/install-deps" <<'EOF'
#!/bin/sh
echo "install-deps $*" >>"$CALLS"
EOF
cat >"$scratch/bin/dpkg-buildpackage" <<'EOF'
#!/bin/sh
echo "dpkg-buildpackage $*" >>"$CALLS"
[ "$BUILD" = fails ] && exit 2
echo "a line of the build"
echo package >"$DEB"
EOF
chmod 755 "$tree/scripts/install-deps" "$scratch/bin/dpkg-buildpackage"

package() { # WHAT BUILD: runs scripts/package; its calls in calls, its output in out
    : >"$scratch/calls"
    (cd "$tree" && env PATH="$scratch/bin:$PATH" CALLS="$scratch/calls" DEB="$deb" BUILD="$2" \
        scripts/package >"$scratch/out" 2>&1 </dev/null)
    status=$?
    calls=$(sed -e ':a' -e 'N' -e '$!ba' -e 's|\n| // |g' "$scratch/calls")
}
asked="install-deps --ask-sudo --for for the install of the package after its build"
build_deps="install-deps --build-deps"
build="dpkg-buildpackage -us -uc -b"

package "the first run" builds
expect_eq "the first run: status" "$status" 0
expect_eq "the first run: what it ran" "$calls" \
    "$asked // $build_deps // $build // install-deps --for the package just built $deb"
if grep -qx "a line of the build" "$scratch/out"; then
    echo "ok   the first run: the build's output shown"
else
    fail "the first run: the build's output is not shown: $(cat "$scratch/out")"
fi

# The package file is newer than every tracked file (a second later, as file times go).
touch -d '@'$(($(date +%s) + 2)) "$deb"
package "run again" builds
expect_eq "run again: status" "$status" 0
expect_eq "run again: what it ran" "$calls" "install-deps --for the package built from this tree $deb"

touch -d '@'$(($(date +%s) + 4)) "$tree/README.md"
package "a tracked file changed since" builds
expect_eq "a tracked file changed since: what it ran" "$calls" \
    "$asked // $build_deps // $build // install-deps --for the package just built $deb"

# A package file older than the tree is left from before: a failed build does not install it.
touch -d @1000000000 "$deb"
package "a failed build" fails
expect_eq "a failed build: status" "$status" 1
expect_eq "a failed build: what it ran" "$calls" "$asked // $build_deps // $build"

finish "scripts/package: sudo asked before the build, the package installed after it, not built again while it is this tree's"
