#!/usr/bin/env bash
# Installs those of the given Debian packages that are missing, waiting for another install's lock.
# Usage: apt-install.sh [--no-install-recommends] PACKAGE...
set -euo pipefail

lock_wait=300  # seconds to wait for another apt or dpkg to finish
options=()
if [ "${1:-}" = --no-install-recommends ]; then
  options+=("$1")
  shift
fi

missing=()
for p in "$@"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
apt=("${as_root[@]}" env DEBIAN_FRONTEND=noninteractive LC_ALL=C
     apt-get -q -o DPkg::Lock::Timeout=$lock_wait)

# DPkg::Lock::Timeout waits for dpkg's lock only; the package lists' and the download directory's
# locks fail at once, so the command is run again while another apt holds one of those.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
apt_waiting() {
  local deadline=$((SECONDS + lock_wait))
  while true; do
    "${apt[@]}" "$@" 2>&1 | tee "$log" && return 0
    grep -q 'Could not get lock' "$log" && [ $SECONDS -lt $deadline ] || return 1
    echo "Waiting for another package install to finish"
    sleep 5
  done
}

apt_waiting update || echo "apt-get update failed; installing from the package lists there are"
apt_waiting install -y "${options[@]}" "${missing[@]}"
