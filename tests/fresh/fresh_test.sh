#!/usr/bin/env bash
# A new minimal Debian of the release given (debootstrap's minbase) in a chroot under build-fresh/,
# with only make and git added; a clone of this commit there runs `make play` with no display (its
# own set-up and build), `CI=true make test`, and `make play` again on Xvfb up to its window. Fails
# when any of them fails or any test skipped, and lists the skips. Needs root and the package
# registries. The packages it downloads stay in build-fresh/cache/ for the next run.
# Usage: fresh_test.sh bookworm|trixie
set -euo pipefail

dist=${1:-}
case "$dist" in
  bookworm | trixie) ;;
  *)
    echo "usage: fresh_test.sh bookworm|trixie (make fresh-test DIST=...)" >&2
    exit 2
    ;;
esac
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "fresh-test needs root: debootstrap and chroot" >&2; exit 1; }
  exec sudo bash "$0" "$@"
fi

repo=$(cd "$(dirname "$0")/../.." && pwd)
fresh=$repo/build-fresh
target=$fresh/$dist
cache=$fresh/cache/$dist
logs=$fresh/$dist-logs

# In mount and PID namespaces of its own: no mount can reach the host's tree or outlive the run,
# and whatever the tests leave running in the chroot ends with it.
if [ "${ZALKE_FRESH_NAMESPACE:-}" != "$dist" ]; then
  command -v debootstrap >/dev/null || bash "$repo/scripts/apt-install.sh" debootstrap
  exec env ZALKE_FRESH_NAMESPACE="$dist" unshare --mount --pid --fork --propagation private \
    bash "$0" "$@"
fi
trap 'exit 130' INT TERM

mounts=()
unmount_all() {
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do umount --lazy "${mounts[i]}" || true; done
}
trap unmount_all EXIT
mount_in() {  # mount_in TARGET_PATH MOUNT_ARGS...
  local at=$target$1
  shift
  mkdir -p "$at"
  mount "$@" "$at"
  mounts+=("$at")
}

started=$SECONDS
phase_start=$SECONDS
phases=()
phase_done() {
  phases+=("$(printf '%-48s %4d s' "$1" $((SECONDS - phase_start)))")
  phase_start=$SECONDS
}

rm -rf --one-file-system "$target" "$logs"
mkdir -p "$cache/debootstrap" "$cache/apt/partial" "$logs"
echo "== debootstrap --variant=minbase $dist into $target"
debootstrap --variant=minbase --cache-dir="$cache/debootstrap" "$dist" "$target" ${FRESH_MIRROR:-} \
  >"$logs/debootstrap.log" 2>&1 || { tail -20 "$logs/debootstrap.log"; exit 1; }
# What an installed system has and debootstrap leaves out: the resolver's and the hosts' files.
cp -L /etc/resolv.conf "$target/etc/resolv.conf"
# The host's own certificate authorities (a proxy's, say) go in too, for ca-certificates to take
# when it is installed: the chroot reaches the registries as the host does.
if compgen -G '/usr/local/share/ca-certificates/*.crt' >/dev/null; then
  mkdir -p "$target/usr/local/share/ca-certificates"
  cp /usr/local/share/ca-certificates/*.crt "$target/usr/local/share/ca-certificates/"
fi
[ -e "$target/etc/hosts" ] || printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' \
  >"$target/etc/hosts"
phase_done "debootstrap $dist"

mount_in /proc -t proc proc
mount_in /sys -t sysfs sys
mount_in /dev --bind /dev
mount_in /dev/pts --bind /dev/pts
mount_in /dev/shm -t tmpfs -o mode=1777,nosuid,nodev shm
mount_in /var/cache/apt/archives --bind "$cache/apt"
git_dir=$(git -C "$repo" rev-parse --path-format=absolute --git-common-dir)
mount_in /mnt/zalke.git --bind "$git_dir"
mount -o remount,bind,ro "$target/mnt/zalke.git"

# A login's environment, not this shell's: nothing of the host's display, paths or tools leaks in.
in_chroot() {
  chroot "$target" /usr/bin/env -i HOME=/root TERM="${TERM:-dumb}" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
}
# run_logged NAME COMMAND...: the command's output on the terminal and in the log NAME.
run_logged() {
  local name=$1
  shift
  "$@" 2>&1 | tee "$logs/$name.log"
}

echo "== make and git"
run_logged packages in_chroot sh -c 'apt-get update -q &&
  DEBIAN_FRONTEND=noninteractive apt-get install -q -y --no-install-recommends make git'
commit=$(git -C "$repo" rev-parse HEAD)
[ -z "$(git -C "$repo" status --porcelain --untracked-files=no)" ] ||
  echo "Note: the changes not committed are not in the test: the clone is of $commit"
in_chroot git clone -q /mnt/zalke.git /root/zalke
in_chroot git -C /root/zalke checkout -q --detach "$commit"
phase_done "make, git and the clone of ${commit:0:12}"

status=0
echo "== make play with no display: its own set-up and build"
run_logged play in_chroot sh -c 'cd /root/zalke && make play </dev/null' || true
if [ -x "$target/root/zalke/build/zalke" ] && grep -q '^Graphics error:' "$logs/play.log"; then
  phase_done "make play (the build; no display for the game)"
else
  echo "FAILED: make play did not build the game up to its start"
  status=1
  phase_done "make play: FAILED"
fi

echo "== CI=true make test"
if run_logged test in_chroot CI=true sh -c 'cd /root/zalke && make test'; then
  phase_done "CI=true make test"
else
  status=1
  phase_done "CI=true make test: FAILED"
fi

echo "== make play on Xvfb"
if run_logged window in_chroot sh -c 'cd /root/zalke && PYTHONPATH=tests/support python3 tests/fresh/play_window.py'; then
  phase_done "make play's window"
else
  status=1
  phase_done "make play's window: FAILED"
fi

echo
echo "== fresh Debian $dist ($(cat "$target/etc/debian_version")), commit ${commit:0:12}"
printf '%s\n' "${phases[@]}"
printf '%-48s %4d s\n' "total" $((SECONDS - started))
echo "tests per build:"
awk '/^cd [^ ]+ && ctest/ { dir = $2 }
     /tests passed, [0-9]+ tests failed out of/ { print "  " dir ": " $0 }
     /^win64 test passed/ { print "  build-win64: " $0 }' "$logs/test.log"
skips=$(grep -hE '\(Skipped\)$|^SKIPPED:' "$logs/test.log" "$logs/window.log" || true)
if [ -n "$skips" ]; then
  echo "skipped:"
  echo "$skips" | sed 's/^[[:space:]]*/  /'
  status=1
else
  echo "skipped: none"
fi
echo "logs: $logs"
[ $status -eq 0 ] && echo "fresh-test $dist passed" || echo "fresh-test $dist FAILED"
exit $status
