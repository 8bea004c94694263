#!/usr/bin/env bash
# Installs what the browser build needs, Debian's emscripten (`build`), and with `test` (the
# default) what its test needs too: chromium, and playwright-core from the committed lock file
# into tests/web/node_modules.
# usage: setup-web.sh [build|test]
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
set_name=${1:-test}
packages=(emscripten python3 cmake make)
case "$set_name" in
  build)
    bash "$root/scripts/apt-install.sh" --no-install-recommends "${packages[@]}"
    exit 0
    ;;
  test) packages+=(chromium) ;;
  *)
    echo "usage: setup-web.sh [build|test]" >&2
    exit 2
    ;;
esac

# Node.js from elsewhere (NodeSource, nvm) brings its own npm; Debian's comes as its own package.
command -v npm >/dev/null || packages+=(npm)
bash "$root/scripts/apt-install.sh" --no-install-recommends "${packages[@]}"

# Again when the lock file pins another version than the one installed.
cd "$root/tests/web"
pinned=$(node -p "require('./package-lock.json').packages['node_modules/playwright-core'].version")
installed=$(node -p "require('./node_modules/playwright-core/package.json').version" 2>/dev/null || true)
[ "$installed" = "$pinned" ] || npm ci --no-audit --no-fund
