#!/usr/bin/env bash
# Draws the three edition logos as 24-bit BMP files beside this script.
# Needs ImageMagick's convert and the DejaVu fonts (both in scripts/setup).
set -euo pipefail
cd "$(dirname "$0")"

# Edition 1: 120x44 on the header's blue. The mark sits in the upper half; the lower half stays
# plain band blue because the program title is drawn over it at run time.
convert -size 120x44 xc:'#0080FF' \
    -fill white -stroke none -draw 'circle 13,12 13,3' \
    -fill '#0080FF' -draw 'circle 13,12 13,7' \
    -stroke '#0080FF' -strokewidth 3 -draw 'line 15,14 21,20' \
    -stroke white -strokewidth 3 -draw 'line 17,16 23,22' \
    -stroke none -fill white -font DejaVu-Sans-Bold -pointsize 13 \
    -annotate +28+18 'QUELLOR' \
    -fill '#CCE6FF' -font DejaVu-Sans -pointsize 8 -annotate +29+27 'OPTICAL SENSORS' \
    -type TrueColor BMP3:logoQX.bmp

# Edition 2: 90x50 on white, a chevron mark over the letters.
convert -size 90x50 xc:white \
    -fill '#1F3A93' -stroke none -draw 'polygon 8,6 30,6 45,22 60,6 82,6 45,34' \
    -fill '#E0E0E0' -draw 'polygon 26,10 45,28 64,10 58,10 45,22 32,10' \
    -fill '#1F3A93' -font DejaVu-Sans-Bold -pointsize 12 -annotate +30+47 'TVR' \
    -type TrueColor BMP3:logoTVR.bmp

# Edition 3: 90x50 on white, two overlapping rings with the letters.
convert -size 90x50 xc:white \
    -fill none -stroke '#E07000' -strokewidth 4 -draw 'circle 34,20 34,6' \
    -stroke '#208040' -draw 'circle 56,20 56,6' \
    -stroke none -fill '#303030' -font DejaVu-Sans-Bold -pointsize 12 -annotate +33+48 'OV' \
    -type TrueColor BMP3:logoOV.bmp
