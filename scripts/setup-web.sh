#!/usr/bin/env bash
# Installs what the browser build and its test need: Debian's emscripten and chromium, and
# playwright-core from the committed lock file into tests/web/node_modules.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
packages=(emscripten chromium python3 cmake make)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Node.js from elsewhere (NodeSource, nvm) brings its own npm; Debian's comes as its own package.
command -v npm >/dev/null || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${as_root[@]}" apt-get update -q || true
  "${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if [ ! -f "$root/tests/web/node_modules/playwright-core/package.json" ]; then
  (cd "$root/tests/web" && npm ci --no-audit --no-fund)
fi
