#!/usr/bin/env bash
# Takes away what install.sh laid, as its list says: the files, then the directories the install
# created, deepest first, each only when nothing else has been put in it since.
# usage: uninstall.sh LIST
set -euo pipefail

list=${1:?usage: uninstall.sh LIST}
if [ ! -f "$list" ]; then
  echo "uninstall: no $list: nothing was installed from this build (make install writes it)" >&2
  exit 1
fi

while IFS= read -r path; do
  case "$path" in
    ''|*/) ;;
    *)
      if [ -e "$path" ] || [ -L "$path" ]; then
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
    echo "kept $dir: it holds files of others"
  fi
done
rm -f -- "$list"
