#!/usr/bin/env bash
# Packs the Windows game, SDL2's DLL, the README and the licences into one zip, text in CRLF.
# usage: pack-win64.sh EXE SDL2_DLL SDL2_LICENCE HIDAPI_LICENCE ZIP
set -euo pipefail

exe="$1" sdl2_dll="$2" sdl2_licence="$3" hidapi_licence="$4" zip_file="$5"
root="$(cd "$(dirname "$0")/.." && pwd)"
zip_file="$(realpath -m "$zip_file")"
stage="$(dirname "$zip_file")/zip-stage"

rm -rf "$stage" "$zip_file"
mkdir -p "$stage"
x86_64-w64-mingw32-strip -o "$stage/zalke.exe" "$exe"
x86_64-w64-mingw32-strip -o "$stage/SDL2.dll" "$sdl2_dll"
sed 's/\r$//; s/$/\r/' "$root/win64/README.txt" > "$stage/README.txt"
sed 's/\r$//; s/$/\r/' "$root/LICENSE" > "$stage/LICENSE.txt"
sed 's/\r$//; s/$/\r/' "$root/NOTICE" > "$stage/NOTICE.txt"
sed 's/\r$//; s/$/\r/' "$sdl2_licence" > "$stage/LICENSE-SDL2.txt"
sed 's/\r$//; s/$/\r/' "$hidapi_licence" > "$stage/LICENSE-HIDAPI.txt"
(cd "$stage" && zip -q -X -9 "$zip_file" zalke.exe SDL2.dll README.txt LICENSE.txt NOTICE.txt \
  LICENSE-SDL2.txt LICENSE-HIDAPI.txt)
