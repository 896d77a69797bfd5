#!/usr/bin/env bash
# Draws the 127 x 125 RGBA logo (a stylised "V" over a waveform) with ImageMagick.
set -euo pipefail
out=${1:-"$(dirname "$0")/verrinmidilogo.png"}
convert -size 127x125 xc:none \
    -fill '#1e88e5' -stroke '#90caf9' -strokewidth 3 -draw "roundrectangle 4,4 122,120 18,18" \
    -fill none -stroke white -strokewidth 10 -draw "polyline 28,28 63,96 98,28" \
    -stroke '#ffca28' -strokewidth 4 -draw "polyline 12,62 30,62 40,44 52,80 64,50 76,74 88,56 100,62 115,62" \
    -define png:color-type=6 "PNG32:$out"
