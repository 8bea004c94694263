#!/usr/bin/env bash
# Installs the Debian packages the build, the game and the tests need, when any is missing.
set -euo pipefail

packages=(cmake g++ make pkg-config libsdl2-dev libpng-dev zlib1g-dev libgif-dev xvfb libgtest-dev libgmock-dev libbenchmark-dev python3 xdotool x11-apps x11-utils imagemagick clang-14 libclang-rt-14-dev time)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q || true
"${as_root[@]}" apt-get install -y -q "${missing[@]}"
