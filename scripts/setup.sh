#!/usr/bin/env bash
# Installs the Debian packages that are missing: `play` what building and playing need, `test`
# (the default) also the tests', the fuzzer's, the benchmarks', the package's and the browser
# build's, `package` what building the Debian package needs.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
set_name=${1:-test}

# dpkg-dev gives the build Debian's hardening flags (dpkg-buildflags). The hall of fame's server
# and the window's poster build with the game; the hall's tests and make hall-cluster run a
# PostgreSQL server of their own.
play=(cmake g++ make pkg-config dpkg-dev libsdl2-dev libpng-dev zlib1g-dev libgif-dev
      libmicrohttpd-dev libsqlite3-dev libpq-dev libssl-dev nlohmann-json3-dev libcurl4-openssl-dev)
# clang and libclang-rt-dev are the release's default clang and its sanitizer and libFuzzer runtimes:
# clang 14 on Debian 12, clang 19 on Debian 13.
test=(libgtest-dev libgmock-dev libbenchmark-dev python3 xvfb xdotool x11-apps x11-utils imagemagick
      hershey-fonts-data clang libclang-rt-dev time postgresql)
# The install tree's checkers and the Debian package's tools.
package=(desktop-file-utils appstream lintian man-db dpkg-dev file fakeroot)

case "$set_name" in
  play) bash "$here/apt-install.sh" "${play[@]}" ;;
  package) bash "$here/apt-install.sh" "${play[@]}" "${package[@]}" ;;
  test)
    bash "$here/apt-install.sh" "${play[@]}" "${test[@]}" "${package[@]}"
    bash "$here/setup-web.sh"
    ;;
  *)
    echo "usage: setup.sh [play|package|test]" >&2
    exit 2
    ;;
esac
