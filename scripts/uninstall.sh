#!/usr/bin/env bash
# Takes away what install.sh laid, as its list says: the files, then the directories the install
# created, deepest first, each only when nothing else has been put in it since. A file changed
# since the install (its checksum in LIST.sha256 no longer its own) is kept, and said so.
# usage: uninstall.sh LIST
set -euo pipefail

list=${1:?usage: uninstall.sh LIST}
if [ ! -f "$list" ]; then
  echo "uninstall: no $list: nothing was installed from this build (make install writes it)" >&2
  exit 1
fi

declare -A installed_sum=()
if [ -f "$list.sha256" ]; then
  while IFS= read -r line; do
    installed_sum["${line:66}"]=${line:0:64}
  done < "$list.sha256"
fi

while IFS= read -r path; do
  case "$path" in
    ''|*/) ;;
    *)
      if [ -f "$path" ] && [ ! -L "$path" ] && [ -n "${installed_sum[$path]:-}" ] &&
         [ "$(sha256sum -- "$path" | cut -c1-64)" != "${installed_sum[$path]}" ]; then
        echo "kept $path: changed since make install"
      elif [ -e "$path" ] || [ -L "$path" ]; then
        rm -f -- "$path"
        echo "removed $path"
      fi
      ;;
  esac
done < "$list"

grep '/$' "$list" | sort -r | while IFS= read -r dir; do
  if rmdir -- "$dir" 2>/dev/null; then
    echo "removed $dir"
  elif [ -d "$dir" ]; then
    echo "kept $dir: it holds files that are not the install's, or were changed since"
  fi
done
rm -f -- "$list" "$list.sha256"
