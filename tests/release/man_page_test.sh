#!/usr/bin/env bash
# man_page_test.sh SOURCE
# The manual page renders without a single groff warning (-ww: all of them), names the version
# of CMakeLists.txt, and its text names every message that ttycmd can print on the standard
# error, as the code has them.
set -uo pipefail
src=$1
page=$src/man/ttycmd.1
command -v groff >/dev/null || { echo "skipped: groff (groff-base) is not installed"; exit 77; }

warnings=$(groff -man -ww -z "$page" 2>&1)
status=$?
if [ $status -ne 0 ] || [ -n "$warnings" ]; then
    echo "groff -man -ww -z $page (status $status):"
    echo "$warnings"
    exit 1
fi

# The rendered text on long lines, without hyphenation, overstrikes or runs of spaces.
text=$(groff -man -Tascii -rHY=0 -rLL=2000n -P-c -P-b -P-u -P-o "$page" 2>/dev/null | tr -s ' ')

# Every message the code can print, as xgettext reads it from every source of driver/,
# serial_line/ and console/ (their folders too): the texts given to report(), report_error()
# and report_text(), the pieces port_listing.cpp's add() puts in a line, and what fputs() and
# fprintf() print on standard output. xgettext joins a literal split over lines, as the compiler does. Each is cut
# at its conversions into the pieces the page must show.
command -v xgettext >/dev/null ||
    { echo "skipped: xgettext (gettext) is not installed"; exit 77; }
mapfile -t sources < <(find "$src/driver" "$src/serial_line" "$src/console" \
    -name '*.cpp' -o -name '*.h' | sort)
# Any function declared to take a printf format ([[gnu::format(printf, N, ...)]]), whoever adds
# it, is read as well, its Nth argument the message.
mapfile -t formats < <(
    grep -ohE '\[\[gnu::format\(printf, *[0-9]+, *[0-9]+\)\]\][^(]*\(' "${sources[@]}" |
        sed -E 's/^.*printf, *([0-9]+),.*[^A-Za-z_0-9]([A-Za-z_][A-Za-z_0-9]*)\($/-k\2:\1/' | sort -u)
po=$(xgettext --language=C++ --from-code=UTF-8 -k -kreport -kreport_error:2 -kreport_text \
    -kadd:2 -kfputs -kfprintf:2 "${formats[@]}" --no-wrap --omit-header --no-location -o - \
    "${sources[@]}") || { echo "xgettext failed on the sources"; exit 1; }
mapfile -t messages < <(
    sed -n 's/^msgid "\(.*\)"$/\1/p' <<<"$po" |
        sed -E 's/\\n$//; s/\\"/"/g; s/\\\\/\\/g; s/^: //; s/%[-0-9.]*[a-z]+/\n/g' |
        sed 's/^ *//; s/ *$//' | grep -E '.{6,}' | sort -u)
messages+=("write failed!" "write failed" "lenght:0x" "written:" "count 1.000000")
[ ${#messages[@]} -gt 10 ] || { echo "found no messages in the code"; exit 1; }

missing=0
# The page names the version that CMakeLists.txt gives the project, its one home.
version=$(sed -n 's/^project(ttycmd VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
if ! grep -q "^\.TH TTYCMD 1 \"[^\"]*\" \"ttycmd $version\"" "$page"; then
    echo "the manual page's .TH line does not name ttycmd $version (CMakeLists.txt)"
    missing=1
fi
for message in "${messages[@]}"; do
    if ! grep -qF -- "$message" <<<"$text"; then
        echo "the manual page does not mention: '$message'"
        missing=1
    fi
done
[ $missing -eq 0 ] || exit 1
echo "man page renders without warnings and names all ${#messages[@]} messages"
