#!/bin/sh
# Draws the two tray pictures (a power sign on a green or red disc) and
# writes them as multi-size ICO files (16, 24, 32, 48 and 64 px), a format
# Qt's image plugins read on every platform.
# Needs rsvg-convert (librsvg2-bin) and ImageMagick's convert.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for colours in green:#2fb45a:#1d7f3c red:#e0453a:#a12a22; do
    name=${colours%%:*}
    rest=${colours#*:}
    top=${rest%%:*}
    bottom=${rest#*:}
    cat > "$work/$name.svg" <<SVG
<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64" width="64" height="64">
<defs><linearGradient id="g" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="$top"/><stop offset="1" stop-color="$bottom"/></linearGradient></defs>
<circle cx="32" cy="32" r="30" fill="url(#g)" stroke="#ffffff" stroke-opacity="0.85" stroke-width="3"/>
<path d="M32 13v19" stroke="#fff" stroke-width="7" stroke-linecap="round" fill="none"/>
<path d="M21 20.5a16 16 0 1 0 22 0" stroke="#fff" stroke-width="7" stroke-linecap="round" fill="none"/>
</svg>
SVG
    pngs=""
    for size in 16 24 32 48 64; do
        rsvg-convert -w $size -h $size "$work/$name.svg" -o "$work/$name-$size.png"
        pngs="$pngs $work/$name-$size.png"
    done
    # shellcheck disable=SC2086
    convert $pngs "$here/$name.ico"
done
