#!/usr/bin/env bash
# Regenerates the launcher's artwork from scratch: background.png (1000 x 525, 8-bit RGB) and
# icon.ico (one 256 x 256 RGBA PNG image in an ICO container). Needs ImageMagick 6 and python3.
# Output is deterministic (no timestamps, fixed drawing), so re-running it leaves the files unchanged.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

png_opts=(-strip -define png:exclude-chunks=date,time,tIME)

# Background: a deep blue-violet diagonal gradient, a soft glow on the left where the title and
# buttons sit, and a few faint diagonal bands for texture.
convert -size 1000x525 gradient:'#0a0f24-#1b0f33' -rotate 0 "$tmp/base.png"
convert -size 1000x525 radial-gradient:'#2f4f9a-#000000' \
  -resize 1400x1050! -crop 1000x525+450+345 +repage -evaluate multiply 0.55 "$tmp/glow.png"
convert -size 1000x525 xc:black -stroke '#ffffff' -strokewidth 60 -fill none \
  -draw 'line 520,-40 980,565' -draw 'line 660,-40 1120,565' -draw 'line 800,-40 1260,565' \
  -blur 0x24 -evaluate multiply 0.10 "$tmp/bands.png"
convert "$tmp/base.png" "$tmp/glow.png" -compose screen -composite \
  "$tmp/bands.png" -compose screen -composite \
  -type TrueColor -depth 8 "${png_opts[@]}" PNG24:background.png

# Icon: a rounded tile with a cyan-to-violet gradient and a white "V" chevron.
convert -size 256x256 gradient:'#36c6f0-#6a3df0' "$tmp/tile.png"
convert -size 256x256 xc:none -fill white -draw 'roundrectangle 8,8 247,247 48,48' "$tmp/mask.png"
convert "$tmp/tile.png" "$tmp/mask.png" -alpha off -compose copy-opacity -composite \
  -fill none -stroke white -strokewidth 30 \
  -draw 'stroke-linejoin round stroke-linecap round polyline 72,76 128,184 184,76' \
  -depth 8 "${png_opts[@]}" PNG32:"$tmp/icon256.png"

# ICO container: 6-byte header (reserved 0, type 1, count 1) and one 16-byte directory entry
# (width and height 0 mean 256, 32 bits per pixel, data size, data offset 22), then the PNG.
python3 - "$tmp/icon256.png" icon.ico <<'PY'
import struct, sys
png = open(sys.argv[1], 'rb').read()
header = struct.pack('<HHH', 0, 1, 1)
entry = struct.pack('<BBBBHHII', 0, 0, 0, 0, 1, 32, len(png), 6 + 16)
open(sys.argv[2], 'wb').write(header + entry + png)
PY
