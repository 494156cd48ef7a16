# shellcheck shell=bash
# root, logs and package are set by fresh_machine.sh, which sources this file.
# shellcheck disable=SC2154
# Sourced by fresh_machine.sh: the README's package line, run as written, and what it leaves.
# The package build the line runs (dpkg-buildpackage, found on PATH) is watched by a stand-in
# that root puts first on the user's PATH in the root, /usr/local/bin/dpkg-buildpackage: it
# takes dpkg's list, runs /usr/bin/dpkg-buildpackage with the same arguments and streams, takes
# dpkg's list again and ends with the build's status. So the line runs once, as a user runs
# it, and each build it made is counted, with dpkg's list on either side of it.
# They use what fresh_machine.sh and users.sh define: root, logs, say, fail, in_root,
# at_terminal, expect_prompts, expect_cannot_open, for_root, as_root_elsewhere, prompts.

builds=/var/tmp/ttycmd-fresh-builds
# watch_builds: the stand-in, and an empty record of builds.
watch_builds() {
    rm -rf "$root$builds"
    if ! mkdir -p "$root$builds" || ! chmod 1777 "$root$builds"; then
        fail "making $builds"
        return 1
    fi
    cat >"$root/usr/local/bin/dpkg-buildpackage" <<EOF || { fail "the dpkg-buildpackage stand-in"; return 1; }
#!/bin/sh
# The fresh-machine check's: dpkg's list on either side of the real build.
n=\$((\$(ls $builds | grep -c '\\.before\$') + 1))
list() { dpkg-query -W -f='\${Package}:\${Architecture} \${Version} \${Status}\\n' >"$builds/\$n.\$1"; }
list before
/usr/bin/dpkg-buildpackage "\$@"
status=\$?
list after
exit \$status
EOF
    chmod 0755 "$root/usr/local/bin/dpkg-buildpackage"
}
# unwatch_builds: the stand-in goes; the record stays for a look.
unwatch_builds() { rm -f "$root/usr/local/bin/dpkg-buildpackage"; }
# expect_builds WHAT N: the line made N builds, and each left dpkg's list as it was.
expect_builds() {
    local made before diffs=()
    made=$(find "$root$builds" -name '*.before' | wc -l)
    if [ "$made" -ne "$2" ]; then
        fail "$1: dpkg-buildpackage ran $made times, not $2"
        return 1
    fi
    for before in "$root$builds"/*.before; do
        [ -e "$before" ] || continue
        if [ ! -s "${before%.before}.after" ]; then
            diffs+=("build $(basename "${before%.before}"): no list after it")
        elif ! diff "$before" "${before%.before}.after" >"${before%.before}.diff"; then
            diffs+=("build $(basename "${before%.before}"): $(grep '^[<>]' "${before%.before}.diff" |
                head -n 3 | tr '\n' ' ')")
        fi
    done
    if [ ${#diffs[@]} -gt 0 ]; then
        fail "$1: the package build changed what is installed: ${diffs[*]}"
        return 1
    fi
    say "ok: $1: dpkg-buildpackage ran $made time(s), leaving dpkg's list as it was"
}
# installed: ttycmd is installed in the root, at the version of the clone's debian/changelog.
installed() {
    local version
    version=$(sed -n '1s/^ttycmd (\([^)]*\)).*/\1/p' "$root/root/ttycmd/debian/changelog")
    [ "$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status} ${Version}' ttycmd 2>/dev/null)" = \
        "install ok installed $version" ]
}
# expect_installed_at_once LOG STATUS WHAT: the line, with the package installed already, ended
# 0 saying so, with nothing built, installed or asked (the caller counts builds and prompts).
expect_installed_at_once() {
    if [ "$2" -ne 0 ] || ! grep -q '^install-deps: ttycmd [^ ]* is installed, the same files as ' "$1" ||
        grep -q '^installing \|needs root or sudo' "$1"; then
        fail "$3: status $2, not ended at once saying ttycmd is installed"
    else
        say "ok: $3 ends at once: $(grep -m1 '^install-deps: ttycmd ' "$1")"
    fi
}
# expect_from_path WHAT USER: ttycmd and its manual page from PATH, as USER, from /tmp.
expect_from_path() {
    local name=${1// /-}
    in_root "$logs/$name-path.log" "$2" "cd /tmp && ttycmd ID"
    expect_cannot_open "$logs/$name-path.log" $? "$1: ttycmd from PATH, after the install"
    in_root "$logs/$name-man.log" "$2" "cd /tmp && man ttycmd | head -n 20"
    if grep -q 'ttycmd' "$logs/$name-man.log" && ! grep -q 'No manual entry' "$logs/$name-man.log"; then
        say "ok: $1: man ttycmd from PATH renders the page"
    else
        fail "$1: man ttycmd after the install"
    fi
}

# package_with_sudo USER WHAT: the line once at USER's terminal, asking once at most, one build
# that installs nothing, ttycmd installed and working from PATH; then the line again ends at
# once saying so.
package_with_sudo() {
    local user=$1 what=$2 log=$logs/${1}-package.log status
    watch_builds || return 1
    at_terminal "$log" "$user" "cd ttycmd && $package"
    expect_success "$log" $? "$what, at a terminal: the package line"
    expect_prompts "$what: the package line" 1
    expect_builds "$what: the package line" 1
    installed || fail "$what: ttycmd is not installed after the package line"
    expect_from_path "$what" "$user"
    at_terminal "$logs/$user-package-again.log" "$user" "cd ttycmd && $package"
    status=$?
    expect_installed_at_once "$logs/$user-package-again.log" $status "$what: the package line again"
    expect_prompts "$what: the package line again" 0
    expect_builds "$what: the package line again" 1
    unwatch_builds
}

# package_refused USER WHAT: the line, then root runs the command it printed, as printed, from
# /tmp, then the line again..., until the package is installed (at most 4 rounds; the build's
# dependencies and then the package make 2); then the line once more ends at once saying ttycmd
# is installed. One build in all: the line never builds again after root's install. Sets
# deb_for_root to root's last command (the package's install).
package_refused() {
    local user=$1 what=$2 log=$logs/$1-package.log status rounds=0 n
    deb_for_root=
    watch_builds || return 1
    while :; do
        rounds=$((rounds + 1))
        at_terminal "$log" "$user" "cd ttycmd && $package"
        status=$?
        cp "$log" "$log.$rounds"
        expect_prompts "$what: the package line, round $rounds" 0
        if [ "$status" -eq 0 ]; then
            fail "$what: the package line, round $rounds: status 0 before root installed the package"
            return 1
        fi
        n=$(grep -c '^install-deps: .* needs root or sudo; as root run: ' "$log")
        if [ "$n" -ne 1 ]; then
            fail "$what: the package line, round $rounds: status $status, $n commands for root, not one"
            return 1
        fi
        deb_for_root=$(for_root "$log")
        as_root_elsewhere "$logs/$user-package-root.log.$rounds" "$deb_for_root" \
            "$what: the package line, round $rounds" || return 1
        installed && break
        if [ "$rounds" -ge 4 ]; then
            fail "$what: the package line: not installed after $rounds rounds"
            return 1
        fi
    done
    say "ok: $what: the package line and root's command, $rounds rounds until ttycmd is installed"
    at_terminal "$logs/$user-package-again.log" "$user" "cd ttycmd && $package"
    status=$?
    expect_installed_at_once "$logs/$user-package-again.log" $status "$what: the package line after root's install"
    expect_prompts "$what: the package line after root's install" 0
    expect_builds "$what: the package line, in all" 1
    unwatch_builds
}
