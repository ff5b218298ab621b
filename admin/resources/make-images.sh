#!/usr/bin/env bash
# Redraws the password dialogs' pictures with ImageMagick: a 32x32 padlock for the password prompt
# and a 48x48 padlock with a key for the password change.
set -euo pipefail
cd "$(dirname "$0")"

convert -size 32x32 xc:none \
  -fill none -stroke '#5a6470' -strokewidth 4 -draw 'arc 8,2 24,22 180,360' \
  -stroke '#8a6a00' -strokewidth 1 -fill '#d9a400' -draw 'roundrectangle 4,13 27,30 3,3' \
  -stroke none -fill '#5c3a1a' -draw 'circle 15.5,20 15.5,17' -draw 'rectangle 14,20 17,26' \
  -strip PNG32:lock32.png

convert -size 48x48 xc:none \
  -fill none -stroke '#5a6470' -strokewidth 5 -draw 'arc 9,2 31,30 180,360' \
  -stroke '#8a6a00' -strokewidth 1 -fill '#d9a400' -draw 'roundrectangle 4,18 36,44 4,4' \
  -stroke none -fill '#5c3a1a' -draw 'circle 20,28 20,24' -draw 'rectangle 18,28 22,37' \
  -fill '#2a6fd6' -stroke '#1c4f9c' -strokewidth 1 -draw 'circle 38,34 38,28' \
  -fill none -stroke '#1c4f9c' -strokewidth 3 -draw 'line 38,40 38,47' -draw 'line 38,44 42,44' \
  -strip PNG32:change48.png
