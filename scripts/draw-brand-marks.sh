#!/usr/bin/env bash
# Draws Sorvel's brand marks with ImageMagick into Sources/SorvelApp/Resources/brand:
# the tray mark (18 and 36 px; black on transparent, tinted by the application) and the panel
# mark (22 and 44 px; in its own colours). Run again after changing the drawing.
set -euo pipefail
out=$(cd "$(dirname "$0")/.." && pwd)/Sources/SorvelApp/Resources/brand
mkdir -p "$out"

# Five rounded bars of a sound wave, heights in eighteenths of the mark's size.
bars() { # SIZE COLOUR
    local s=$1 colour=$2 x heights=(4 8 12 8 4) i=0 draw=""
    for x in 4 6.5 9 11.5 14; do
        local h=${heights[i]} w
        w=$(echo "$s * 1.3 / 18" | bc -l)
        local cx top bottom
        cx=$(echo "$x * $s / 18" | bc -l)
        top=$(echo "(9 - $h / 2) * $s / 18" | bc -l)
        bottom=$(echo "(9 + $h / 2) * $s / 18" | bc -l)
        draw+="roundrectangle $(echo "$cx - $w / 2" | bc -l),$top $(echo "$cx + $w / 2" | bc -l),$bottom $(echo "$w / 2" | bc -l),$(echo "$w / 2" | bc -l) "
        i=$((i + 1))
    done
    printf '%s' "-fill $colour -stroke none -draw \"$draw\""
}

tray() { # SIZE FILE
    local s=$1 stroke
    stroke=$(echo "$s * 1.4 / 18" | bc -l)
    eval convert -size "${s}x${s}" xc:none -fill none -stroke black -strokewidth "$stroke" \
        -draw "\"circle $(echo "$s / 2" | bc -l),$(echo "$s / 2" | bc -l) $(echo "$s / 2" | bc -l),$(echo "$stroke / 2 + 0.2" | bc -l)\"" \
        "$(bars "$s" black)" -strip "PNG32:$2"
}

panel() { # SIZE FILE
    local s=$1 radius
    radius=$(echo "$s * 5 / 22" | bc -l)
    eval convert -size "${s}x${s}" xc:none -fill "'#2F5BD3'" -stroke none \
        -draw "\"roundrectangle 0,0 $((s - 1)),$((s - 1)) $radius,$radius\"" \
        "$(bars "$s" white)" -strip "PNG32:$2"
}

tray 18 "$out/menubar-mark.png"
tray 36 "$out/menubar-mark@2x.png"
panel 22 "$out/panel-mark.png"
panel 44 "$out/panel-mark@2x.png"
