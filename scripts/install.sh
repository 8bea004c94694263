#!/usr/bin/env bash
# Installs a build under a prefix and lists what it laid there: every file, and every directory
# it had to create (marked with a trailing /), so that uninstall.sh takes away just that; and
# beside the list, LIST.sha256, each file's checksum, so that a file changed since is kept.
# The hall of fame's server is not among them: it is a system service, which the zalke-hall
# package lays out (make package).
# usage: install.sh BUILD PREFIX LIST
set -euo pipefail

build=${1:?usage: install.sh BUILD PREFIX LIST}
prefix=${2:?usage: install.sh BUILD PREFIX LIST}
list=${3:?usage: install.sh BUILD PREFIX LIST}
case "$prefix" in
  /*) ;;
  *) prefix=$PWD/$prefix ;;
esac

# A rehearsal into a scratch directory shows which directories the install needs; those that
# do not exist yet are the install's own.
stage=$(mktemp -d)
trap 'rm -rf -- "$stage"' EXIT
DESTDIR=$stage cmake --install "$build" --prefix "$prefix" >/dev/null
new_dirs=$(cd "$stage" && find . -mindepth 1 -type d | sed 's|^\.||' | while IFS= read -r dir; do
  [ -d "$dir" ] || printf '%s/\n' "$dir"
done)

cmake --install "$build" --prefix "$prefix"
{ cat "$build/install_manifest.txt"; echo; [ -z "$new_dirs" ] || printf '%s\n' "$new_dirs"; } > "$list"
while IFS= read -r path; do
  [ -n "$path" ] && [ -f "$path" ] && [ ! -L "$path" ] && sha256sum -- "$path"
done < "$build/install_manifest.txt" > "$list.sha256"
echo "installed the game and zalke-sim under $prefix; the hall's server is left out (make package builds zalke-hall)"
