#!/usr/bin/env bash
# Fails when a file of a layer includes a header of a layer above it (or
# beside it: the tools and the door know nothing of each other). The build
# refuses such an include too; this says which rule it breaks, without a
# build.
#   bash scripts/layers.sh [ROOT]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

# What each folder may include, besides its own headers.
declare -A allowed=(
  [base]=""
  [platform]="base"
  [records]="base platform"
  [runtime]="base platform records"
  [door]="base platform records runtime"
  [tools]="base platform records"
)

failed=0
for layer in "${!allowed[@]}"; do
  [ -d "$layer" ] || continue
  while IFS=: read -r file line text; do
    target=${text#*\"}
    target=${target%%/*}
    case " $layer ${allowed[$layer]} " in
    *" $target "*) ;;
    *)
      echo "$file:$line: $layer may not include $target: $text"
      failed=1
      ;;
    esac
  done < <(grep -rnE --include='*.h' --include='*.cpp' '^\s*#\s*include\s+"[^"]*/' "$layer" || true)
done

if [ "$failed" -ne 0 ]; then
  echo "layers: an include goes up (base < platform < records < runtime < door; tools on records)" >&2
  exit 1
fi
echo "layers: every include goes down"
