#!/usr/bin/env bash
# Installs the Windows cross-build's tools (MinGW-w64, Wine) when missing, and unpacks Debian's
# own SDL2 source package into the directory given, once.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
src_dir="$1"
packages=(g++-mingw-w64-x86-64-posix wine wine64 zip unzip xvfb xdotool python3 cmake dpkg-dev)
bash "$root/scripts/apt-install.sh" --no-install-recommends "${packages[@]}"

[ -f "$src_dir/CMakeLists.txt" ] && exit 0

# The source indexes go to a private state directory, so the system's own package lists and
# cache are left exactly as they were.
fetch_dir="$(dirname "$src_dir")/sdl2-fetch"
rm -rf "$fetch_dir"
mkdir -p "$fetch_dir/lists/partial" "$fetch_dir/cache/archives/partial" "$fetch_dir/download"
# The system's own sources, as source-package sources.
parts="$fetch_dir/sources.d"
mkdir -p "$parts"
for f in /etc/apt/sources.list.d/*.sources; do
  if [ -f "$f" ]; then sed 's/^Types:.*/Types: deb-src/' "$f" > "$parts/$(basename "$f")"; fi
done
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  if [ -f "$f" ]; then
    sed -n 's/^deb \(.*\)/deb-src \1/p' "$f" > "$parts/$(basename "$f" .list).list"
  fi
done
apt_private=(-o Dir::Etc::sourcelist=/dev/null -o Dir::Etc::sourceparts="$parts"
             -o Dir::State::Lists="$fetch_dir/lists" -o Dir::Cache="$fetch_dir/cache")
apt-get "${apt_private[@]}" update -q
(cd "$fetch_dir/download" && apt-get "${apt_private[@]}" source --download-only -q libsdl2)
rm -rf "$src_dir"
dpkg-source -x "$fetch_dir"/download/libsdl2_*.dsc "$src_dir"
