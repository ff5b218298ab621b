#!/usr/bin/env bash
# Redraws the operator window's pictures with ImageMagick: four 16x16 tool-bar pictures (options,
# password change, about, exit), the window icon and the about box's 132x238 JPEG.
set -euo pipefail
cd "$(dirname "$0")"

# Options: a grey gear.
convert -size 16x16 xc:none -fill '#5a6470' -stroke '#5a6470' -strokewidth 2 \
  -draw 'line 8,1 8,15' -draw 'line 1,8 15,8' -draw 'line 3,3 13,13' -draw 'line 3,13 13,3' \
  -strokewidth 1 -draw 'circle 8,8 8,3' -fill '#f2f2f2' -draw 'circle 8,8 8,6' \
  -strip PNG32:options.png

# Password change: a golden key.
convert -size 16x16 xc:none -fill '#d9a400' -stroke '#8a6a00' -strokewidth 1 \
  -draw 'circle 5,5 5,1' -fill none -draw 'circle 5,5 5,3' \
  -stroke '#8a6a00' -strokewidth 2 -draw 'line 7,7 14,14' -draw 'line 11,11 13,9' \
  -draw 'line 13,13 15,11' -strip PNG32:password.png

# About: a white "i" on a blue disc.
convert -size 16x16 xc:none -fill '#2a6fd6' -stroke '#1c4f9c' -draw 'circle 7.5,7.5 7.5,0.5' \
  -stroke none -fill white -draw 'rectangle 7,6 8,12' -draw 'rectangle 7,3 8,4' \
  -strip PNG32:about.png

# Exit: a door with a red arrow leaving it.
convert -size 16x16 xc:none -fill '#8b5a2b' -stroke '#5c3a1a' -draw 'rectangle 2,1 9,14' \
  -fill '#f0d060' -stroke none -draw 'rectangle 7,7 8,8' \
  -stroke '#d02020' -strokewidth 2 -draw 'line 8,8 14,8' -fill '#d02020' -strokewidth 1 \
  -draw 'polygon 15,8 11,4 11,12' -strip PNG32:exit.png

# Window icon: a padlock in front of a key card.
convert -size 48x48 xc:none -fill '#2a6fd6' -stroke '#1c4f9c' -draw 'roundrectangle 2,8 40,34 4,4' \
  -fill '#ffffff' -stroke none -draw 'rectangle 6,14 24,17' -draw 'rectangle 6,21 18,23' \
  -fill none -stroke '#5a6470' -strokewidth 4 -draw 'arc 24,14 42,34 180,360' \
  -stroke none -fill '#d9a400' -draw 'roundrectangle 20,24 46,46 3,3' \
  -fill '#5c3a1a' -draw 'circle 33,33 33,30' -draw 'rectangle 32,33 34,40' \
  -strip PNG32:doorlock.png

# About picture: a door with a card lock under an evening sky.
convert -size 132x238 gradient:'#1c3f78'-'#6fa3e0' \
  -fill '#e9e4da' -stroke '#9a8f7a' -draw 'rectangle 26,40 106,226' \
  -fill '#8b5a2b' -stroke '#5c3a1a' -draw 'rectangle 34,48 98,226' \
  -fill none -stroke '#a8773f' -draw 'rectangle 42,58 90,128' -draw 'rectangle 42,140 90,214' \
  -fill '#c8ccd2' -stroke '#5a6470' -draw 'roundrectangle 80,120 94,156 3,3' \
  -fill '#30c060' -stroke none -draw 'circle 87,126 87,124' \
  -fill '#2a6fd6' -stroke '#1c4f9c' -draw 'roundrectangle 60,150 82,166 2,2' \
  -fill '#f0d060' -stroke none -draw 'circle 17,20 17,12' \
  -strip -quality 90 about.jpg
