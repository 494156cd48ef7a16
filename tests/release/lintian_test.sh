#!/usr/bin/env bash
# lintian_test.sh OUT
# lintian --pedantic --display-info on the source package and the .changes of the package build
# in OUT (so on both .deb files and the .buildinfo) says nothing: no error, warning, info or
# pedantic tag. As root, lintian runs as nobody, as it prefers (it unpacks what it checks),
# where nobody can read OUT.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
# As root, lintian runs as nobody, who must reach its data and home: a scratch every user can
# walk to (TMPDIR may be private).
source "$here/../fixtures/live_scratch.sh"
own_mounts "$@"

package_outputs "$1"
command -v lintian >/dev/null || skip "lintian is not installed"

lintian=(lintian --pedantic --display-info --fail-on error,warning,info,pedantic)
# A lintian older than the Policy that debian/control declares would call it newer than any it
# knows: its data is given the releases it lacks (policy_releases), as a data directory of its
# own that comes first.
releases=/usr/share/lintian/data/debian-policy/releases.json
scratch=$(live_scratch ttycmd-lintian) || skip "cannot make a scratch folder"
trap 'remove_scratch "$scratch"' EXIT
chmod 755 "$scratch"
data=$scratch/data
mkdir "$data"
if [ -f "$releases" ] && command -v perl >/dev/null; then
    mkdir -p "$data/data/debian-policy"
    added=$(perl -MJSON::PP -e '
        my ($known, $more, $out) = @ARGV;
        local $/; open my $in, "<", $known or die; my $json = JSON::PP->new->decode(<$in>);
        my %have = map { $_->{version} => 1 } @{$json->{releases}};
        open my $list, "<", $more or die; my @added;
        for (split /\n/, <$list>) {
            next if /^#/ || !/\S/;
            my ($version, $epoch) = split;
            next if $have{$version};
            push @{$json->{releases}}, { version => $version, epoch => $epoch + 0 };
            push @added, $version;
        }
        open my $to, ">", $out or die; print $to JSON::PP->new->canonical->encode($json);
        print "@added";' "$releases" "$here/policy_releases" "$data/data/debian-policy/releases.json")
    if [ -n "$added" ]; then
        echo "note: this lintian does not know Debian Policy $added; given them (policy_releases)"
        lintian+=(--include-dir "$data")
    fi
fi
lintian+=("$dsc" "$changes")
# Its temporary files (it leaves some, mldbm-elf-*) go to the scratch, removed with it.
home=$scratch/home
mkdir -m 777 "$home"
as=(env TMPDIR="$home")
root_notice='running with root privileges is not recommended!'
if [ "$(id -u)" -eq 0 ]; then
    chmod -R a+rX "$data"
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
