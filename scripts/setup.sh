#!/usr/bin/env bash
# Installs the Debian packages that are missing: `play` what building and playing need, `test`
# (the default) also the tests', the fuzzer's, the benchmarks' and the browser build's.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
set_name=${1:-test}

play=(cmake g++ make pkg-config libsdl2-dev libpng-dev)
test=(libgtest-dev libgmock-dev libbenchmark-dev python3 xvfb xdotool x11-apps x11-utils imagemagick
      hershey-fonts-data clang-14 libclang-rt-14-dev time)

case "$set_name" in
  play) bash "$here/apt-install.sh" "${play[@]}" ;;
  test)
    bash "$here/apt-install.sh" "${play[@]}" "${test[@]}"
    bash "$here/setup-web.sh"
    ;;
  *)
    echo "usage: setup.sh [play|test]" >&2
    exit 2
    ;;
esac
