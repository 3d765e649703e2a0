#!/usr/bin/env bash
# Regenerates the built-in font (engine/gr/fnt/fntbuiltin.inc): DejaVu Sans
# Mono in a cell of 8 x 14 for the characters 0x21 to 0x7E, rendered by
# qv-fntgen (built here on its own) through FreeType.
set -euo pipefail
cd "$(dirname "$0")/../.."
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
g++ -std=c++20 -O1 -I/usr/include/freetype2 tools/fntgen/main.cpp -o "$tmp/qv-fntgen" -lfreetype
"$tmp/qv-fntgen" --builtin engine/gr/fnt/fntbuiltin.inc /usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf \
    8 14 0x21 0x7F tools/fntgen/DEJAVU-LICENSE.txt
