#!/bin/sh
# Writes the two tray pictures (tray-green.svg, tray-red.svg: a power sign on
# a green or red disc) as multi-size ICO files (16, 24, 32, 48 and 64 px), a
# format Qt's image plugins read on every platform. The SVGs are also
# installed as the tray's status icons.
# Needs rsvg-convert (librsvg2-bin) and ImageMagick's convert.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for name in green red; do
    pngs=""
    for size in 16 24 32 48 64; do
        rsvg-convert -w $size -h $size "$here/tray-$name.svg" -o "$work/$name-$size.png"
        pngs="$pngs $work/$name-$size.png"
    done
    # shellcheck disable=SC2086
    convert $pngs "$here/$name.ico"
done
