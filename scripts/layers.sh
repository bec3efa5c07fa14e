#!/usr/bin/env bash
# Fails when a file includes a header of a layer above it or beside it
# (the tools and the door know nothing of each other; platform's rooms
# each stand on the rooms before them), and when units include each other
# round a cycle anywhere in the product (a unit is a .h with its .cpp). The
# build refuses an include that goes up too; this says which rule it
# breaks, without a build.
#   bash scripts/layers.sh [ROOT]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

# What each folder may include, besides its own headers. platform/ holds
# only its rooms: os (program end, signals, clock, the wait), screen (the
# console, keyboard, sysop's terminal), files (DOS paths, text and record
# files, locks, run-time errors), line (the COM line and its back ends).
declare -A allowed=(
  [base]=""
  [platform/os]="base"
  [platform/screen]="base platform/os"
  [platform/files]="base platform/os platform/screen"
  [platform/line]="base platform/os platform/screen platform/files"
  [records]="base platform"
  [runtime]="base platform records"
  [door]="base platform records runtime"
  [tools]="base platform records"
)
order="base < platform/os < platform/screen < platform/files < platform/line < records < runtime < door; tools on records"

# The folder an include names: platform/<room>, or the first part.
folder_of() {
  case "$1" in
  platform/*/*) echo "${1%/*}" ;;
  *) echo "${1%%/*}" ;;
  esac
}

failed=0
for f in platform/*.h platform/*.cpp; do
  [ -e "$f" ] || continue
  echo "$f: platform/ holds only its rooms (os, screen, files, line)"
  failed=1
done
for layer in "${!allowed[@]}"; do
  [ -d "$layer" ] || continue
  while IFS=: read -r file line text; do
    target=${text#*\"}
    target=${target%\"*}
    folder=$(folder_of "$target")
    case " $layer ${allowed[$layer]} " in
    *" $folder "*) continue ;;
    esac
    # A layer above platform may use all of its rooms.
    case "$folder" in
    platform/*) case " ${allowed[$layer]} " in *" platform "*) continue ;; esac ;;
    esac
    echo "$file:$line: $layer may not include $folder: $text"
    failed=1
  done < <(grep -rnE --include='*.h' --include='*.cpp' '^\s*#\s*include\s+"[^"]*/' "$layer" || true)
done
if [ "$failed" -ne 0 ]; then
  echo "layers: an include goes up or across ($order)" >&2
  exit 1
fi

# Units that include each other round a cycle: tsort names each loop.
dirs=()
for d in base platform records runtime door tools; do [ -d "$d" ] && dirs+=("$d"); done
edges=$(find "${dirs[@]}" \( -name '*.h' -o -name '*.cpp' \) |
  while read -r f; do
    unit=${f%.*}
    { grep -oE '^\s*#\s*include\s+"[^"]+\.h"' "$f" || true; } | sed -E 's/.*"([^"]+)\.h"/\1/' |
      while read -r t; do [ "$t" = "$unit" ] || echo "$unit $t"; done
  done)
loops=$(printf '%s\n' "$edges" | tsort 2>&1 >/dev/null || true)
if [ -n "$loops" ]; then
  printf '%s\n' "$loops" | sed 's/^tsort: -: input contains a loop:/layers: these units include each other round a cycle:/; s/^tsort: /  /'
  exit 1
fi
echo "layers: every include goes down, and no units include each other round a cycle"
